#include "log/SubclassWnd.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "log/MessageReflector.h"
#include "log/Thunk.h"

namespace vexa {

UINT DetachMessage = 0;
UINT ReflectMessage = 0;
UINT QueryReflectorMessage = 0;

namespace {

bool MessagesRegistered() { return DetachMessage != 0 && ReflectMessage != 0 && QueryReflectorMessage != 0; }

template <typename T>
std::uintptr_t AddressOf(T* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

WNDPROC SetWindowProcedure(HWND window, WNDPROC procedure) {
  return reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
}

// What a thunk left behind by a destroyed object needs to pass messages on.
struct OrphanedThunk {
  WNDPROC previous;
  HWND window;
};

// The procedure of a thunk whose object is gone while its window still calls
// it: everything goes on to the procedure below, and the window's last
// message releases the block.
LRESULT CALLBACK PassOnFromOrphanedThunk(OrphanedThunk* orphan, UINT message, WPARAM wParam,
                                         LPARAM lParam) {
  const OrphanedThunk record = *orphan;
  const LRESULT result = CallWindowProcA(record.previous, record.window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ThunkBlock::ReleaseBlock(reinterpret_cast<unsigned char*>(orphan) - ThunkBlock::kRecordOffset);
  }
  return result;
}

static_assert(kThunkSize <= ThunkBlock::kRecordOffset &&
              ThunkBlock::kRecordOffset + sizeof(OrphanedThunk) <= ThunkBlock::kSize);

// An object whose storage is to be kept for its window: left by its
// destructor for the deallocation that follows on the same thread.
struct KeptForWindow {
  const void* object = nullptr;
  void* thunkBlock = nullptr;
  WNDPROC previous = nullptr;
  HWND window = nullptr;
};
thread_local KeptForWindow t_keptForWindow;

}  // namespace

// What stays of an object that its window would not let go, once its thunk
// could not be redirected either: the thunk still names this address, so an
// object must answer there until the window's last message. It passes every
// message on and keeps its part in the chain's detach protocol.
class CKeptSubclass final : public CSubclassWnd {
 public:
  CKeptSubclass(void* thunkBlock, WNDPROC previous, HWND window) : CSubclassWnd(thunkBlock, previous, window) {}

 protected:
  void OnFinalMessage() override {
    // The storage came from whoever allocated the original object, at its size.
    this->~CKeptSubclass();
    ::operator delete(static_cast<void*>(this));
  }
};
static_assert(sizeof(CKeptSubclass) == sizeof(CSubclassWnd));

CSubclassWnd::CSubclassWnd() : m_prevWndProc(DefWindowProcA), m_currentMsg(nullptr), m_hWnd(nullptr) {
  // Whatever was left for a deallocation that never came (an object not on
  // the heap) cannot be meant for this storage.
  t_keptForWindow = {};
}

CSubclassWnd::CSubclassWnd(void* thunkBlock, WNDPROC previous, HWND window)
    : m_thunk(thunkBlock), m_prevWndProc(previous), m_currentMsg(nullptr), m_hWnd(window) {}

CSubclassWnd::~CSubclassWnd() {
  if (AttachedWindow() != nullptr) Unsubclass();
  // A window that would not let go still calls the thunk: it must not be
  // released under it.
  if (AttachedWindow() == nullptr || !IsWindow(AttachedWindow())) return;
  if (RedirectThunkToPassOn()) {
    m_thunk.Abandon();  // the window's last message releases it
    return;
  }
  KeepForWindow();
}

void CSubclassWnd::operator delete(void* storage, std::size_t size) noexcept {
  if (storage != nullptr && storage == t_keptForWindow.object) {
    const KeptForWindow kept = std::exchange(t_keptForWindow, KeptForWindow{});
    new (storage) CKeptSubclass(kept.thunkBlock, kept.previous, kept.window);
    return;
  }
  ::operator delete(storage, size);
}

BOOL CSubclassWnd::Subclass(HWND window, BOOL reflectToParent) {
  if (AttachedWindow() != nullptr || !MessagesRegistered() || !IsWindow(window)) return FALSE;
  if (!WriteEntryThunk()) return FALSE;
  const WNDPROC previous = SetWindowProcedure(window, reinterpret_cast<WNDPROC>(m_thunk.Entry()));
  if (previous == nullptr) return FALSE;
  m_prevWndProc = previous;
  m_hWnd = window;

  if (reflectToParent && (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD)) {
    const HWND parent = GetParent(window);
    if (SendMessageA(parent, QueryReflectorMessage, 0, 0) == 0) {
      // Once attached, the reflector owns itself; one that cannot attach has
      // no owner and goes at once.
      auto reflector = std::make_unique<CMessageReflector>();
      if (reflector->Subclass(parent, FALSE)) reflector.release();
    }
  }
  return TRUE;
}

HWND CSubclassWnd::Unsubclass() {
  return reinterpret_cast<HWND>(
      SendMessageA(AttachedWindow(), DetachMessage, 0, reinterpret_cast<LPARAM>(this)));
}

BOOL CSubclassWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == DetachMessage) return OnDetachMessage(wParam, lParam, result);
  return FALSE;
}

