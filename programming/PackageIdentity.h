#pragma once
/* The package identifier and version this program writes to the recorder.
   Plain macros, so that the resource compiler can read them too: the window
   title, the record and the version resource all come from here. */

#define VEXA_PACKAGE_IDENTIFIER "TORVA020"
#define VEXA_VERSION_MAJOR 1
#define VEXA_VERSION_MINOR 7
#define VEXA_VERSION_PATCH 0
#define VEXA_VERSION_BUILD 23
#define VEXA_VERSION_TEXT "1.7.0.23"
