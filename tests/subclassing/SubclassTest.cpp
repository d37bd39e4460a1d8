// The subclassing kit on real windows: attaching, the chain of objects, the
// detach protocol, the window's last message, and its thunk block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "subclassing/MessageReflector.h"
#include "subclassing/SubclassWnd.h"
#include "tests/subclassing/LogTestSupport.h"

namespace vexa {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// Attaches subclassing objects to a real window, sends it messages, and compares three things with
// what is expected: the trace of who saw what, the window's current procedure, and the state of
// the memory that holds the thunk. The later fixtures build on this one and add a second object,
// made-to-fail system calls or a table of cases. The window's procedure is read before anything is
// attached, and that value is the baseline for a complete detach. The failure tests attach with
// the real calls first where only leaving should fail, and replace the calls just before the
// object is destroyed.
class SubclassTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window.get(), nullptr);
    original = WindowProcOf(window.get());
  }
  // The window belongs to this thread, so SendMessageA calls its procedure directly and the trace
  // is complete on return.
  LRESULT Probe(WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(window.get(), kProbeMessage, wParam, lParam);
  }
  Names WhoSawProbe() const { return WhoSaw(trace, kProbeMessage); }

  // Outlives the window, whose destruction still records messages.
  Trace trace;
  TestWindow window{trace};
  WNDPROC original = nullptr;
};

TEST_F(SubclassTest, InstallsItsThunkExecuteReadAndSeesMessagesFirst) {
  RecordingHook hook("hook", trace);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  EXPECT_EQ(hook.AttachedWindow(), window.get());
  const WNDPROC thunk = WindowProcOf(window.get());
  EXPECT_NE(thunk, original);
  // The block has to be writable while the thunk is put in; by the time the window uses it, that
  // must be over.
  EXPECT_EQ(ProtectionOf(reinterpret_cast<void*>(thunk)), static_cast<DWORD>(PAGE_EXECUTE_READ));

  Probe(5, 6);
  EXPECT_EQ(WhoSawProbe(), (Names{"hook", "window"}));
  // The last entry is the window's, so this checks the parameters after the hook has passed them
  // on.
  EXPECT_EQ(trace.back().wParam, 5u);
  EXPECT_EQ(trace.back().lParam, 6);
}

// Tries both another window and the same one again. A refusal must leave the other window's
// procedure alone and must not put the object in the chain twice, which would show as a second
// "hook" entry.
TEST_F(SubclassTest, RefusesAnAttachedObject) {
  Trace otherTrace;
  TestWindow other(otherTrace);
  const WNDPROC otherOriginal = WindowProcOf(other.get());
  RecordingHook hook("hook", trace);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));

  EXPECT_FALSE(hook.Subclass(other.get(), FALSE));
  EXPECT_FALSE(hook.Subclass(window.get(), FALSE));
  EXPECT_EQ(hook.AttachedWindow(), window.get());
  EXPECT_EQ(WindowProcOf(other.get()), otherOriginal);
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"hook", "window"}));
}

TEST_F(SubclassTest, RefusesWhatIsNotAWindow) {
  Trace goneTrace;
  TestWindow gone(goneTrace);
  // The handle is copied out while the window exists, to serve below as one that was valid once.
  const HWND destroyed = gone.get();
  gone.Destroy();
  RecordingHook hook("hook", trace);
  for (HWND notAWindow : {HWND{nullptr}, reinterpret_cast<HWND>(0x1234), destroyed}) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(notAWindow));
    // TRUE also asks for a reflector, so the refusal has to come before any parent is looked for.
    EXPECT_FALSE(hook.Subclass(notAWindow, TRUE));
    EXPECT_EQ(hook.AttachedWindow(), nullptr);
  }
  // The failed attempts must leave the object fit to attach to a real window.
  EXPECT_TRUE(hook.Subclass(window.get(), FALSE));
}

struct HookCase {
  const char* name;
  bool handles;
  LRESULT expectedResult;
  Names whoSees;
};
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

const HookCase kHookCases[] = {
    {"HandledKeepsItFromTheWindow", true, 42, {"hook"}},
    {"PassedGoesOnUnchanged", false, 7, {"hook", "window"}},
};

class SubclassHookTest : public SubclassTest, public testing::WithParamInterface<HookCase> {};

// The window would answer 7 and the handling hook 42, so the result alone shows who answered. Both
// parameters are checked at each stop, since passing on must not change them.
TEST_P(SubclassHookTest, AnswersOrPassesOn) {
  const HookCase& c = GetParam();
  RecordingHook hook("hook", trace);
  if (c.handles) hook.Handle(kProbeMessage, 42);
  window.Answer(kProbeMessage, 7);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));

  EXPECT_EQ(Probe(11, 22), c.expectedResult);
  EXPECT_EQ(WhoSawProbe(), c.whoSees);
  for (const Seen& seen : trace) {
    if (seen.message != kProbeMessage) continue;
    EXPECT_EQ(seen.wParam, 11u) << seen.who;
    EXPECT_EQ(seen.lParam, 22) << seen.who;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubclassHookTest, testing::ValuesIn(kHookCases),
                         [](const testing::TestParamInfo<HookCase>& info) { return info.param.name; });

