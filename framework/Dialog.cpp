/*
 * Runs a modal dialog and routes its messages to a CDialog object. DoModal passes `this` as the
 * creation parameter, DialogProc keeps it in the window's DWLP_USER slot at WM_INITDIALOG, and
 * later messages find the object there. Dispatch offers each to OnDialogMessage first, then
 * handles OK and Cancel itself.
 */
#include "framework/Dialog.h"

namespace vexa {
namespace {

// Messages whose answer a dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
  switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORMSGBOX:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM: return true;
    default: return false;
  }
}

}  // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
  return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_templateId),
                           m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr, &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
  CDataExchange exchange(m_hWnd);
  DoDataExchange(&exchange);
  // TRUE lets the system give the focus to the first control.
  return TRUE;
}

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnDialogMessage(UINT, WPARAM, LPARAM, LRESULT&) { return FALSE; }

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    ::SetWindowLongPtrA(window, DWLP_USER, lParam);
    // Must precede OnInitDialog, whose data exchange works on m_hWnd.
    dialog->m_hWnd = window;
    return dialog->OnInitDialog();
  }
  auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(window, DWLP_USER));
  if (dialog == nullptr) return FALSE;  // messages before WM_INITDIALOG
  const INT_PTR handled = dialog->Dispatch(message, wParam, lParam);
  // The window's last message; the handle is cleared only after Dispatch, so that handlers can
  // still use it.
  if (message == WM_NCDESTROY) dialog->m_hWnd = nullptr;
  return handled;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnDialogMessage(message, wParam, lParam, result)) {
    // WM_CTLCOLOREDIT's brush, for one, is the return value itself; for other messages TRUE only
    // says that DWLP_MSGRESULT holds the answer.
    if (AnswersDirectly(message)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
  // Esc arrives as IDCANCEL with a high word of 0, which equals BN_CLICKED, so it cancels even
  // without a Cancel button.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace vexa
