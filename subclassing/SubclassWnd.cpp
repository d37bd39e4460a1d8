#include "subclassing/SubclassWnd.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "subclassing/MessageReflector.h"
#include "subclassing/Thunk.h"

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
  return reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
}

// An object whose storage is to be kept for its window: left by its
// destructor for the deallocation that follows on the same thread.
struct KeptForWindow {
  const void* object = nullptr;
  void* thunkBlock = nullptr;
  WNDPROC previous = nullptr;
  HWND window = nullptr;
};
thread_local KeptForWindow t_keptForWindow;

// The storage that operator new has just handed out, for the constructor that
// follows on the same thread.
thread_local const void* t_newStorage = nullptr;

}  // namespace

struct CSubclassWnd::Dispatch {
  MSG message{};
  Dispatch* outer = nullptr;
  // Set by the object's destructor: a hook may destroy its own object, and
  // after that the dispatch must not touch it.
  bool objectGone = false;
};

// What takes the place of an object that its window would not let go: the
// thunk names either a new one of these, or, where the thunk could not be
// rewritten, the object's own storage, turned into one. It passes every
// message on and keeps its part in the chain's detach protocol (an object
// below bridges the chain over it like over any other), until the window's
// last message releases it and the block.
class CKeptSubclass final : public CSubclassWnd {
 public:
  CKeptSubclass(void* thunkBlock, WNDPROC previous, HWND window) : CSubclassWnd(thunkBlock, previous, window) {}

 protected:
  void OnFinalMessage() override {
    // The storage came from the global allocator, either for this object or
    // for the original one at its size.
    this->~CKeptSubclass();
    ::operator delete(static_cast<void*>(this));
  }
};
static_assert(sizeof(CKeptSubclass) == sizeof(CSubclassWnd));

CSubclassWnd::CSubclassWnd()
    : m_prevWndProc(DefWindowProcA),
      m_currentMsg(nullptr),
      m_hWnd(nullptr),
      m_dispatch(nullptr),
      m_storageKeepable(std::exchange(t_newStorage, nullptr) == this) {
  // Whatever was left for a deallocation that never came (an object not on
  // the heap) cannot be meant for this storage.
  t_keptForWindow = {};
}

CSubclassWnd::CSubclassWnd(void* thunkBlock, WNDPROC previous, HWND window)
    : m_thunk(thunkBlock),
      m_prevWndProc(previous),
      m_currentMsg(nullptr),
      m_hWnd(window),
      m_dispatch(nullptr),
      m_storageKeepable(false) {}

CSubclassWnd::~CSubclassWnd() {
  if (AttachedWindow() != nullptr) Unsubclass();
  // Any dispatch still running is a hook destroying its own object.
  TellDispatchesObjectIsGone();
  // A window that would not let go still calls the thunk: it must not be
  // released under it.
  if (AttachedWindow() == nullptr || !IsWindow(AttachedWindow())) return;
  if (RedirectThunkToPassOn()) return;
  // The thunk still names this object. Kept storage serves only a thunk that
  // can still run; otherwise, or for storage that goes with its owner (a
  // stack object, a member), the thunk must leave the window's path.
  if (m_storageKeepable && m_thunk.Executable()) {
    KeepForWindow();
  } else if (TakeThunkOutOfWindowsPath()) {
    // the block goes with the object: nothing calls it any more
  } else if (m_storageKeepable) {
    KeepForWindow();
  } else {
    LeaveThunkToDestroyedStorage();
  }
}

void* CSubclassWnd::operator new(std::size_t size) {
  void* const storage = ::operator new(size);
  t_newStorage = storage;
  return storage;
}

void CSubclassWnd::operator delete(void* storage, std::size_t size) noexcept {
  if (storage != nullptr && storage == t_keptForWindow.object) {
    const KeptForWindow kept = std::exchange(t_keptForWindow, KeptForWindow{});
    ::new (storage) CKeptSubclass(kept.thunkBlock, kept.previous, kept.window);
    return;
  }
  if (storage == t_newStorage) t_newStorage = nullptr;  // a construction that threw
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
  return reinterpret_cast<HWND>(SendMessageA(AttachedWindow(), DetachMessage, 0, reinterpret_cast<LPARAM>(this)));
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

LRESULT CALLBACK CSubclassWnd::StaticWindowProc(CSubclassWnd* object, UINT message, WPARAM wParam, LPARAM lParam) {
  Dispatch dispatch;
  MSG& current = dispatch.message;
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
  // Where the message goes on if the hook destroys the object and still
  // leaves the message unhandled.
  const WNDPROC previousBeforeHook = object->m_prevWndProc;
  const HWND windowBeforeHook = object->AttachedWindow();

  dispatch.outer = object->m_dispatch;
  MSG* const outerMessage = object->m_currentMsg;
  object->m_dispatch = &dispatch;
  object->m_currentMsg = &current;
  LRESULT result = 0;
  const BOOL handled = object->WindowProc(current.message, current.wParam, current.lParam, result);
  if (reflection != nullptr) reflection->handled = handled;
  if (dispatch.objectGone) {
    if (!handled) result = CallWindowProcA(previousBeforeHook, windowBeforeHook, message, wParam, lParam);
    return result;
  }
  object->m_dispatch = dispatch.outer;
  object->m_currentMsg = outerMessage;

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

void CSubclassWnd::TellDispatchesObjectIsGone() {
  for (Dispatch* dispatch = m_dispatch; dispatch != nullptr; dispatch = dispatch->outer) dispatch->objectGone = true;
  m_dispatch = nullptr;
  m_currentMsg = nullptr;
}

// The thunk is made to name a new object that passes messages on, with one
// write: it names either this object or the new one, never something between.
bool CSubclassWnd::RedirectThunkToPassOn() {
  CKeptSubclass* const successor = ::new (std::nothrow) CKeptSubclass(m_thunk.Entry(), m_prevWndProc, AttachedWindow());
  if (successor == nullptr) return false;
  const ThunkBytes code = WriteThunk(AddressOf(static_cast<CSubclassWnd*>(successor)), AddressOf(&StaticWindowProc),
                                     AddressOf(m_thunk.Entry()));
  if (m_thunk.Write(0, code.data(), code.size())) {
    m_thunk.Abandon();  // the successor's now
    return true;
  }
  // Still this object's block, and the successor never was in the chain.
  successor->m_thunk.Abandon();
  successor->MarkDetached();
  delete successor;
  return false;
}

// Where the thunk is the window's own procedure, the window can be given back
// the procedure below: then nothing calls the thunk any more.
bool CSubclassWnd::TakeThunkOutOfWindowsPath() {
  const HWND window = AttachedWindow();
  if (GetWindowLongPtrA(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(m_thunk.Entry())) return false;
  return SetWindowProcedure(window, m_prevWndProc) != nullptr;
}

// The one case without a remedy: a procedure above still calls the thunk,
// which cannot be rewritten, and the storage it names goes with its owner.
// The block is kept, never freed, so that at least the code the window calls
// stays in place; the storage it names is gone. This is said where a
// debugger listens.
void CSubclassWnd::LeaveThunkToDestroyedStorage() {
  m_thunk.Abandon();
  OutputDebugStringA("vexa: a window still calls the thunk of a destroyed subclassing object\n");
}

// The thunk still names this object. Its storage is taken over by the
// deallocation that follows this destructor.
void CSubclassWnd::KeepForWindow() {
  const HWND window = AttachedWindow();
  t_keptForWindow = KeptForWindow{this, m_thunk.Abandon(), m_prevWndProc, window};
}

}  // namespace vexa
