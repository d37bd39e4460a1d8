#pragma once
// The program's only window: the log pane, "Update Package Number" and
// "Close". It holds what the workflow needs: the log the workers write to,
// the serial numbers of the last search, and the workflow controller.

#include <windows.h>

#include "app/Win32Workflow.h"
#include "app/WorkflowController.h"
#include "device/dialog/DeviceScan.h"
#include "device/HidPlatform.h"
#include "framework/Dialog.h"
#include "framework/Wnd.h"
#include "subclassing/EditLog.h"
#include "app/LogSink.h"
#include "app/TaskContext.h"

namespace vexa {

// The workers' view of the dialog's log: append through the log, clear the
// pane it is attached to directly.
class EditLogSink final : public LogSink {
 public:
  explicit EditLogSink(CEditLog& log) : m_log(log) {}
  void ClearPane() override { ::SetWindowTextA(m_log.AttachedWindow(), ""); }
  void AppendText(const char* text) override { m_log.AppendText(text); }

 private:
  CEditLog& m_log;
};

class CHalvexUserFirmwareUpdateDlg : public CDialog {
 public:
  explicit CHalvexUserFirmwareUpdateDlg(HidPlatform& hid, CWnd* parent = nullptr);
  // Waits for a worker that still runs before the members it uses go.
  ~CHalvexUserFirmwareUpdateDlg() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  BOOL OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void OnPaint();
  HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
  void OnBnClickedUpdatePackageNumber() { m_controller.OnUpdateRequested(); }
  void OnTimer(UINT_PTR timerId) { m_controller.OnTimer(timerId); }

  HICON m_hIcon;
  CButton m_btnUpdate;
  CEdit m_editLog;
  CEditLog m_log;
  EditLogSink m_logSink{m_log};
  TaskContext m_taskContext;
  ThreadLauncher m_launcher;
  WindowButton m_updateButton{m_btnUpdate};
  WindowButton m_closeButton{m_btnClose};
  // Holds the current worker's thread object, the state and the update request.
  WorkflowController m_controller;
  DeviceSerialTable m_deviceSerials;
  CButton m_btnClose;
};

}  // namespace vexa
