#include "framework/WinApp.h"

namespace vexa {
namespace {

CWinApp* g_app = nullptr;

std::string ModuleBaseName() {
  char path[MAX_PATH] = "";
  ::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name = path;
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace

CWinApp::CWinApp(const char* appName) : m_appName(appName != nullptr ? appName : "") { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
  if (m_appName.empty()) m_appName = ModuleBaseName();
  if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) {
    ::RegisterApplicationRestart(L"", 0);
  }
  return TRUE;
}

CWinApp* AfxGetApp() { return g_app; }

}  // namespace vexa

// The program's entry point: the application object does all the work in
// InitInstance; when that returns FALSE there is no message loop to run.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  vexa::CWinApp* app = vexa::AfxGetApp();
  if (app == nullptr) return 1;
  app->InitInstance();
  return 0;
}
