#pragma once

#include "framework/WinApp.h"

namespace vexa {

// The program: runs the main dialog modally, then ends.
class CHalvexUserFirmwareUpdateApp : public CWinApp {
 public:
  CHalvexUserFirmwareUpdateApp();
  // Always FALSE: there is no message loop after the dialog.
  BOOL InitInstance() override;
};

extern CHalvexUserFirmwareUpdateApp theApp;

}  // namespace vexa
