#pragma once

#include <windows.h>

#include "subclassing/SubclassWnd.h"

namespace vexa {

// A parent's message sent back to the child it concerns, carried by
// ReflectMessage. It lives on the reflector's stack for the send only.
// wParam and lParam are the platform's widths: on 64-bit they carry pointers.
struct ReflectedMessage {
  UINT message;  // the parent's message plus ReflectedMessageOffset
  WPARAM wParam;
  LPARAM lParam;
  BOOL handled;  // set to the child object's answer
};

// Reflected messages arrive at the child under their own number plus this
// (the Windows headers' OCM__BASE), so they cannot be taken for the child's own.
inline constexpr UINT ReflectedMessageOffset = 0x2000;

// Sits on a parent window and sends the notifications it gets about a child
// (commands, notifications, owner-draw, colour and scroll requests) back to
// that child, so that an object subclassing the child can handle them. What
// the child does not handle reaches the parent's own procedure as before.
// Installed by CSubclassWnd::Subclass; owns itself and goes with the
// parent's last message.
class CMessageReflector : public CSubclassWnd {
 protected:
  BOOL WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnFinalMessage() override;

 private:
  HWND ChildConcerned(UINT message, WPARAM wParam, LPARAM lParam) const;
  HWND ChildWithId(int id) const;
};

}  // namespace vexa
