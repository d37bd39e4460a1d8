/*
 * Works out from a parent message's parameters which child it concerns and sends that child a
 * record of it; the child's answer decides whether the parent's own procedure still runs. A
 * message that names no child passes straight on.
 */
#include "subclassing/MessageReflector.h"

namespace vexa {
namespace {

HWND WindowIn(LPARAM lParam) { return reinterpret_cast<HWND>(lParam); }

template <typename Record>
const Record* RecordIn(LPARAM lParam) {
  return reinterpret_cast<const Record*>(lParam);
}

bool IsColourRequest(UINT message) { return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC; }

}  // namespace

BOOL CMessageReflector::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == QueryReflectorMessage) {
    result = reinterpret_cast<LRESULT>(this);
    return TRUE;
  }
  const HWND child = ChildConcerned(message, wParam, lParam);
  if (child == nullptr) return FALSE;
  // handled starts FALSE, so a child that nothing subclasses leaves it so and the parent's
  // procedure still gets the message. WM_COMMAND, 0x0111, travels as 0x2111.
  ReflectedMessage record{message + ReflectedMessageOffset, wParam, lParam, FALSE};
  result = SendMessageA(child, ReflectMessage, 0, reinterpret_cast<LPARAM>(&record));
  return record.handled;
}

// StaticWindowProc does not touch the object after this call.
void CMessageReflector::OnFinalMessage() { delete this; }

HWND CMessageReflector::ChildConcerned(UINT message, WPARAM wParam, LPARAM lParam) const {
  switch (message) {
    // lParam is null for menu commands and for the window's own scroll bars, so those are not
    // reflected.
    case WM_COMMAND:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL: return WindowIn(lParam);
    case WM_NOTIFY: return lParam != 0 ? RecordIn<NMHDR>(lParam)->hwndFrom : nullptr;
    case WM_PARENTNOTIFY: {
      const UINT event = LOWORD(wParam);
      if (event == WM_CREATE || event == WM_DESTROY) return WindowIn(lParam);
      return ChildWithId(HIWORD(wParam));
    }
    // wParam is 0 when a menu sent the request; hwndItem is then a menu handle, not a window.
    case WM_DRAWITEM: return wParam != 0 ? RecordIn<DRAWITEMSTRUCT>(lParam)->hwndItem : nullptr;
    case WM_MEASUREITEM: return wParam != 0 ? ChildWithId(RecordIn<MEASUREITEMSTRUCT>(lParam)->CtlID) : nullptr;
    case WM_DELETEITEM: return wParam != 0 ? ChildWithId(RecordIn<DELETEITEMSTRUCT>(lParam)->CtlID) : nullptr;
    case WM_COMPAREITEM: return wParam != 0 ? ChildWithId(RecordIn<COMPAREITEMSTRUCT>(lParam)->CtlID) : nullptr;
    default: return IsColourRequest(message) ? WindowIn(lParam) : nullptr;
  }
}

HWND CMessageReflector::ChildWithId(int id) const { return GetDlgItem(AttachedWindow(), id); }

}  // namespace vexa
