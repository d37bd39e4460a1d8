#include "app/HalvexUserFirmwareUpdateApp.h"

#include <windows.h>

#include <commctrl.h>
#include <memory>

#include "app/HalvexUserFirmwareUpdateDlg.h"
#include "app/DialogHidPlatform.h"
#include "subclassing/LogDisplay.h"

namespace vexa {
namespace {

// The log's window messages are registered, and the wide-text flag set,
// before the application object exists and so before any window is
// subclassed: definitions in one file are initialised in order.
[[maybe_unused]] const bool g_logDisplayReady = (InitializeLogDisplay(), true);

}  // namespace

CHalvexUserFirmwareUpdateApp theApp;

CHalvexUserFirmwareUpdateApp::CHalvexUserFirmwareUpdateApp() {
  m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CHalvexUserFirmwareUpdateApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);

  CWinApp::InitInstance();
  SetRegistryKey("Local AppWizard-Generated Applications");

  std::unique_ptr<HidPlatform> hid = CreateDialogHidPlatform();
  if (hid == nullptr) return FALSE;

  {
    CHalvexUserFirmwareUpdateDlg dialog(*hid);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  // The dialog has waited for its worker: what the devices saw is complete.
  ReportDialogHidPlatform(*hid);
  return FALSE;
}

}  // namespace vexa
