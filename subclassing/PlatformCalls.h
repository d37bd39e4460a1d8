#pragma once

#include <windows.h>

namespace vexa {

// The few system calls whose failure the log display must survive. They are
// reached through this table so that a test can make them fail; every other
// system call is made directly.
struct PlatformCalls {
  LPVOID (*virtualAlloc)(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
  BOOL (*virtualProtect)(LPVOID address, SIZE_T size, DWORD protect, PDWORD oldProtect);
  BOOL (*postMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL (*getCaretPos)(LPPOINT point);
  BOOL (*getScrollInfo)(HWND window, int bar, LPSCROLLINFO info);
};

// The table in force: the real calls unless a test has replaced entries.
// Replace entries only while no other thread uses the log display.
PlatformCalls& LogPlatform();

// The real calls, for a test that wants to pass some of them through.
const PlatformCalls& RealLogPlatform();

}  // namespace vexa
