// The subclassing kit on real windows: attaching, the chain of objects, the
// detach protocol, the window's last message, and its thunk block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "log/MessageReflector.h"
#include "log/SubclassWnd.h"
#include "tests/log/LogTestSupport.h"

namespace vexa {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// Common ground for the tests below: a real window whose messages are recorded in a trace, and the
// procedure it had before anything was attached. Hooks that a test declares locally are destroyed
// before these members, so they still find a living window to leave.
class SubclassTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window.get(), nullptr);
    // Read before any hook attaches, so that a later comparison shows whether a detach, or a
    // failed attach, left the window with the procedure it started with.
    original = WindowProcOf(window.get());
  }
  // SendMessageA returns only after the whole chain has run, so the trace is complete at once and
  // the result is the answer of whoever ended the chain.
  LRESULT Probe(WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(window.get(), kProbeMessage, wParam, lParam);
  }
  Names WhoSawProbe() const { return WhoSaw(trace, kProbeMessage); }

  // Declared before the window, which records into it: members are destroyed in reverse order, so
  // messages sent while the window goes still find the trace alive.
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
  EXPECT_EQ(ProtectionOf(reinterpret_cast<void*>(thunk)), static_cast<DWORD>(PAGE_EXECUTE_READ));

  Probe(5, 6);
  EXPECT_EQ(WhoSawProbe(), (Names{"hook", "window"}));
  // The last entry is the window's, as it sees the probe after the hook; 5 and 6 there mean the
  // hook passed both parameters on unchanged.
  EXPECT_EQ(trace.back().wParam, 5u);
  EXPECT_EQ(trace.back().lParam, 6);
}

// An object serves one window at a time. A second attach is refused for another window and for the
// same one, and the refusal leaves both windows and the existing attachment as they were.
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
  // Had the second attach to the same window taken effect, the hook would stand in this list
  // twice.
  EXPECT_EQ(WhoSawProbe(), (Names{"hook", "window"}));
}

TEST_F(SubclassTest, RefusesWhatIsNotAWindow) {
  Trace goneTrace;
  TestWindow gone(goneTrace);
  const HWND destroyed = gone.get();
  gone.Destroy();
  RecordingHook hook("hook", trace);
  // Three kinds of bad handle: null, a number that was not obtained from any window, and the
  // handle of a window that existed but has been destroyed.
  for (HWND notAWindow : {HWND{nullptr}, reinterpret_cast<HWND>(0x1234), destroyed}) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(notAWindow));
    EXPECT_FALSE(hook.Subclass(notAWindow, TRUE));
    EXPECT_EQ(hook.AttachedWindow(), nullptr);
  }
  // The refused attempts must leave the object unattached and usable, so the same hook now
  // attaches to a real window.
  EXPECT_TRUE(hook.Subclass(window.get(), FALSE));
}

// One probe sent through a hook that either answers it or lets it pass, with the result the sender
// gets and the names that see the message, in order.
struct HookCase {
  const char* name;
  bool handles;
  LRESULT expectedResult;
  Names whoSees;
};
// GoogleTest finds this overload through the argument's namespace and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

const HookCase kHookCases[] = {
    {"HandledKeepsItFromTheWindow", true, 42, {"hook"}},
    {"PassedGoesOnUnchanged", false, 7, {"hook", "window"}},
};

// Takes its parameter through WithParamInterface because SubclassTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class SubclassHookTest : public SubclassTest, public testing::WithParamInterface<HookCase> {};

