#include "subclassing/LogDisplay.h"

#include <windows.h>

#include "subclassing/EditLog.h"
#include "subclassing/SubclassWnd.h"

namespace vexa {
namespace {

// The NT family, which takes UTF-16 in window messages, clears the top bit.
bool PlatformTakesWideText() { return (GetVersion() & 0x80000000u) == 0; }

}  // namespace

bool InitializeLogDisplay() {
  g_wideTextSystem = PlatformTakesWideText();
  DetachMessage = RegisterWindowMessageA(kDetachMessageName);
  ReflectMessage = RegisterWindowMessageA(kReflectMessageName);
  QueryReflectorMessage = RegisterWindowMessageA(kQueryReflectorMessageName);
  return DetachMessage != 0 && ReflectMessage != 0 && QueryReflectorMessage != 0;
}

}  // namespace vexa
