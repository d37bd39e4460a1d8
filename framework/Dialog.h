#pragma once
// A modal dialog from a dialog template, with the usual default handling of
// IDOK and IDCANCEL. A derived dialog handles its own messages in
// OnDialogMessage.

#include <windows.h>

#include "framework/Wnd.h"

namespace vexa {

class CDialog : public CWnd {
 public:
  CDialog(UINT templateId, CWnd* parent);
  ~CDialog() override = default;

  // Creates the dialog, runs its message loop until it ends, and returns the
  // value it ended with, or -1 when it could not be created.
  INT_PTR DoModal();
  void EndDialog(INT_PTR result);

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // Returns TRUE and sets `result` when the message was handled; FALSE gives
  // it the default processing.
  virtual BOOL OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  UINT m_templateId;
  CWnd* m_pParentWnd;
};

}  // namespace vexa
