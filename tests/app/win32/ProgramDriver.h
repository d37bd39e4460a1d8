#pragma once
// Drives a dialog program in another process as an operator would: finds its
// window, reads the pane and the buttons, clicks.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace vexa::testing {

// How long a driver waits for what the program is expected to do: a bound
// only a hang reaches. Under 32-bit Wine in the kernel run's emulated guest,
// on a machine busy with other work, one search of the dialog has taken
// over 10 s.
inline constexpr std::chrono::seconds kEventBound{180};

// The pane after a successful update, written out by hand: what the drivers
// compare against.
inline constexpr char kSuccessPane[] =
    "\r\nConnecting to VEXA ... passed.\r\nProgramming TORVA Version...passed.\r\n"
    "The update operation was successful!\r\nPlease power cycle the device.\r\n";

// A path of this build as Windows programs under Wine see it.
std::string WindowsPath(const std::string& path);

// Polls `condition` until it holds or `timeout` has passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

class ProgramUnderTest {
 public:
  // Starts `program` with VEXA_SIMULATE set to `simulatedSet`, and
  // VEXA_SIMULATE_REPORT to `reportPath` (a Windows path; each unset when null).
  ProgramUnderTest(const std::string& program, const char* simulatedSet, const char* reportPath = nullptr);
  // The same with the set as wide text, as the environment holds it, for
  // sets that the ANSI code page cannot write.
  ProgramUnderTest(const std::string& program, const std::wstring& simulatedSet);
  // Ends a program that is still running.
  ~ProgramUnderTest();
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  bool started() const { return process_.hProcess != nullptr; }
  // Waits for the program's dialog window; null when it does not appear.
  HWND WaitForWindow(std::chrono::milliseconds timeout = kEventBound);
  HWND window() const { return window_; }

  std::string Title() const;
  std::string PaneText() const;
  std::wstring PaneWideText() const;
  bool IsEnabled(int controlId) const;
  LONG Style(int controlId) const;
  // Clicks a button the way the mouse does; a disabled button ignores it.
  void Click(int controlId) const;
  // Presses and releases Enter on a control: the keyboard's messages, posted
  // to the program's own message loop, which translates them.
  void PressEnter(int controlId) const;
  // Waits for the process to end; its exit code, or nothing on timeout.
  bool WaitForExit(std::chrono::milliseconds timeout, DWORD* exitCode = nullptr);
  // Saves what the window shows as a 24-bit BMP.
  bool SaveScreenshot(const std::string& windowsPath) const;

 private:
  void StartProcess(const std::string& program);
  HWND Control(int controlId) const { return ::GetDlgItem(window_, controlId); }

  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
};

}  // namespace vexa::testing
