#pragma once
// The application object: one global instance, whose InitInstance the
// program's entry point calls once.

#include <windows.h>

#include <string>

#include "framework/Wnd.h"

namespace vexa {

inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Registers for restart by the Restart Manager when asked to; the result
  // is the derived class's to use.
  virtual BOOL InitInstance();
  // Remembers where profile settings would go; this program keeps none.
  void SetRegistryKey(const char* key) { m_registryKey = key; }

  CWnd* m_pMainWnd = nullptr;
  DWORD m_dwRestartManagerSupportFlags = 0;
  std::string m_appName;
  std::string m_registryKey;
};

// The one application object, or null before it is constructed.
CWinApp* AfxGetApp();

}  // namespace vexa