// A installed first, B above it.
class TwoObjectsTest : public SubclassTest {
 protected:
  // The window shows only its topmost procedure, so the lower thunk must be read before the second
  // object covers it.
  void SetUp() override {
    SubclassTest::SetUp();
    ASSERT_TRUE(lower.Subclass(window.get(), FALSE));
    lowerThunk = WindowProcOf(window.get());
    ASSERT_TRUE(upper.Subclass(window.get(), FALSE));
    upperThunk = WindowProcOf(window.get());
  }
  // Declared before the upper object and so destroyed after it: the chain comes apart from the
  // top.
  RecordingHook lower{"A", trace};
  RecordingHook upper{"B", trace};
  WNDPROC lowerThunk = nullptr;
  WNDPROC upperThunk = nullptr;
};

TEST_F(TwoObjectsTest, MessagesPassFromUpperToLowerToWindow) {
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"B", "A", "window"}));
}

// The lower object is not the window's current procedure, so it cannot leave by restoring that.
// The object above must take over its link instead: B, A, window becomes B, window, while the
// window keeps B's thunk.
TEST_F(TwoObjectsTest, DetachingTheLowerBridgesTheChainOverIt) {
  EXPECT_EQ(lower.Unsubclass(), window.get());

  EXPECT_EQ(lower.AttachedWindow(), nullptr);
  EXPECT_EQ(upper.AttachedWindow(), window.get());
  EXPECT_EQ(WindowProcOf(window.get()), upperThunk);
  // The request went down the chain with the forwarder named in wParam.
  std::vector<Seen> requests;
  for (const Seen& seen : trace) {
    if (seen.message == DetachMessage) requests.push_back(seen);
  }
  // One entry for each object: B passes the request on, and A answers it, so it goes no further.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].who, "B");
  // Zero says that no object stands above this one.
  EXPECT_EQ(requests[0].wParam, 0u);
  EXPECT_EQ(requests[1].who, "A");
  // Objects are named by the address of their CSubclassWnd part, which need not equal the address
  // of the derived object, hence the casts.
  EXPECT_EQ(requests[1].wParam, reinterpret_cast<WPARAM>(static_cast<CSubclassWnd*>(&upper)));
  EXPECT_EQ(requests[1].lParam, reinterpret_cast<LPARAM>(static_cast<CSubclassWnd*>(&lower)));

  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"B", "window"}));

  // B's link now leads to the original procedure. Had it kept A's thunk, leaving would put a
  // detached object's thunk back on the window.
  EXPECT_EQ(upper.Unsubclass(), window.get());
  EXPECT_EQ(WindowProcOf(window.get()), original);
}

TEST_F(TwoObjectsTest, DetachingTheUpperRestoresTheLowersThunk) {
  EXPECT_EQ(upper.Unsubclass(), window.get());

  EXPECT_EQ(upper.AttachedWindow(), nullptr);
  EXPECT_EQ(WindowProcOf(window.get()), lowerThunk);
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"A", "window"}));
}

// The order in the chain follows the latest attachment: A starts below B and ends above it.
TEST_F(TwoObjectsTest, ADetachedObjectCanAttachAgainOnTop) {
  ASSERT_EQ(lower.Unsubclass(), window.get());
  ASSERT_TRUE(lower.Subclass(window.get(), FALSE));
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"A", "B", "window"}));
}

// Nobody recognizes the address, so the request runs through the whole chain to the window's
// default answer, 0, and both objects stay attached.
TEST_F(TwoObjectsTest, ARequestForAnObjectNotInTheChainComesBackZero) {
  RecordingHook stranger("C", trace);
  EXPECT_EQ(
      SendMessageA(window.get(), DetachMessage, 0, reinterpret_cast<LPARAM>(static_cast<CSubclassWnd*>(&stranger))), 0);
  EXPECT_EQ(WhoSaw(trace, DetachMessage), (Names{"B", "A", "window"}));
  EXPECT_EQ(lower.AttachedWindow(), window.get());
  EXPECT_EQ(upper.AttachedWindow(), window.get());
}

