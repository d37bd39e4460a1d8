/*
 * Builds real windows and edit controls for the tests, records the messages that reach them and
 * runs the message loop on the test's own thread. Windows, hooks and the foreign procedure append
 * to a Trace they do not own, so it must outlive them, and WhoSaw reads it afterwards. Sent
 * messages are recorded during the call that sends them, while posted messages, timers and paints
 * arrive only when a test calls one of the pump functions.
 */
#include "tests/subclassing/LogTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

#include "subclassing/EditLog.h"
#include "subclassing/LogDisplay.h"

namespace vexa::testing_support {
namespace {

constexpr char kClassName[] = "VexaLogTestWindow";

// The state pointer is stored only after CreateWindowExA has returned, so messages sent during
// creation find none and go unrecorded to the default procedure. Later ones are recorded first and
// then get the prepared answer, if there is one.
LRESULT CALLBACK RecordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<TestWindow::State*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (state != nullptr) {
    state->trace->push_back({"window", message, wParam, lParam});
    const auto answer = state->answers.find(message);
    if (answer != state->answers.end()) return answer->second;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterTestClass() {
  // The static initialiser registers the class once per process, since a second registration under
  // the same name would fail. The result is checked again for each window.
  static const bool registered = [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecordingWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    return RegisterClassA(&windowClass) != 0;
  }();
  ASSERT_TRUE(registered);
}

// Every test program registers the kit's messages first, as the program does.
class LogDisplayEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(InitializeLogDisplay()); }
};
// Added during static initialisation, ahead of the test run. gtest takes ownership of the object
// and deletes it.
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new LogDisplayEnvironment);

}  // namespace

// Gives one entry per sighting, in order and with repeats, so comparing with a single name also
// proves that the message came only once.
std::vector<std::string> WhoSaw(const Trace& trace, UINT message) {
  std::vector<std::string> who;
  for (const Seen& seen : trace) {
    if (seen.message == message) who.push_back(seen.who);
  }
  return who;
}

TestWindow::TestWindow(Trace& trace, HWND parent, int id, DWORD style)
    : m_state(std::make_unique<State>(State{&trace, {}})), m_window(nullptr) {
  RegisterTestClass();
  // Top-level windows are pop-ups: with no window manager in the display,
  // Wine waits for one on every show and hide of a framed window.
  const DWORD kind = parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_POPUP;
  // For a child window the menu argument is its identifier. For a top-level window it is a menu
  // handle, so the id there has to be 0.
  m_window = CreateWindowExA(0, kClassName, "test", kind | style, 10, 10, 300, 200, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  if (m_window != nullptr) SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_state.get()));
}

TestWindow::~TestWindow() { Destroy(); }

void TestWindow::Destroy() {
  // The window may already be gone, for instance along with its parent, so the handle is checked
  // before use. Clearing it afterwards makes a second call harmless.
  if (m_window != nullptr && IsWindow(m_window)) DestroyWindow(m_window);
  m_window = nullptr;
}

// The message is recorded before its action runs, so messages that the action itself sends come
// later in the trace. The prepared answer is looked up only after that, and without one the
// message goes on down the chain.
BOOL RecordingHook::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  m_trace.push_back({m_name, message, wParam, lParam});
  const auto action = m_actions.find(message);
  if (action != m_actions.end()) action->second();
  const auto handled = m_handles.find(message);
  if (handled != m_handles.end()) {
    result = handled->second;
    return TRUE;
  }
  return CSubclassWnd::WindowProc(message, wParam, lParam, result);
}

void RecordingHook::OnFinalMessage() {
  ++finalMessages;
  m_trace.push_back({m_name + ":final", 0, 0, 0});
}

// A window procedure receives no context of its own, so the instance is found through this
// pointer. Only one ForeignProcedure can therefore be installed at a time.
ForeignProcedure* ForeignProcedure::s_installed = nullptr;

ForeignProcedure::ForeignProcedure(HWND window, Trace& trace, bool swallowDetach)
    : m_window(window), m_trace(trace), m_swallowDetach(swallowDetach), m_previous(nullptr) {
  s_installed = this;
  m_previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure)));
}

ForeignProcedure::~ForeignProcedure() {
  // Restores the old procedure only while this one is still on top. Otherwise writing it back
  // would cut out whoever subclassed the window later.
  if (IsWindow(m_window) && WindowProcOf(m_window) == &Procedure) {
    SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
  }
  s_installed = nullptr;
}