TEST_P(SubclassHookTest, AnswersOrPassesOn) {
  const HookCase& c = GetParam();
  RecordingHook hook("hook", trace);
  if (c.handles) hook.Handle(kProbeMessage, 42);
  // The window would answer 7 in both cases, so a result of 42 can come only from the hook and 7
  // only from a message that went through to the window.
  window.Answer(kProbeMessage, 7);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));

  EXPECT_EQ(Probe(11, 22), c.expectedResult);
  EXPECT_EQ(WhoSawProbe(), c.whoSees);
  for (const Seen& seen : trace) {
    // The trace holds other messages the window received as well, and their parameters are their
    // own.
    if (seen.message != kProbeMessage) continue;
    EXPECT_EQ(seen.wParam, 11u) << seen.who;
    EXPECT_EQ(seen.lParam, 22) << seen.who;
  }
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, SubclassHookTest, testing::ValuesIn(kHookCases),
                         [](const testing::TestParamInfo<HookCase>& info) { return info.param.name; });

// A installed first, B above it.
class TwoObjectsTest : public SubclassTest {
 protected:
  void SetUp() override {
    SubclassTest::SetUp();
    ASSERT_TRUE(lower.Subclass(window.get(), FALSE));
    // Must be read between the two attaches: once the upper object is installed, the window
    // reports only the upper thunk.
    lowerThunk = WindowProcOf(window.get());
    ASSERT_TRUE(upper.Subclass(window.get(), FALSE));
    upperThunk = WindowProcOf(window.get());
  }
  // Members of the derived fixture go before those of the base, the upper hook first, so both
  // leave while the window and its trace still exist.
  RecordingHook lower{"A", trace};
  RecordingHook upper{"B", trace};
  WNDPROC lowerThunk = nullptr;
  WNDPROC upperThunk = nullptr;
};

TEST_F(TwoObjectsTest, MessagesPassFromUpperToLowerToWindow) {
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"B", "A", "window"}));
}

// The window's procedure is the upper thunk, so the lower object cannot leave by resetting the
// window. It sends a request through the chain, and the object directly above it must take over
// the procedure the lower one was forwarding to.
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
  // Two sightings, none by the window: B forwards the request because it names another object, and
  // A, named in lParam, answers it without passing it on.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].who, "B");
  EXPECT_EQ(requests[0].wParam, 0u);
  EXPECT_EQ(requests[1].who, "A");
  // The message carries addresses of the CSubclassWnd base, so the hooks are converted to that
  // type before their addresses are compared as numbers.
  EXPECT_EQ(requests[1].wParam, reinterpret_cast<WPARAM>(static_cast<CSubclassWnd*>(&upper)));
  EXPECT_EQ(requests[1].lParam, reinterpret_cast<LPARAM>(static_cast<CSubclassWnd*>(&lower)));

  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"B", "window"}));

  EXPECT_EQ(upper.Unsubclass(), window.get());
  // Shows that the bridge holds: with A gone, B's next procedure is the window's own, and that is
  // what B puts back when it leaves.
  EXPECT_EQ(WindowProcOf(window.get()), original);
}

TEST_F(TwoObjectsTest, DetachingTheUpperRestoresTheLowersThunk) {
  EXPECT_EQ(upper.Unsubclass(), window.get());

  EXPECT_EQ(upper.AttachedWindow(), nullptr);
  EXPECT_EQ(WindowProcOf(window.get()), lowerThunk);
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"A", "window"}));
}

// The place in the chain follows the time of attaching. A was below B, left, and attached anew, so
// it now sees messages before B.
TEST_F(TwoObjectsTest, ADetachedObjectCanAttachAgainOnTop) {
  ASSERT_EQ(lower.Unsubclass(), window.get());
  ASSERT_TRUE(lower.Subclass(window.get(), FALSE));
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"A", "B", "window"}));
}

// No object recognises itself in lParam, so the request runs through B and A down to the window,
// whose zero answer tells the sender that nothing was detached. Both attachments stay.
TEST_F(TwoObjectsTest, ARequestForAnObjectNotInTheChainComesBackZero) {
  RecordingHook stranger("C", trace);
  EXPECT_EQ(SendMessageA(window.get(), DetachMessage, 0, reinterpret_cast<LPARAM>(static_cast<CSubclassWnd*>(&stranger))),
            0);
  EXPECT_EQ(WhoSaw(trace, DetachMessage), (Names{"B", "A", "window"}));
  EXPECT_EQ(lower.AttachedWindow(), window.get());
  EXPECT_EQ(upper.AttachedWindow(), window.get());
}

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
    if (seen.message == WM_NCDESTROY || seen.who.find(":final") != std::string::npos) order.push_back(seen.who);
  }
  // B calls A, and A calls the window's procedure; the calls then return in the opposite order, so
  // A ends before B.
  EXPECT_EQ(order, (Names{"B", "A", "window", "A:final", "B:final"}));
}