// Each object passes the message on before it ends, so the ends come in reverse order as the
// nested calls return: A before B.
TEST_F(TwoObjectsTest, LastMessageDetachesBothAndEndsEachOnce) {
  window.Destroy();

  EXPECT_EQ(WhoSaw(trace, WM_NCDESTROY), (Names{"B", "A", "window"}));
  EXPECT_EQ(lower.finalMessages, 1);
  EXPECT_EQ(upper.finalMessages, 1);
  EXPECT_EQ(lower.AttachedWindow(), nullptr);
  EXPECT_EQ(upper.AttachedWindow(), nullptr);
  // Each object ends after the window's own procedure has seen the message.
  Names order;
  for (const Seen& seen : trace) {
    // An object's end is recorded under its name with ":final" added, so the two kinds of entry
    // can be put in one sequence.
    if (seen.message == WM_NCDESTROY || seen.who.find(":final") != std::string::npos) order.push_back(seen.who);
  }
  EXPECT_EQ(order, (Names{"B", "A", "window", "A:final", "B:final"}));
}

TEST_F(SubclassTest, LastMessageReachesHookThenWindowThenEndsTheObjectOnce) {
  RecordingHook hook("hook", trace);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  // Read before the window is destroyed; afterwards there is no window to ask.
  const void* thunk = reinterpret_cast<void*>(WindowProcOf(window.get()));
  window.Destroy();

  Names order;
  for (const Seen& seen : trace) {
    if (seen.message == WM_NCDESTROY || seen.who == "hook:final") order.push_back(seen.who);
  }
  EXPECT_EQ(order, (Names{"hook", "window", "hook:final"}));
  EXPECT_EQ(hook.finalMessages, 1);
  EXPECT_EQ(hook.AttachedWindow(), nullptr);
  EXPECT_TRUE(IsCommitted(thunk)) << "the object still owns its block";
}

// The foreign procedure passes the request on as it came, with wParam still 0, so nothing tells
// the object that something stands above it. It puts back the procedure it found, and that cuts
// the foreign one out as well.
TEST_F(SubclassTest, AForeignProcedureAboveIsDroppedWhenTheObjectLeaves) {
  RecordingHook hook("hook", trace);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  ForeignProcedure foreign(window.get(), trace);
  Probe();
  ASSERT_EQ(WhoSawProbe(), (Names{"foreign", "hook", "window"}));

  EXPECT_EQ(hook.Unsubclass(), window.get());
  EXPECT_EQ(WindowProcOf(window.get()), original);
  trace.clear();
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"window"}));
}

TEST_F(SubclassTest, DestroyingAnAttachedObjectGivesTheWindowBackItsProcedure) {
  {
    // The inner scope ends the object while the window lives on, so that its destructor has to
    // detach it.
    RecordingHook hook("hook", trace);
    ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  }
  EXPECT_EQ(WindowProcOf(window.get()), original);
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"window"}));
}

// Detach fails while the window lives: the block stays, and passes messages on.
TEST_F(SubclassTest, AnObjectThatCannotLeaveLeavesAWorkingThunkBehind) {
  // Held by pointer so that the object can be destroyed in the middle of the test, with the window
  // and the foreign procedure still there.
  auto hook = std::make_unique<RecordingHook>("hook", trace);
  ASSERT_TRUE(hook->Subclass(window.get(), FALSE));
  const void* thunk = reinterpret_cast<void*>(WindowProcOf(window.get()));
  // Stands above the hook and keeps the detach request from it, so the object cannot leave.
  ForeignProcedure foreign(window.get(), trace, /*swallowDetach=*/true);

  EXPECT_EQ(hook->Unsubclass(), nullptr);
  EXPECT_EQ(hook->AttachedWindow(), window.get());
  // The destructor's own attempt fails too. The foreign procedure goes on calling the thunk, which
  // must therefore work without the object.
  hook.reset();

  EXPECT_TRUE(IsCommitted(thunk));
  window.Answer(kProbeMessage, 9);
  trace.clear();
  EXPECT_EQ(Probe(), 9);
  // No "hook" entry: the thunk still leads to the window, but no longer through the destroyed
  // object's WindowProc.
  EXPECT_EQ(WhoSawProbe(), (Names{"foreign", "window"}));

  window.Destroy();
  EXPECT_FALSE(IsCommitted(thunk)) << "the window's last message releases the block";
}

// Detach fails while the window lives, and each protection change that
// redirecting the thunk needs fails in turn: the thunk still passes messages
// on from an executable block, either through a record of its own or through
// what was the object, kept for the window until its last message.
int g_protectCalls = 0;
// Bit n stands for the nth call, counted from 1, so bit 0 is unused. Calls 2 and 3 together give 4
// | 8 = 12.
unsigned g_failingProtectCalls = 0;

// The protection changes that fail, counted from the object's destruction.
constexpr unsigned ProtectCall(int n) { return 1u << n; }

// From now on, the protection changes in failing fail.
void FailProtectCalls(ScopedPlatformCalls& platform, unsigned failing) {
  // Starts the count again, so that protection changes made while attaching do not shift the
  // numbers.
  g_protectCalls = 0;
  g_failingProtectCalls = failing;
  platform.calls().virtualProtect = [](LPVOID address, SIZE_T size, DWORD protection, PDWORD old) -> BOOL {
    const int call = ++g_protectCalls;
    // Shifting a 32-bit value by 32 or more is undefined, so later calls skip the mask and go to
    // the real function.
    if (call < 32 && (g_failingProtectCalls & ProtectCall(call)) != 0) return FALSE;
    return RealLogPlatform().virtualProtect(address, size, protection, old);
  };
}