void CSubclassWnd::OnFinalMessage() {}

BOOL CSubclassWnd::OnDetachMessage(WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const HWND window = AttachedWindow();
  if (reinterpret_cast<CSubclassWnd*>(lParam) != this) {
    // For an object further down: name ourselves, so that it can bridge the
    // chain over itself.
    result = CallWindowProcA(m_prevWndProc, window, DetachMessage, reinterpret_cast<WPARAM>(this), lParam);
    return TRUE;
  }
  result = 0;
  if (window == nullptr) return TRUE;
  if (wParam != 0) {
    reinterpret_cast<CSubclassWnd*>(wParam)->m_prevWndProc = m_prevWndProc;
  } else if (SetWindowProcedure(window, m_prevWndProc) == nullptr) {
    return TRUE;
  }
  result = reinterpret_cast<LRESULT>(window);
  MarkDetached();
  return TRUE;
}

LRESULT CALLBACK CSubclassWnd::StaticWindowProc(CSubclassWnd* object, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  MSG current{};
  current.hwnd = object->AttachedWindow();
  current.message = message;
  current.wParam = wParam;
  current.lParam = lParam;
  ReflectedMessage* const reflection =
      (message == ReflectMessage && lParam != 0) ? reinterpret_cast<ReflectedMessage*>(lParam) : nullptr;
  if (reflection != nullptr) {
    current.message = reflection->message;
    current.wParam = reflection->wParam;
    current.lParam = reflection->lParam;
  }

  MSG* const outer = object->m_currentMsg;
  object->m_currentMsg = &current;
  LRESULT result = 0;
  const BOOL handled = object->WindowProc(current.message, current.wParam, current.lParam, result);
  if (reflection != nullptr) reflection->handled = handled;
  object->m_currentMsg = outer;

  if (!handled) {
    result = CallWindowProcA(object->m_prevWndProc, object->AttachedWindow(), message, wParam, lParam);
  }
  if (message == WM_NCDESTROY) {
    if (object->AttachedWindow() != nullptr) object->Unsubclass();
    // Nothing calls a window after its last message, so the object is free of
    // it even where the chain did not let it go, and its thunk can be released.
    object->MarkDetached();
    object->OnFinalMessage();  // may delete the object
  }
  return result;
}

bool CSubclassWnd::WriteEntryThunk() {
  const ThunkBytes code = WriteThunk(AddressOf(this), AddressOf(&StaticWindowProc), AddressOf(m_thunk.Entry()));
  return m_thunk.Write(0, code.data(), code.size());
}

void CSubclassWnd::MarkDetached() {
  m_prevWndProc = DefWindowProcA;
  m_hWnd = nullptr;
}

bool CSubclassWnd::RedirectThunkToPassOn() {
  const OrphanedThunk record{m_prevWndProc, AttachedWindow()};
  const ThunkBytes code = WriteThunk(AddressOf(m_thunk.At(ThunkBlock::kRecordOffset)),
                                     AddressOf(&PassOnFromOrphanedThunk), AddressOf(m_thunk.Entry()));
  // Record and code go in with one write: the thunk never names a missing
  // record, and never changes halfway.
  std::array<unsigned char, ThunkBlock::kSize> image = m_thunk.Contents();
  std::memcpy(image.data() + ThunkBlock::kRecordOffset, &record, sizeof record);
  std::memcpy(image.data(), code.data(), code.size());
  return m_thunk.Write(0, image.data(), image.size());
}

// The thunk still names this object. Its storage, if it is on the heap, is
// taken over by the deallocation that follows this destructor.
void CSubclassWnd::KeepForWindow() {
  const HWND window = AttachedWindow();
  t_keptForWindow = KeptForWindow{this, m_thunk.Abandon(), m_prevWndProc, window};
}

}  // namespace vexa
