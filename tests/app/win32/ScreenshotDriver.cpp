// Not a test: brings the simulated dialog to the state the README shows, for
// scripts/screenshot.sh. Starts the dialog on the default simulated recorder,
// waits for a search to find it, presses "Update Package Number" and waits
// for the update to end with the success text. Then it writes the dialog's frame ("WIDTH HEIGHT X Y",
// screen pixels) to READY_FILE and keeps the dialog open until DONE_FILE
// exists, so that the script can capture the screen in between.
//
// Usage: dialog_screenshot_driver SIM_PROGRAM READY_FILE DONE_FILE

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "res/resource.h"
#include "tests/app/win32/ProgramDriver.h"

namespace {

using namespace std::chrono_literals;
using vexa::testing::ProgramUnderTest;
using vexa::testing::WaitUntil;
using vexa::testing::WindowsPath;

constexpr char kSuccessText[] = "The update operation was successful!";

bool FileExists(const std::string& path) {
  return ::GetFileAttributesA(WindowsPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteFrame(HWND window, const std::string& path) {
  RECT frame;
  if (!::GetWindowRect(window, &frame)) return false;
  FILE* out = std::fopen(WindowsPath(path).c_str(), "w");
  if (out == nullptr) return false;
  const bool written = std::fprintf(out, "%ld %ld %ld %ld\n", frame.right - frame.left, frame.bottom - frame.top,
                                    frame.left, frame.top) > 0;
  return std::fclose(out) == 0 && written;
}

int Fail(const char* what) {
  std::fprintf(stderr, "dialog_screenshot_driver: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: dialog_screenshot_driver SIM_PROGRAM READY_FILE DONE_FILE");
  const std::string readyFile = argv[2];
  const std::string doneFile = argv[3];

  ProgramUnderTest program(argv[1], static_cast<const char*>(nullptr));
  if (!program.started()) return Fail("the dialog did not start");
  if (program.WaitForWindow(30s) == nullptr) return Fail("no dialog window appeared");
  if (!WaitUntil([&] { return program.IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER); }, 30s)) {
    return Fail("no search found the simulated recorder");
  }
  program.Click(IDC_BUTTON_UPDATE_PACKAGE_NUMBER);
  // The update has ended when "Close" is available again.
  if (!WaitUntil([&] { return program.IsEnabled(IDCANCEL); }, 30s)) return Fail("the update did not end");
  if (program.PaneText().find(kSuccessText) == std::string::npos) return Fail("the update did not succeed");
  // As the operator sees it: the active window, everything painted.
  ::SetForegroundWindow(program.window());
  ::RedrawWindow(program.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  if (!WriteFrame(program.window(), readyFile)) return Fail("cannot write the ready file");
  if (!WaitUntil([&] { return FileExists(doneFile); }, 120s)) return Fail("nobody captured the screen");
  return 0;
}