TEST_F(SubclassTest, LastMessageReachesHookThenWindowThenEndsTheObjectOnce) {
  RecordingHook hook("hook", trace);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  // Taken while the window lives, since a destroyed window can no longer be asked for its
  // procedure.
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

// The foreign procedure passes the detach request down to the hook. The hook then sets the window
// back to the procedure it had itself replaced, which takes the foreign one out of the chain too.
TEST_F(SubclassTest, AForeignProcedureAboveIsDroppedWhenTheObjectLeaves) {
  RecordingHook hook("hook", trace);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  ForeignProcedure foreign(window.get(), trace);
  Probe();
  ASSERT_EQ(WhoSawProbe(), (Names{"foreign", "hook", "window"}));

  EXPECT_EQ(hook.Unsubclass(), window.get());
  EXPECT_EQ(WindowProcOf(window.get()), original);
  // Removes the entries of the first probe, which would otherwise be counted with those of the
  // second.
  trace.clear();
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"window"}));
}

// The inner scope ends with the hook still attached, so it is the destructor that must detach it.
TEST_F(SubclassTest, DestroyingAnAttachedObjectGivesTheWindowBackItsProcedure) {
  {
    RecordingHook hook("hook", trace);
    ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  }
  EXPECT_EQ(WindowProcOf(window.get()), original);
  Probe();
  EXPECT_EQ(WhoSawProbe(), (Names{"window"}));
}

// Detach fails while the window lives: the block stays, and passes messages on.
TEST_F(SubclassTest, AnObjectThatCannotLeaveLeavesAWorkingThunkBehind) {
  // Held by pointer so that the object can be destroyed in mid-test, while the foreign procedure
  // declared after it still stands above the thunk.
  auto hook = std::make_unique<RecordingHook>("hook", trace);
  ASSERT_TRUE(hook->Subclass(window.get(), FALSE));
  const void* thunk = reinterpret_cast<void*>(WindowProcOf(window.get()));
  ForeignProcedure foreign(window.get(), trace, /*swallowDetach=*/true);

  // The foreign procedure keeps the request to itself, so it never reaches the hook; the null
  // result reports this and the object remains attached.
  EXPECT_EQ(hook->Unsubclass(), nullptr);
  EXPECT_EQ(hook->AttachedWindow(), window.get());
  hook.reset();

  EXPECT_TRUE(IsCommitted(thunk));
  window.Answer(kProbeMessage, 9);
  trace.clear();
  EXPECT_EQ(Probe(), 9);
  // The foreign procedure still calls the old thunk, which must lead on to the window without the
  // destroyed hook: the answer 9 arrives and "hook" is not in the list.
  EXPECT_EQ(WhoSawProbe(), (Names{"foreign", "window"}));

  // With the object gone, nothing else is left to free the block, so this message has to do it.
  window.Destroy();
  EXPECT_FALSE(IsCommitted(thunk)) << "the window's last message releases the block";
}

// Detach fails while the window lives, and each protection change that
// redirecting the thunk needs fails in turn: the thunk still passes messages
// on from an executable block, either through a record of its own or through
// what was the object, kept for the window until its last message.
int g_protectCalls = 0;
// Compared with the counter after it is incremented: 1 fails the first call, 2 the second, and 0
// matches none. Both numbers are globals because the replacement function captures nothing.
int g_failingProtectCall = 0;

struct RedirectFailureCase {
  const char* name;
  int failingProtectCall;  // counted from the object's destruction; 0: none fails
  bool objectKept;         // the thunk still names the object's address
};
void PrintTo(const RedirectFailureCase& c, std::ostream* os) { *os << c.name; }

