#pragma once
/* Resource identifiers shared by the resource script and the code. */

#define IDD_HALVEXUSERFIRMWAREUPDATE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_EDIT_LOG 1000
#define IDC_BUTTON_UPDATE_PACKAGE_NUMBER 1001
