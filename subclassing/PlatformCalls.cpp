/*
 * Forwards each table entry straight to Windows and hands out both a changeable process-wide copy
 * and the constant original.
 */
#include "subclassing/PlatformCalls.h"

namespace vexa {
namespace {

// Entries are matched by position, so their order must follow the fields of PlatformCalls.
const PlatformCalls kReal{
    [](LPVOID address, SIZE_T size, DWORD type, DWORD protect) { return ::VirtualAlloc(address, size, type, protect); },
    [](LPVOID address, SIZE_T size, DWORD protect, PDWORD oldProtect) {
      return ::VirtualProtect(address, size, protect, oldProtect);
    },
    [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      return ::PostMessageA(window, message, wParam, lParam);
    },
    [](LPPOINT point) { return ::GetCaretPos(point); },
    [](HWND window, int bar, LPSCROLLINFO info) { return ::GetScrollInfo(window, bar, info); },
};

}  // namespace

PlatformCalls& LogPlatform() {
  // Copied on the first call; replacing entries here leaves kReal as it was.
  static PlatformCalls calls = kReal;
  return calls;
}

const PlatformCalls& RealLogPlatform() { return kReal; }

}  // namespace vexa