struct RedirectFailureCase {
  const char* name;
  unsigned failingProtectCalls;
  bool objectKept;  // the thunk still names the object's address
};
void PrintTo(const RedirectFailureCase& c, std::ostream* os) { *os << c.name; }

// In the first row the thunk is rewritten to name a new object. If call 1 fails, nothing can be
// written and the old address stays. If call 2 fails, or calls 2 and 3, the new address is already
// written when the trouble shows, yet the thunk must end up naming the old object again, in a
// block that can be executed.
const RedirectFailureCase kRedirectFailures[] = {
    {"NothingFailsAndTheThunkNamesAPassOnObject", 0, false},
    {"BlockCannotBeMadeWritable", ProtectCall(1), true},
    {"BlockCannotBeMadeExecutableAfterTheWrite", ProtectCall(2), true},
    {"ProtectionCannotBeRestoredAtFirstTry", ProtectCall(2) | ProtectCall(3), true},
};

// The address a thunk puts in place of the window handle.
std::uintptr_t ObjectNamedBy(const void* thunk) {
  // Must match the thunk's layout: the address starts 4 bytes in with 32-bit pointers and 2 bytes
  // in otherwise.
  constexpr std::size_t kImmediateOffset = sizeof(void*) == 4 ? 4 : 2;
  std::uintptr_t object = 0;
  // Copied byte by byte, because an address 2 bytes into the block is not aligned for a direct
  // read. The block must be readable at this point.
  std::memcpy(&object, static_cast<const unsigned char*>(thunk) + kImmediateOffset, sizeof object);
  return object;
}

class OrphanedThunkTest : public SubclassTest, public testing::WithParamInterface<RedirectFailureCase> {};

// The object fails to leave once with the real calls, then is destroyed while chosen protection
// changes fail. Afterwards the thunk is inspected before any message goes through it.
TEST_P(OrphanedThunkTest, PassesMessagesOnFromAnExecutableBlock) {
  const RedirectFailureCase& c = GetParam();
  auto hook = std::make_unique<RecordingHook>("hook", trace);
  ASSERT_TRUE(hook->Subclass(window.get(), FALSE));
  const void* thunk = reinterpret_cast<void*>(WindowProcOf(window.get()));
  // Kept as an integer, because it is compared after the object has been destroyed.
  const auto object = reinterpret_cast<std::uintptr_t>(static_cast<CSubclassWnd*>(hook.get()));
  ForeignProcedure foreign(window.get(), trace, /*swallowDetach=*/true);
  ASSERT_EQ(hook->Unsubclass(), nullptr);
  {
    // The scope brings the real calls back before the window is used and destroyed; only the
    // object's destruction meets the failures.
    ScopedPlatformCalls platform;
    FailProtectCalls(platform, c.failingProtectCalls);
    hook.reset();
  }

  EXPECT_EQ(ProtectionOf(thunk), static_cast<DWORD>(PAGE_EXECUTE_READ));
  // Reads the address only, without following it: in the first row it belongs to a new object, in
  // the others to the old one's storage.
  EXPECT_EQ(ObjectNamedBy(thunk) == object, c.objectKept);
  if (HasFailure()) {
    // The window would fault in the thunk: it must not be called.
    SetWindowLongPtrA(window.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    return;
  }
  window.Answer(kProbeMessage, 9);
  trace.clear();
  EXPECT_EQ(Probe(), 9);
  EXPECT_EQ(WhoSawProbe(), (Names{"foreign", "window"}));

  window.Destroy();
  EXPECT_FALSE(IsCommitted(thunk)) << "the window's last message releases the block";
}

INSTANTIATE_TEST_SUITE_P(Cases, OrphanedThunkTest, testing::ValuesIn(kRedirectFailures),
                         [](const testing::TestParamInfo<RedirectFailureCase>& info) { return info.param.name; });

// The thunk is the window's own procedure when its object's detach fails: a
// procedure above it swallows the request and steps aside. Each kind of
// storage, with the redirect failing in turn.
WNDPROC g_belowStepAside = nullptr;

// On a detach request it puts the thunk back as the window's own procedure and answers 0 without
// passing the request on. The object thus counts as unable to leave, although nothing stands above
// it any more. Other messages go straight through, and nothing is recorded here.
LRESULT CALLBACK StepsAsideOnDetach(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == DetachMessage) {
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_belowStepAside));
    return 0;
  }
  return CallWindowProcA(g_belowStepAside, window, message, wParam, lParam);
}

