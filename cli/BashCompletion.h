#pragma once
// The bash completion of vexa-update, written from the same description of
// its command line that parsing reads (DescribeCommandLine), so that it
// offers exactly the commands and options the program takes. The build
// writes it and the install puts it where bash-completion looks.

#include <string>

namespace vexa::cli {

// The completion script: a function completing commands, options, and file
// names after the options that take a FILE.
std::string BashCompletion();

}  // namespace vexa::cli
