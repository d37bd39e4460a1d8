/*
 * Connects the dialog window to the workflow: a one-second timer and the Update button are passed
 * on to the controller, which starts the search and update workers. Those workers reach the log
 * and the serial table through the task context. The log is therefore attached before the timer
 * starts, and the controller is shut down before the members are destroyed.
 */
#include "app/HalvexUserFirmwareUpdateDlg.h"

#include "app/SearchTask.h"
#include "framework/StringFormat.h"
#include "programming/PackageIdentity.h"
#include "app/UpdateTask.h"
#include "res/resource.h"

namespace vexa {
namespace {

constexpr UINT_PTR kWorkflowTimerId = 1;
constexpr UINT kWorkflowTickMs = 1000;

}  // namespace

// Members initialise in declaration order, so m_taskContext binds its reference to m_deviceSerials
// before that table is initialised. Nothing reads the table until a timer tick starts a worker.
CHalvexUserFirmwareUpdateDlg::CHalvexUserFirmwareUpdateDlg(HidPlatform& hid, CWnd* parent)
    : CDialog(IDD_HALVEXUSERFIRMWAREUPDATE_DIALOG, parent),
      m_hIcon(::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_taskContext{hid, m_logSink, m_deviceSerials},
      m_controller(m_launcher, m_updateButton, m_closeButton, &m_taskContext, &SearchThreadProc, &UpdateThreadProc),
      m_deviceSerials{} {}

CHalvexUserFirmwareUpdateDlg::~CHalvexUserFirmwareUpdateDlg() { m_controller.Shutdown(); }

void CHalvexUserFirmwareUpdateDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_EDIT_LOG, m_editLog);
  DDX_Control(pDX, IDC_BUTTON_UPDATE_PACKAGE_NUMBER, m_btnUpdate);
  DDX_Control(pDX, IDCANCEL, m_btnClose);
}

BOOL CHalvexUserFirmwareUpdateDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SetWindowText(FormatString("%s VEXA Package Update v%d.%d.%d.%d", VEXA_PACKAGE_IDENTIFIER, VEXA_VERSION_MAJOR,
                             VEXA_VERSION_MINOR, VEXA_VERSION_PATCH, VEXA_VERSION_BUILD)
                    .c_str());
  // Workers append through this attachment and clear the attached window, so it must exist before
  // the first tick can start a search.
  m_log.AttachEdit(m_editLog.GetSafeHwnd());
  SetTimer(kWorkflowTimerId, kWorkflowTickMs);
  return TRUE;
}

BOOL CHalvexUserFirmwareUpdateDlg::OnDialogMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/, LRESULT& result) {
  switch (message) {
    case WM_PAINT:
      if (!IsIconic()) return FALSE;  // the dialog paints itself
      OnPaint();
      return TRUE;
    case WM_QUERYDRAGICON: result = reinterpret_cast<LRESULT>(OnQueryDragIcon()); return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_BUTTON_UPDATE_PACKAGE_NUMBER && HIWORD(wParam) == BN_CLICKED) {
        OnBnClickedUpdatePackageNumber();
        return TRUE;
      }
      return FALSE;
    case WM_TIMER: OnTimer(static_cast<UINT_PTR>(wParam)); return FALSE;  // and the default processing after the step
    default: return FALSE;
  }
}

// While minimised, only the icon, centred in the client area.
void CHalvexUserFirmwareUpdateDlg::OnPaint() {
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int cxIcon = ::GetSystemMetrics(SM_CXICON);
  const int cyIcon = ::GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  // Centres the icon, rounding to the nearest pixel: a client width of 100 and an icon width of 32
  // give (100 - 32 + 1) / 2 = 34.
  const int x = (rect.right - rect.left - cxIcon + 1) / 2;
  const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

}  // namespace vexa