// Like the log pane inside its dialog: the hook is not the start of anything.
struct HookOwner {
  // The title comes first, so the hook's address lies inside the owner and is not the start of any
  // storage.
  explicit HookOwner(Trace& trace) : hook("hook", trace) {}
  std::string title = "owner";
  RecordingHook hook;
};

// Heap storage can outlive its object if it is not given back. A stack object's or a member's
// storage ends with what surrounds it, so a thunk must not go on naming it.
enum class Storage { kStack, kMember, kHeap };
enum class Outcome {
  kPassedOn,    // the thunk names a new object that passes messages on
  kObjectKept,  // the thunk still names the object's storage, kept
  kTakenOut,    // the window has its previous procedure back, the block is released
  kLeftBehind,  // a procedure above still calls the thunk: the block stays, never freed
};

struct LeaveFailureCase {
  const char* name;
  Storage storage;
  bool procedureAboveStays;  // a procedure above keeps calling the thunk
  unsigned failingProtectCalls;
  Outcome outcome;
};
void PrintTo(const LeaveFailureCase& c, std::ostream* os) { *os << c.name; }

// A redirect that works suits any storage. If it fails, a heap object's storage can be kept, while
// for the stack and member objects the thunk has to come off the window. With calls 2, 3 and 4
// failing, the heap object's block cannot be made executable again, so the thunk comes off there
// too. In the last row a procedure above still holds the thunk's address, so the block has to
// stay.
const LeaveFailureCase kLeaveFailures[] = {
    {"StackObjectRedirected", Storage::kStack, false, 0, Outcome::kPassedOn},
    {"StackObjectRedirectFails", Storage::kStack, false, ProtectCall(1), Outcome::kTakenOut},
    {"MemberObjectRedirectFails", Storage::kMember, false, ProtectCall(2), Outcome::kTakenOut},
    {"HeapObjectRedirectFails", Storage::kHeap, false, ProtectCall(1), Outcome::kObjectKept},
    {"HeapObjectBlockStaysWritable", Storage::kHeap, false, ProtectCall(2) | ProtectCall(3) | ProtectCall(4),
     Outcome::kTakenOut},
    {"StackObjectBelowAProcedureThatStays", Storage::kStack, true, ProtectCall(1), Outcome::kLeftBehind},
};

class LeaveFailureTest : public SubclassTest, public testing::WithParamInterface<LeaveFailureCase> {};

TEST_P(LeaveFailureTest, NothingCallsTheDestroyedObject) {
  const LeaveFailureCase& c = GetParam();
  const void* thunk = nullptr;
  std::uintptr_t object = 0;
  // Declared outside the block below, so that the procedure above the thunk is still there after
  // the object is gone.
  std::unique_ptr<ForeignProcedure> foreign;
  {
    // Declared before the objects in the switch, so the failing calls are still in place when
    // their destructors run.
    ScopedPlatformCalls platform;
    // GoogleTest's ASSERT macros return without a value, so this lambda must return void.
    const auto attachAndFailToLeave = [&](RecordingHook& hook) {
      ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
      thunk = reinterpret_cast<void*>(WindowProcOf(window.get()));
      object = reinterpret_cast<std::uintptr_t>(static_cast<CSubclassWnd*>(&hook));
      if (c.procedureAboveStays) {
        foreign = std::make_unique<ForeignProcedure>(window.get(), trace, /*swallowDetach=*/true);
      } else {
        // SetWindowLongPtrA returns the procedure it replaces, here the thunk, which becomes the
        // one to step aside for.
        g_belowStepAside = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StepsAsideOnDetach)));
      }
      // The destructor's detach request is the one that fails.
      FailProtectCalls(platform, c.failingProtectCalls);
    };
    // Each case has its own scope, and the object is destroyed as that scope ends, when its
    // storage goes too.
    switch (c.storage) {
      case Storage::kStack: {
        RecordingHook hook("hook", trace);
        attachAndFailToLeave(hook);
        break;
      }
      case Storage::kMember: {
        HookOwner owner(trace);
        attachAndFailToLeave(owner.hook);
        break;
      }
      case Storage::kHeap: {
        auto hook = std::make_unique<RecordingHook>("hook", trace);
        attachAndFailToLeave(*hook);
        break;
      }
    }
  }

  const bool takenOut = c.outcome == Outcome::kTakenOut;
  // Only a thunk that was taken off gives the window its original procedure back. Otherwise the
  // window still has the thunk itself or the foreign procedure above it.
  EXPECT_EQ(WindowProcOf(window.get()) == original, takenOut);
  EXPECT_EQ(IsCommitted(thunk), !takenOut);
  if (!takenOut) {
    EXPECT_EQ(ProtectionOf(thunk), static_cast<DWORD>(PAGE_EXECUTE_READ));
    // Only a redirected thunk names another address. In the kept and left-behind cases it still
    // names the old one.
    EXPECT_EQ(ObjectNamedBy(thunk) == object, c.outcome != Outcome::kPassedOn);
  }
  if (HasFailure() || c.outcome == Outcome::kLeftBehind) {
    // The window would call into destroyed storage: it must not.
    SetWindowLongPtrA(window.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    return;
  }
  window.Answer(kProbeMessage, 9);
  trace.clear();
  EXPECT_EQ(Probe(), 9);
  EXPECT_EQ(WhoSawProbe(), (Names{"window"}));
  window.Destroy();
  // Where the thunk was taken off, the block has been gone since then; in the other cases the
  // window's last message has just released it.
  EXPECT_FALSE(IsCommitted(thunk));
}

