#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "subclassing/ThunkBlock.h"

namespace vexa {

// The registered messages of the subclassing kit, process-wide. They are 0
// until InitializeLogDisplay has registered them; no window can be
// subclassed before that.
inline constexpr char kDetachMessageName[] = "{207D9568-FF3C-11D3-A469-000629B2F855}";
inline constexpr char kReflectMessageName[] = "{9688DAE5-3736-11D4-A48C-000629B2F855}";
inline constexpr char kQueryReflectorMessageName[] = "{9688DAE6-3736-11D4-A48C-000629B2F855}";
// wParam: 0, or the forwarding object while the request travels down a
// chain. lParam: the CSubclassWnd to detach. Result: the window it left, or 0.
extern UINT DetachMessage;
// lParam: a ReflectedMessage. Result: the child's result.
extern UINT ReflectMessage;
// Result: the window's CMessageReflector, or 0.
extern UINT QueryReflectorMessage;

// Takes over the procedure of an existing window so that the object sees each
// of its messages before the window's own procedure does. The window calls the
// object's entry thunk, which carries the object's address, so no table from
// windows to objects is kept. Objects stack: each passes on to the one below,
// and any of them can leave the chain wherever it stands.
class CSubclassWnd {
 public:
  CSubclassWnd();
  // An object that its window would not let go leaves its thunk passing
  // messages on. Where the thunk cannot be rewritten for that, it still names
  // the object: the storage of an object made by new is then kept,
  // deliberately, as an object that passes every message on, and goes at the
  // window's last message; any other object takes its thunk out of the
  // window's path where the thunk is the window's own procedure.
  // Run it on the window's thread: the window may be calling the object.
  virtual ~CSubclassWnd();
  static void* operator new(std::size_t size);
  static void operator delete(void* storage, std::size_t size) noexcept;
  CSubclassWnd(const CSubclassWnd&) = delete;
  CSubclassWnd& operator=(const CSubclassWnd&) = delete;

  // Attaches to window; with reflectToParent and a child window, also makes
  // sure the parent has a CMessageReflector. False, with nothing changed, for
  // an attached object, a non-window, or a thunk that cannot be set up.
  BOOL Subclass(HWND window, BOOL reflectToParent);
  // Asks the window to take this object out of its chain: the window it
  // left, or null when it stays attached.
  HWND Unsubclass();
  // Null while detached. Any thread may read it; only the window's thread
  // changes it.
  HWND AttachedWindow() const { return m_hWnd.load(); }

 protected:
  // Nonzero when handled, with result set; zero passes the message on to the
  // procedure below. A hook that detaches its own object must report handled.
  // A hook may destroy its own object: nothing touches the object after
  // that, and a message left unhandled goes on to the procedure that was
  // below the object when the message arrived.
  virtual BOOL WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // After the window's last message has been processed and the object detached.
  virtual void OnFinalMessage();

  // The detach protocol, for a derived WindowProc that does not call the base's.
  BOOL OnDetachMessage(WPARAM wParam, LPARAM lParam, LRESULT& result);
  // The message being dispatched, null outside dispatch.
  const MSG* CurrentMessage() const { return m_currentMsg; }

 private:
  friend class CKeptSubclass;
  // One dispatch of a message to this object, on the stack of
  // StaticWindowProc; dispatches nest when a hook sends to its own window.
  struct Dispatch;
  // Takes over the thunk block of an object that its window still calls.
  CSubclassWnd(void* thunkBlock, WNDPROC previous, HWND window);

  static LRESULT CALLBACK StaticWindowProc(CSubclassWnd* object, UINT message, WPARAM wParam, LPARAM lParam);
  bool WriteEntryThunk();
  void MarkDetached();
  void TellDispatchesObjectIsGone();
  bool RedirectThunkToPassOn();
  bool TakeThunkOutOfWindowsPath();
  void KeepForWindow();
  void LeaveThunkToDestroyedStorage();

  ThunkBlock m_thunk;
  WNDPROC m_prevWndProc;
  MSG* m_currentMsg;
  std::atomic<HWND> m_hWnd;
  Dispatch* m_dispatch;
  // Made by new at the start of its allocation: the storage can be kept for
  // the window after the object is gone.
  bool m_storageKeepable;
  static_assert(std::atomic<HWND>::is_always_lock_free);
};

}  // namespace vexa