// Redirecting takes two changes, to writable and back to executable. If the first is refused, the
// thunk cannot be rewritten. If the second is refused, the block is already writable, and a later
// call, which goes through, has to make it executable again.
const RedirectFailureCase kRedirectFailures[] = {
    {"NothingFailsAndTheThunkNamesItsOwnRecord", 0, false},
    {"BlockCannotBeMadeWritable", 1, true},
    {"BlockCannotBeMadeExecutableAfterTheWrite", 2, true},
};

// The address a thunk puts in place of the window handle.
std::uintptr_t ObjectNamedBy(const void* thunk) {
  // The address lies inside the thunk's instruction bytes, at offset 4 in a 32-bit build and 2 in
  // a 64-bit one. It is copied with memcpy because such a place need not be aligned for a pointer.
  constexpr std::size_t kImmediateOffset = sizeof(void*) == 4 ? 4 : 2;
  std::uintptr_t object = 0;
  std::memcpy(&object, static_cast<const unsigned char*>(thunk) + kImmediateOffset, sizeof object);
  return object;
}

class OrphanedThunkTest : public SubclassTest, public testing::WithParamInterface<RedirectFailureCase> {};

TEST_P(OrphanedThunkTest, PassesMessagesOnFromAnExecutableBlock) {
  const RedirectFailureCase& c = GetParam();
  auto hook = std::make_unique<RecordingHook>("hook", trace);
  ASSERT_TRUE(hook->Subclass(window.get(), FALSE));
  const void* thunk = reinterpret_cast<void*>(WindowProcOf(window.get()));
  // Kept as a number because the object is destroyed before the comparison; it is compared and not
  // followed.
  const auto object = reinterpret_cast<std::uintptr_t>(static_cast<CSubclassWnd*>(hook.get()));
  ForeignProcedure foreign(window.get(), trace, /*swallowDetach=*/true);
  // Made before the protection calls are replaced and counted, so the numbers in the table refer
  // to the destructor's calls alone.
  ASSERT_EQ(hook->Unsubclass(), nullptr);
  {
    ScopedPlatformCalls platform;
    g_protectCalls = 0;
    g_failingProtectCall = c.failingProtectCall;
    platform.calls().virtualProtect = [](LPVOID address, SIZE_T size, DWORD protection, PDWORD old) -> BOOL {
      if (++g_protectCalls == g_failingProtectCall) return FALSE;
      return RealLogPlatform().virtualProtect(address, size, protection, old);
    };
    hook.reset();
  }

  EXPECT_EQ(ProtectionOf(thunk), static_cast<DWORD>(PAGE_EXECUTE_READ));
  // Equal addresses mean the thunk was left as it was and depends on the object's memory being
  // kept; different ones mean it was redirected to a record of its own.
  EXPECT_EQ(ObjectNamedBy(thunk) == object, c.objectKept);
  window.Answer(kProbeMessage, 9);
  trace.clear();
  EXPECT_EQ(Probe(), 9);
  EXPECT_EQ(WhoSawProbe(), (Names{"foreign", "window"}));

  window.Destroy();
  EXPECT_FALSE(IsCommitted(thunk)) << "the window's last message releases the block";
}

INSTANTIATE_TEST_SUITE_P(Cases, OrphanedThunkTest, testing::ValuesIn(kRedirectFailures),
                         [](const testing::TestParamInfo<RedirectFailureCase>& info) { return info.param.name; });