INSTANTIATE_TEST_SUITE_P(Cases, LeaveFailureTest, testing::ValuesIn(kLeaveFailures),
                         [](const testing::TestParamInfo<LeaveFailureCase>& info) { return info.param.name; });

// A hook that deletes its own object while a message is dispatched to it.
// Its storage comes from an arena that, once the object is gone, is filled
// with a pattern: any later write through the dead object shows there.
constexpr unsigned char kFreedPattern = 0xA5;
// Has its own number, so the nested message does not show up among those who saw the probe.
constexpr UINT kInnerMessage = kProbeMessage + 1;

struct SelfDeletionCase {
  const char* name;
  bool deletesInNestedDispatch;  // the probe's hook sends another message, whose hook deletes
  bool reportsHandled;
  Names whoSeesProbe;
};
void PrintTo(const SelfDeletionCase& c, std::ostream* os) { *os << c.name; }

class SelfDeletingHook : public CSubclassWnd {
 public:
  // Copies the case but refers to the trace, so entries made before the deletion outlive the
  // object.
  SelfDeletingHook(Trace& trace, const SelfDeletionCase& c) : m_trace(trace), m_case(c) {}
  static void* operator new(std::size_t size);
  static void operator delete(void* storage, std::size_t size) noexcept;

 protected:
  BOOL WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    // Detaching is the base class's work. An override that answered FALSE here would let the
    // request go by, and the object could not leave.
    if (message == DetachMessage) return CSubclassWnd::WindowProc(message, wParam, lParam, result);
    if (message != kProbeMessage && message != kInnerMessage) return FALSE;
    // Everything the hook needs after the deletion is copied out first.
    Trace& trace = m_trace;
    // A copy, because m_case is destroyed with the object. The trace reference above is bound to
    // the test's own trace, not to the member, so it stays valid too.
    const SelfDeletionCase c = m_case;
    const HWND window = AttachedWindow();
    trace.push_back({"hook", message, wParam, lParam});
    if (message == kProbeMessage && c.deletesInNestedDispatch) {
      // The same object is entered a second time and deleted there. This outer call then goes on
      // with its local copies only.
      SendMessageA(window, kInnerMessage, 0, 0);
    } else {
      delete this;
    }
    result = 1;
    return c.reportsHandled ? TRUE : FALSE;
  }

 private:
  Trace& m_trace;
  SelfDeletionCase m_case;
};

// Exactly one object's size, and aligned for any type. There is room for one hook at a time.
alignas(std::max_align_t) unsigned char g_selfDeletingArena[sizeof(SelfDeletingHook)];

void* SelfDeletingHook::operator new(std::size_t size) {
  EXPECT_EQ(size, sizeof g_selfDeletingArena);
  return g_selfDeletingArena;
}

// Runs after the destructors, so their own last writes are covered by the pattern and only later
// ones can disturb it.
void SelfDeletingHook::operator delete(void* storage, std::size_t size) noexcept {
  std::memset(storage, kFreedPattern, size);
}

// Fails on a single changed byte, and also if the object was never deleted, since the arena would
// then not hold the pattern.
bool ArenaStillFreed() {
  return std::all_of(std::begin(g_selfDeletingArena), std::end(g_selfDeletingArena),
                     [](unsigned char byte) { return byte == kFreedPattern; });
}

// The unhandled row asks the most of the dispatch: it must still reach the procedure below when
// the object that knew it is already gone.
const SelfDeletionCase kSelfDeletions[] = {
    {"HandledMessage", false, true, {"hook"}},
    {"UnhandledMessageGoesToTheProcedureBelow", false, false, {"hook", "window"}},
    {"InNestedDispatch", true, true, {"hook"}},
};

class SelfDeletionTest : public SubclassTest, public testing::WithParamInterface<SelfDeletionCase> {};

TEST_P(SelfDeletionTest, NothingTouchesTheObjectAfterItsHookDeletedIt) {
  const SelfDeletionCase& c = GetParam();
  // A bare pointer, because the hook deletes itself during the probe; an owning pointer would
  // delete it again.
  auto* hook = new SelfDeletingHook(trace, c);
  ASSERT_TRUE(hook->Subclass(window.get(), FALSE));

  Probe();

  EXPECT_TRUE(ArenaStillFreed()) << "the dispatch wrote to the deleted object";
  EXPECT_EQ(WhoSawProbe(), c.whoSeesProbe);
  EXPECT_EQ(WindowProcOf(window.get()), original);
  trace.clear();
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"window"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfDeletionTest, testing::ValuesIn(kSelfDeletions),
                         [](const testing::TestParamInfo<SelfDeletionCase>& info) { return info.param.name; });

