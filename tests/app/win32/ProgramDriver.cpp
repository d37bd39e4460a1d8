/*
 * Starts a program as a child process and operates its dialog from outside, through window handles
 * and messages. A constructor passes the simulation settings on through the environment and
 * launches the process; WaitForWindow then finds the dialog and stores the handle that the title,
 * style and screenshot methods use, so it has to succeed before them. Waits and sent messages have
 * time limits, so a program that hangs makes a test fail instead of blocking it. The destructor
 * ends a process that is still running.
 */
#include "tests/app/win32/ProgramDriver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace vexa::testing {
namespace {

constexpr UINT kSendTimeoutMs = 5000;

struct WindowSearch {
  DWORD processId;
  HWND found;
};

// Sees the top-level windows of all processes, hence the check of the owner. Returning FALSE stops
// the enumeration at the first match.
BOOL CALLBACK FindProcessDialog(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<WindowSearch*>(lParam);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  char className[32] = "";
  ::GetClassNameA(window, className, sizeof className);
  // "#32770" is the window class that Windows gives to dialog boxes.
  if (owner == search->processId && ::IsWindowVisible(window) && std::string(className) == "#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

struct DcDeleter {
  // ReleaseDC needs the window the DC was obtained for; null stands for the whole screen.
  HWND window;
  void operator()(HDC dc) const { ::ReleaseDC(window, dc); }
};

}  // namespace

std::string WindowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  // Wine maps drive Z: to the Unix root, so "/tmp/a.bmp" becomes "Z:\tmp\a.bmp". A path without a
  // leading slash is returned unchanged.
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it gets at least one try even with a timeout
  // of 0.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

ProgramUnderTest::ProgramUnderTest(const std::string& program, const char* simulatedSet, const char* reportPath) {
  ::SetEnvironmentVariableA("VEXA_SIMULATE", simulatedSet);
  ::SetEnvironmentVariableA("VEXA_SIMULATE_REPORT", reportPath);
  // The child receives a copy of the environment when it is created, so the variables must be set
  // before this call and can be removed right after it. A null value leaves a variable unset for
  // the child.
  StartProcess(program);
  ::SetEnvironmentVariableA("VEXA_SIMULATE", nullptr);
  ::SetEnvironmentVariableA("VEXA_SIMULATE_REPORT", nullptr);
}

// The wide call lets the simulated set hold characters that the ANSI code page cannot represent.
ProgramUnderTest::ProgramUnderTest(const std::string& program, const std::wstring& simulatedSet) {
  ::SetEnvironmentVariableW(L"VEXA_SIMULATE", simulatedSet.c_str());
  StartProcess(program);
  ::SetEnvironmentVariableW(L"VEXA_SIMULATE", nullptr);
}

void ProgramUnderTest::StartProcess(const std::string& program) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Quoted so that a space in the path does not split the program name. CreateProcess takes a
  // writable buffer, so the string is not const.
  std::string commandLine = "\"" + WindowsPath(program) + "\"";
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process_)) {
    // A null process handle is how the destructor knows that there is nothing to end or close.
    process_ = {};
  }
}

ProgramUnderTest::~ProgramUnderTest() {
  if (process_.hProcess == nullptr) return;
  // A timeout of 0 only asks whether the process has ended. Termination is asynchronous, so a
  // second wait follows it before the handles are closed.
  if (::WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.hProcess, 99);
    ::WaitForSingleObject(process_.hProcess, 5000);
  }
  ::CloseHandle(process_.hThread);
  ::CloseHandle(process_.hProcess);
}

HWND ProgramUnderTest::WaitForWindow(std::chrono::milliseconds timeout) {
  WaitUntil(
      [&] {
        // Starts from null at each poll, so after a timeout the stored handle is null and not one
        // from an earlier search.
        WindowSearch search{process_.dwProcessId, nullptr};
        ::EnumWindows(&FindProcessDialog, reinterpret_cast<LPARAM>(&search));
        window_ = search.found;
        return window_ != nullptr;
      },
      timeout);
  return window_;
}

std::string ProgramUnderTest::Title() const {
  char title[256] = "";
  ::GetWindowTextA(window_, title, sizeof title);
  return title;
}

std::string ProgramUnderTest::PaneText() const {
  HWND pane = Control(1000);
  DWORD_PTR length = 0;
  ::SendMessageTimeoutA(pane, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length);
  // One more character for the null that WM_GETTEXT writes. The copied count leaves it out, so the
  // resize below trims it: a text of 5 needs 6 and is cut back to 5.
  std::string text(length + 1, '\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutA(pane, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        kSendTimeoutMs, &copied);
  text.resize(copied);
  return text;
}

std::wstring ProgramUnderTest::PaneWideText() const {
  HWND pane = Control(1000);
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(pane, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length);
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(pane, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        kSendTimeoutMs, &copied);
  text.resize(copied);
  return text;
}

bool ProgramUnderTest::IsEnabled(int controlId) const { return ::IsWindowEnabled(Control(controlId)) != FALSE; }

LONG ProgramUnderTest::Style(int controlId) const {
  return ::GetWindowLongA(controlId == 0 ? window_ : Control(controlId), GWL_STYLE);
}

void ProgramUnderTest::Click(int controlId) const {
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutA(Control(controlId), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
}

// Posted, not sent, so that the keys pass through the program's message loop, where dialog
// keyboard handling takes place.
void ProgramUnderTest::PressEnter(int controlId) const {
  const HWND control = Control(controlId);
  constexpr LPARAM kEnterScanCode = 0x1C << 16;
  // Bits 30 and 31 say that the key was down before and is now being released, so the key-up
  // carries 0xC01C0001 where the key-down carries 0x001C0001.
  constexpr LPARAM kReleased = static_cast<LPARAM>((1u << 30) | (1u << 31));
  ::PostMessageA(control, WM_KEYDOWN, VK_RETURN, kEnterScanCode | 1);
  ::PostMessageA(control, WM_KEYUP, VK_RETURN, kEnterScanCode | kReleased | 1);
}

bool ProgramUnderTest::WaitForExit(std::chrono::milliseconds timeout, DWORD* exitCode) {
  // On a timeout the caller's exit code is left untouched.
  if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
  if (exitCode != nullptr) ::GetExitCodeProcess(process_.hProcess, exitCode);
  return true;
}

bool ProgramUnderTest::SaveScreenshot(const std::string& windowsPath) const {
  RECT rect;
  if (!::GetWindowRect(window_, &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // Copies from the screen, not from the window, so anything that covers the dialog appears in the
  // picture.
  std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter> screen(::GetDC(nullptr), DcDeleter{nullptr});
  HDC memory = ::CreateCompatibleDC(screen.get());
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen.get(), width, height);
  // Kept to be selected back after the copy, because GetDIBits requires that the bitmap is not
  // selected into a DC.
  HGDIOBJ previous = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen.get(), rect.left, rect.top, SRCCOPY);
  ::SelectObject(memory, previous);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height means rows from bottom to top. The same header goes into the file, so the
  // two agree.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and gets 304.
  const DWORD rowBytes = ((width * 3) + 3) & ~3u;
  std::vector<unsigned char> pixels(rowBytes * height);
  const int rows =
      ::GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  if (rows != height) return false;

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // A 24-bit image has no colour table, so the pixels follow the two headers directly.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  FILE* out = std::fopen(windowsPath.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
                       std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
  // fclose comes first so that the file is closed even after a failed write, and an error while
  // flushing also counts as failure.
  return std::fclose(out) == 0 && written;
}

}  // namespace vexa::testing