LRESULT CALLBACK ForeignProcedure::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ForeignProcedure* self = s_installed;
  self->m_trace.push_back({"foreign", message, wParam, lParam});
  // The message is already recorded at this point, but the procedures underneath never see it.
  if (self->m_swallowDetach && message == DetachMessage) return 0;
  return CallWindowProcA(self->m_previous, window, message, wParam, lParam);
}

EditPane::EditPane(Trace& trace) : m_parent(trace), m_edit(nullptr) {
  // ES_AUTOHSCROLL keeps long lines from wrapping, so one line of text is one line of the view and
  // the tests can count lines.
  m_edit = CreateWindowExA(
      WS_EX_CLIENTEDGE, "EDIT", "",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 5, 5, 260, 100,
      m_parent.get(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), GetModuleHandleA(nullptr), nullptr);
}

EditPane::~EditPane() { DestroyEdit(); }

void EditPane::DestroyEdit() {
  if (m_edit != nullptr && IsWindow(m_edit)) DestroyWindow(m_edit);
  m_edit = nullptr;
}

std::wstring EditPane::Text() const {
  // GetWindowTextW writes a terminator but does not count it, hence the extra character and the
  // cut to the returned length.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(m_edit)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(m_edit, text.data(), static_cast<int>(text.size()))));
  return text;
}

DWORD EditPane::TextLength() const { return static_cast<DWORD>(SendMessageA(m_edit, WM_GETTEXTLENGTH, 0, 0)); }

std::pair<DWORD, DWORD> EditPane::Selection() const {
  DWORD start = 0, end = 0;
  // The positions are fetched through pointers because the packed return value has only 16 bits
  // for each.
  SendMessageA(m_edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

int EditPane::FirstVisibleLine() const { return static_cast<int>(SendMessageA(m_edit, EM_GETFIRSTVISIBLELINE, 0, 0)); }

bool EditPane::ViewShowsEnd() const {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (!GetScrollInfo(m_edit, SB_VERT, &info)) return false;
  // The highest reachable position is nMax - nPage + 1: with nMax 30 and a page of 6 lines,
  // position 25 shows the end.
  return info.nPos >= info.nMax - static_cast<int>(info.nPage) + 1;
}

int EditPane::CaretIndex() const {
  POINT caret{};
  if (!GetCaretPos(&caret)) return -1;
  // The character index is in the low word, so the result holds only for texts below 65536
  // characters. Callers need the focus first, and -1 means that the caret could not be read.
  return LOWORD(SendMessageA(m_edit, EM_CHARFROMPOS, 0, MAKELPARAM(caret.x, caret.y)));
}

// Only a shown window paints, and follows the caret through scrolling; showing
// one costs a moment under Wine, so the panes stay hidden until they need it.
void EditPane::Show() const {
  ShowWindow(m_parent.get(), SW_SHOW);
  UpdateWindow(m_parent.get());
}

bool EditPane::Focus() const {
  Show();
  SetForegroundWindow(m_parent.get());
  SetFocus(m_edit);
  PumpPending();
  return GetFocus() == m_edit;
}

void EditPane::Fill(int lines) const {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\r\n";
  SetWindowTextA(m_edit, text.c_str());
  // Moves the caret behind the last line end and scrolls there. Fill(2) makes 16 characters and
  // puts the caret at 16, on an empty third line.
  const DWORD length = TextLength();
  SendMessageA(m_edit, EM_SETSEL, length, length);
  SendMessageA(m_edit, EM_SCROLLCARET, 0, 0);
  PumpPending();
}

// A positive count scrolls down, hence the minus sign. The caret and the selection stay where they
// are.
void EditPane::ScrollUp(int lines) const { SendMessageA(m_edit, EM_LINESCROLL, 0, -lines); }

ScopedWideText::ScopedWideText(bool wide) : m_saved(g_wideTextSystem) { g_wideTextSystem = wide; }
ScopedWideText::~ScopedWideText() { g_wideTextSystem = m_saved; }

WNDPROC WindowProcOf(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)); }

bool IsCommitted(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_COMMIT;
}

DWORD ProtectionOf(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof info) != 0 ? info.Protect : 0;
}

// Never waits, but also handles what the handlers post meanwhile, as well as due timers and
// paints, until the queue is empty.
void PumpPending() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void PumpFor(std::chrono::milliseconds duration) {
  PumpUntil([] { return false; }, duration);
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    PumpPending();
    // Leaves without another wait when the messages just handled met the condition.
    if (done()) break;
    // Wakes for new messages and at least every 10 ms, so a condition that another thread fulfils
    // without posting is noticed too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  PumpPending();
  return done();
}

}  // namespace vexa::testing_support