// B above an object left behind by O, above A: the leftover takes part in
// the detach protocol like any object, so that A's leaving bridges the chain
// to it and not past it, and the window's last message still reaches it.
TEST_F(SubclassTest, ALeftoverThunkInTheMiddleOfAChainStaysInIt) {
  RecordingHook lower("A", trace);
  ASSERT_TRUE(lower.Subclass(window.get(), FALSE));
  auto middle = std::make_unique<RecordingHook>("O", trace);
  ASSERT_TRUE(middle->Subclass(window.get(), FALSE));
  const void* leftover = reinterpret_cast<void*>(WindowProcOf(window.get()));
  auto foreign = std::make_unique<ForeignProcedure>(window.get(), trace, /*swallowDetach=*/true);
  ASSERT_EQ(middle->Unsubclass(), nullptr);
  middle.reset();
  // With the swallowing procedure gone, the leftover thunk is the window's own procedure again, so
  // that B can be attached directly above it.
  foreign.reset();
  ASSERT_EQ(reinterpret_cast<void*>(WindowProcOf(window.get())), leftover);
  RecordingHook upper("B", trace);
  ASSERT_TRUE(upper.Subclass(window.get(), FALSE));
  const WNDPROC upperThunk = WindowProcOf(window.get());
  trace.clear();

  // The request passes through B and the leftover to A, and A's link must go to the leftover. If B
  // were bridged past it, the window's last message would not reach the leftover, and its block
  // would stay.
  EXPECT_EQ(lower.Unsubclass(), window.get());

  // The leftover forwarded the request naming itself, so A bridged it, not B.
  ASSERT_EQ(WhoSaw(trace, DetachMessage), (Names{"B", "A"}));
  // A's entry is the last, and wParam names whoever forwarded the request to it. The leftover
  // records nothing, so this is the only trace of it here.
  EXPECT_EQ(trace.back().wParam, static_cast<WPARAM>(ObjectNamedBy(leftover)));
  EXPECT_NE(trace.back().wParam, reinterpret_cast<WPARAM>(static_cast<CSubclassWnd*>(&upper)));
  EXPECT_EQ(WindowProcOf(window.get()), upperThunk);
  trace.clear();
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"B", "window"}));

  window.Destroy();
  EXPECT_EQ(WhoSaw(trace, WM_NCDESTROY), (Names{"B", "window"}));
  EXPECT_EQ(upper.finalMessages, 1);
  EXPECT_FALSE(IsCommitted(leftover)) << "the window's last message releases the leftover's block";
}

// The probe's action sends a second message to the same window before it returns. Each dispatch
// must set the current message and afterwards put back the one before it: the inner number inside,
// the probe's number again after it, and null once both are done.
TEST_F(SubclassTest, CurrentMessageFollowsNestedDispatch) {
  RecordingHook hook("hook", trace);
  constexpr UINT kInner = kProbeMessage + 1;
  // Zero is neither message's number, so an action that did not run would fail the checks.
  UINT seenInInner = 0, seenInOuterAfterInner = 0;
  hook.OnMessage(kInner, [&] { seenInInner = hook.Current()->message; });
  hook.OnMessage(kProbeMessage, [&] {
    SendMessageA(window.get(), kInner, 0, 0);
    seenInOuterAfterInner = hook.Current()->message;
  });
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));

  Probe();
  EXPECT_EQ(seenInInner, kInner);
  EXPECT_EQ(seenInOuterAfterInner, kProbeMessage);
  EXPECT_EQ(hook.Current(), nullptr);
}

struct ReflectedCase {
  const char* name;
  bool handles;
  BOOL expectedHandled;
  Names whoSeesReflectMessage;
};
void PrintTo(const ReflectedCase& c, std::ostream* os) { *os << c.name; }

const ReflectedCase kReflectedCases[] = {
    {"Handled", true, TRUE, {"hook"}},
    {"NotHandledGoesOnAsReflectMessage", false, FALSE, {"hook", "window"}},
};

class ReflectedDispatchTest : public SubclassTest, public testing::WithParamInterface<ReflectedCase> {};