// The inner message re-enters the same hook while the outer one is still being handled. Current
// must name the inner message during that call, the outer one again after it returns, and nothing
// once both are done.
TEST_F(SubclassTest, CurrentMessageFollowsNestedDispatch) {
  RecordingHook hook("hook", trace);
  constexpr UINT kInner = kProbeMessage + 1;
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

// A reflected message arrives wrapped in a record. The case says whether the hook answers it and
// what the record's handled flag must then be.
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

TEST_P(ReflectedDispatchTest, HookSeesTheRecordsMessage) {
  const ReflectedCase& c = GetParam();
  constexpr UINT kReflected = WM_CTLCOLOREDIT + ReflectedMessageOffset;
  RecordingHook hook("hook", trace);
  if (c.handles) hook.Handle(kReflected, 0x77);
  ASSERT_TRUE(hook.Subclass(window.get(), FALSE));
  // Starts as not handled, so TRUE afterwards can only have been set by the dispatch. A local
  // record is enough because SendMessageA returns after the handling is over.
  ReflectedMessage record{kReflected, 11, 22, FALSE};

  SendMessageA(window.get(), ReflectMessage, 0, reinterpret_cast<LPARAM>(&record));

  // The hook is shown the message named in the record, with the record's 11 and 22, and not the
  // wrapping message; the window does not see the unwrapped one.
  ASSERT_EQ(WhoSaw(trace, kReflected), (Names{"hook"}));
  const auto atHook = std::find_if(trace.begin(), trace.end(), [](const Seen& s) { return s.message == kReflected; });
  EXPECT_EQ(atHook->wParam, 11u);
  EXPECT_EQ(atHook->lParam, 22);
  EXPECT_EQ(record.handled, c.expectedHandled);
  EXPECT_EQ(record.message, kReflected);
  const Names sawReflect = WhoSaw(trace, ReflectMessage);
  // A handled record stops at the hook. One that is not handled goes on to the window still
  // wrapped, with the same record address in lParam.
  EXPECT_EQ(sawReflect, c.handles ? Names{} : Names{"window"});
  if (!c.handles) {
    EXPECT_EQ(trace.back().lParam, reinterpret_cast<LPARAM>(&record));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReflectedDispatchTest, testing::ValuesIn(kReflectedCases),
                         [](const testing::TestParamInfo<ReflectedCase>& info) { return info.param.name; });

// The guarded calls: a thunk block that cannot be obtained or protected.
std::vector<DWORD> g_protections;
// The protection value whose requests are refused. No page protection is 0, so 0 refuses nothing,
// as in the case where the allocation fails instead.
DWORD g_refusedProtection = 0;

// One way for preparing the thunk block to fail: no memory at all, or a refusal of one of the two
// protections it needs in turn.
struct BlockFailureCase {
  const char* name;
  bool allocationFails;
  DWORD refusedProtection;
};
void PrintTo(const BlockFailureCase& c, std::ostream* os) { *os << c.name; }

const BlockFailureCase kBlockFailures[] = {
    {"BlockCannotBeObtained", true, 0},
    {"BlockCannotBeMadeWritable", false, PAGE_READWRITE},
    {"BlockCannotBeMadeExecutable", false, PAGE_EXECUTE_READ},
};

class ThunkBlockFailureTest : public SubclassTest, public testing::WithParamInterface<BlockFailureCase> {};

// Whichever step fails, attaching must report it and leave no trace: the object holds no window,
// and the window keeps its procedure and receives messages directly.
TEST_P(ThunkBlockFailureTest, SubclassFailsAndTheWindowKeepsItsProcedure) {
  const BlockFailureCase& c = GetParam();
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

TEST_F(SubclassTest, ThunkBlockIsNeverWritableAndExecutableAtOnce) {
  ScopedPlatformCalls platform;
  // The list is a global that outlives a test, so entries from an earlier run are dropped first.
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

  // The allocation asks for read-only, then each attach makes the block writable and afterwards
  // executable. The detach between them changes nothing, and the second attach adds no allocation
  // entry, so the block is used again. No entry allows writing and executing together.
  const std::vector<DWORD> expected{PAGE_READONLY, PAGE_READWRITE, PAGE_EXECUTE_READ, PAGE_READWRITE,
                                    PAGE_EXECUTE_READ};
  EXPECT_EQ(g_protections, expected);
}

}  // namespace
}  // namespace vexa