// ReflectMessage is only the envelope: lParam points to a record with the real message, and the
// hook is called with the record's values. Whether the hook handled it goes back to the sender in
// the record itself.
TEST_P(ReflectedDispatchTest, HookSeesTheRecordsMessage) {
  const ReflectedCase& c = GetParam();
  constexpr UINT kReflected = WM_CTLCOLOREDIT + ReflectedMessageOffset;
  RecordingHook hook("hook", trace);
  if (c.handles) hook.Handle(kReflected, 0x77);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  // May live on the stack, because SendMessageA returns only when the message has been dealt with.
  ReflectedMessage record{kReflected, 11, 22, FALSE};

  SendMessageA(window.get(), ReflectMessage, 0, reinterpret_cast<LPARAM>(&record));

  ASSERT_EQ(WhoSaw(trace, kReflected), (Names{"hook"}));
  const auto atHook = std::find_if(trace.begin(), trace.end(), [](const Seen& s) { return s.message == kReflected; });
  EXPECT_EQ(atHook->wParam, 11u);
  EXPECT_EQ(atHook->lParam, 22);
  EXPECT_EQ(record.handled, c.expectedHandled);
  // The dispatch must leave the record's message as it was, since a procedure further down may
  // read the same record.
  EXPECT_EQ(record.message, kReflected);
  const Names sawReflect = WhoSaw(trace, ReflectMessage);
  // A handled record stops at the hook. An unhandled one goes on in its envelope, under the number
  // ReflectMessage and not the reflected one.
  EXPECT_EQ(sawReflect, c.handles ? Names{} : Names{"window"});
  if (!c.handles) {
    EXPECT_EQ(trace.back().lParam, reinterpret_cast<LPARAM>(&record));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReflectedDispatchTest, testing::ValuesIn(kReflectedCases),
                         [](const testing::TestParamInfo<ReflectedCase>& info) { return info.param.name; });

// The guarded calls: a thunk block that cannot be obtained or protected.
std::vector<DWORD> g_protections;
// Zero is not a page protection, so with it no request is refused.
DWORD g_refusedProtection = 0;

struct BlockFailureCase {
  const char* name;
  bool allocationFails;
  DWORD refusedProtection;
};
void PrintTo(const BlockFailureCase& c, std::ostream* os) { *os << c.name; }

// One row for each step the block goes through: obtained, made writable, made executable. A
// failure at any of them must leave the window as it was.
const BlockFailureCase kBlockFailures[] = {
    {"BlockCannotBeObtained", true, 0},
    {"BlockCannotBeMadeWritable", false, PAGE_READWRITE},
    {"BlockCannotBeMadeExecutable", false, PAGE_EXECUTE_READ},
};

class ThunkBlockFailureTest : public SubclassTest, public testing::WithParamInterface<BlockFailureCase> {};

TEST_P(ThunkBlockFailureTest, SubclassFailsAndTheWindowKeepsItsProcedure) {
  const BlockFailureCase& c = GetParam();
  // The calls are replaced before the hook is constructed, so the failure is met whether the block
  // is taken on construction or on attaching.
  ScopedPlatformCalls platform;
  if (c.allocationFails) platform.calls().virtualAlloc = [](LPVOID, SIZE_T, DWORD, DWORD) -> LPVOID { return nullptr; };
  g_refusedProtection = c.refusedProtection;
  platform.calls().virtualProtect = [](LPVOID address, SIZE_T size, DWORD protection, PDWORD old) -> BOOL {
    if (protection == g_refusedProtection) return FALSE;
    return RealLogPlatform().virtualProtect(address, size, protection, old);
  };
  RecordingHook hook("hook", trace);

  EXPECT_FALSE(hook.Subclass(window.get(), FALSE));
  EXPECT_EQ(hook.AttachedWindow(), nullptr);
  EXPECT_EQ(WindowProcOf(window.get()), original);
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"window"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThunkBlockFailureTest, testing::ValuesIn(kBlockFailures),
                         [](const testing::TestParamInfo<BlockFailureCase>& info) { return info.param.name; });

// Every protection asked for is recorded, for the allocation and for each change, over two
// attachments of the same object.
TEST_F(SubclassTest, ThunkBlockIsNeverWritableAndExecutableAtOnce) {
  ScopedPlatformCalls platform;
  g_protections.clear();
  platform.calls().virtualAlloc = [](LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
    g_protections.push_back(protection);
    return RealLogPlatform().virtualAlloc(address, size, type, protection);
  };
  platform.calls().virtualProtect = [](LPVOID address, SIZE_T size, DWORD protection, PDWORD old) {
    g_protections.push_back(protection);
    return RealLogPlatform().virtualProtect(address, size, protection, old);
  };
  RecordingHook hook("hook", trace);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  ASSERT_EQ(hook.Unsubclass(), window.get());
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));

  // The block starts read-only. Each attachment makes it writable and then executable, and
  // detaching changes nothing, so two attachments give 1 + 2 + 2 = 5 entries. The single read-only
  // entry also shows that the second attachment uses the same block again.
  const std::vector<DWORD> expected{PAGE_READONLY, PAGE_READWRITE, PAGE_EXECUTE_READ, PAGE_READWRITE,
                                    PAGE_EXECUTE_READ};
  EXPECT_EQ(g_protections, expected);
}

}  // namespace
}  // namespace vexa
