// Message reflection on a real parent with real children: which messages go
// back to which child, and what the parent then answers.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "subclassing/MessageReflector.h"
#include "subclassing/SubclassWnd.h"
#include "tests/subclassing/LogTestSupport.h"

namespace vexa {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// Attaches an object to a child of a real parent window, sends messages to the parent, and checks
// what reaches the child's object, what reaches the parent's own procedure and which answer the
// sender gets. The windows and hooks share one trace, so a message that should not arrive shows as
// a missing entry. A reflector exists on the parent only after an object is attached to a child
// with TRUE, so that step comes before the parent is queried or sent a message. The table test
// builds its messages from live window handles; the single tests cover the reflector's sharing,
// lifetime, failed start and detaching.
constexpr int kChildId = 101;
constexpr int kPlainChildId = 102;
// Nonzero, so that the 0 a default procedure often returns cannot pass for the parent's answer.
constexpr LRESULT kParentAnswer = 0x55;

class ReflectorTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The parent's procedure is read before
  // anything is attached, as the baseline for later comparisons.
  void SetUp() override {
    ASSERT_NE(parent.get(), nullptr);
    ASSERT_NE(child.get(), nullptr);
    parentOriginal = WindowProcOf(parent.get());
  }
  // A reflector answers the query with its own address. Without one the query falls through to the
  // default procedure, whose 0 becomes a null pointer.
  CMessageReflector* ReflectorOfParent() {
    return reinterpret_cast<CMessageReflector*>(SendMessageA(parent.get(), QueryReflectorMessage, 0, 0));
  }

  // Declared first and so destroyed last: the windows and the hook still refer to it while they
  // are being destroyed.
  Trace trace;
  TestWindow parent{trace};
  // Needs the parent's handle, so the parent must be declared above it.
  TestWindow child{trace, parent.get(), kChildId};
  TestWindow plainChild{trace, parent.get(), kPlainChildId};
  // Destroyed before the windows, so its destructor still finds the child window alive.
  RecordingHook childHook{"child", trace};
  WNDPROC parentOriginal = nullptr;
};

TEST_F(ReflectorTest, OneReflectorServesEveryChildOfAParent) {
  ASSERT_TRUE(childHook.Subclass(child.get(), TRUE));
  CMessageReflector* const first = ReflectorOfParent();
  ASSERT_NE(first, nullptr);
  // Read after the first attachment, when the reflector's thunk is already in place.
  const WNDPROC parentProcedure = WindowProcOf(parent.get());
  EXPECT_NE(parentProcedure, parentOriginal);

  RecordingHook secondHook("second", trace);
  ASSERT_TRUE(secondHook.Subclass(plainChild.get(), TRUE));
  EXPECT_EQ(ReflectorOfParent(), first);
  EXPECT_EQ(WindowProcOf(parent.get()), parentProcedure) << "no second reflector on the parent";
}

// Covers two ways to get no reflector: a child attached with FALSE, and a window that has no
// parent to put one on.
TEST_F(ReflectorTest, NoReflectorWithoutTheRequestOrWithoutAParent) {
  ASSERT_TRUE(childHook.Subclass(child.get(), FALSE));
  EXPECT_EQ(ReflectorOfParent(), nullptr);
  EXPECT_EQ(WindowProcOf(parent.get()), parentOriginal);

  RecordingHook topLevelHook("top", trace);
  ASSERT_TRUE(topLevelHook.Subclass(parent.get(), TRUE));
  EXPECT_EQ(ReflectorOfParent(), nullptr);
}

// The thunk's address is kept as a plain pointer, because the window can no longer be asked for it
// once destroyed. Destroying the parent destroys its child too, so the child's object also gets
// its last message.
TEST_F(ReflectorTest, ReflectorGoesWithItsParentsLastMessage) {
  ASSERT_TRUE(childHook.Subclass(child.get(), TRUE));
  const void* reflectorThunk = reinterpret_cast<void*>(WindowProcOf(parent.get()));
  ASSERT_TRUE(IsCommitted(reflectorThunk));

  parent.Destroy();
  EXPECT_FALSE(IsCommitted(reflectorThunk));
  EXPECT_EQ(childHook.AttachedWindow(), nullptr);
  EXPECT_EQ(childHook.finalMessages, 1);
}

// A reflector whose own subclassing fails has no owner: it goes at once.
LPVOID g_refusedBlock = nullptr;

TEST_F(ReflectorTest, AReflectorThatCannotAttachIsDeletedAtOnce) {
  ScopedPlatformCalls platform;
  // A block left from an earlier run would otherwise satisfy the check that a reflector was
  // constructed.
  g_refusedBlock = nullptr;
  platform.calls().virtualAlloc = [](LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
    const LPVOID block = RealLogPlatform().virtualAlloc(address, size, type, protection);
    // Each allocation overwrites the last, so the block refused below is the newest one.
    g_refusedBlock = block;
    return block;
  };
  platform.calls().virtualProtect = [](LPVOID address, SIZE_T size, DWORD protection, PDWORD old) -> BOOL {
    // Compares the address and not the protection, so that the child's own thunk can still be
    // written and made executable.
    if (address == g_refusedBlock) return FALSE;
    return RealLogPlatform().virtualProtect(address, size, protection, old);
  };

  // The child's attachment succeeds although the reflector's fails: the one does not depend on the
  // other.
  ASSERT_TRUE(childHook.Subclass(child.get(), TRUE));
  ASSERT_NE(g_refusedBlock, nullptr) << "a reflector was constructed";
  EXPECT_FALSE(IsCommitted(g_refusedBlock)) << "its block was released with it";
  EXPECT_EQ(ReflectorOfParent(), nullptr);
  EXPECT_EQ(WindowProcOf(parent.get()), parentOriginal);
  EXPECT_EQ(childHook.AttachedWindow(), child.get());
}

// What a parent message carries, built against the fixture's windows.
struct Carried {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Storage for the structures that some messages point to. It lives in the test body, since the
// lParam that build returns must stay valid until SendMessageA is back.
struct Records {
  NMHDR notify{};
  DRAWITEMSTRUCT draw{};
  MEASUREITEMSTRUCT measure{};
  DELETEITEMSTRUCT remove{};
  COMPAREITEMSTRUCT compare{};
};
LPARAM Window(HWND window) { return reinterpret_cast<LPARAM>(window); }

struct ReflectionCase {
  const char* name;
  // Fills in the message when the test runs, because the window handles do not exist yet when the
  // table is initialized.
  Carried (*build)(HWND child, HWND plainChild, Records& records);
  // Which object sees the reflected message: "child", or none.
  bool reflectedToChildObject;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes.
void PrintTo(const ReflectionCase& c, std::ostream* os) { *os << c.name; }

const ReflectionCase kReflectionCases[] = {
    {"CommandFromChild",
     [](HWND c, HWND, Records&) {
       return Carried{WM_COMMAND, MAKEWPARAM(kChildId, BN_CLICKED), Window(c)};
     },
     true},
    {"MenuCommand",
     [](HWND, HWND, Records&) {
       // A zero lParam marks a command that comes from no control; the high word tells a menu (0)
       // from an accelerator (1).
       return Carried{WM_COMMAND, MAKEWPARAM(40001, 0), 0};
     },
     false},
    {"AcceleratorCommand",
     [](HWND, HWND, Records&) {
       return Carried{WM_COMMAND, MAKEWPARAM(40001, 1), 0};
     },
     false},
    {"CommandFromChildWithoutObject",
     [](HWND, HWND p, Records&) {
       return Carried{WM_COMMAND, MAKEWPARAM(kPlainChildId, BN_CLICKED), Window(p)};
     },
     false},
    {"NotifyFromChild",
     [](HWND c, HWND, Records& r) {
       r.notify = {c, kChildId, static_cast<UINT>(-2)};  // NM_CLICK
       return Carried{WM_NOTIFY, kChildId, reinterpret_cast<LPARAM>(&r.notify)};
     },
     true},
    {"ParentNotifyCreateNamesTheChild",
     [](HWND c, HWND, Records&) {
       return Carried{WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, kChildId), Window(c)};
     },
     true},
    {"ParentNotifyClickFindsChildById",
     [](HWND, HWND, Records&) {
       // For a click, lParam holds the position: (5, 5) packs to 0x00050005, which is no window
       // handle. The child can be found only through the ID in the high word.
       return Carried{WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, kChildId), MAKELPARAM(5, 5)};
     },
     true},
    {"ParentNotifyClickWithUnknownId",
     [](HWND, HWND, Records&) {
       return Carried{WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, 999), MAKELPARAM(5, 5)};
     },
     false},
    {"DrawItemForChild",
     [](HWND c, HWND, Records& r) {
       r.draw.CtlType = ODT_BUTTON;
       r.draw.CtlID = kChildId;
       r.draw.hwndItem = c;
       return Carried{WM_DRAWITEM, kChildId, reinterpret_cast<LPARAM>(&r.draw)};
     },
     true},
    {"DrawItemForMenu",
     [](HWND c, HWND, Records& r) {
       r.draw.CtlType = ODT_MENU;
       r.draw.hwndItem = c;  // would name the child, were it not a menu item
       return Carried{WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&r.draw)};
     },
     false},
    {"MeasureItemForChildById",
     [](HWND, HWND, Records& r) {
       r.measure.CtlType = ODT_LISTBOX;
       r.measure.CtlID = kChildId;
       // MEASUREITEMSTRUCT has no window handle, so the ID is the only way to the child.
       return Carried{WM_MEASUREITEM, kChildId, reinterpret_cast<LPARAM>(&r.measure)};
     },
     true},
    {"MeasureItemForMenu",
     [](HWND, HWND, Records& r) {
       r.measure.CtlType = ODT_MENU;
       r.measure.CtlID = kChildId;
       // CtlID matches the child on purpose: a lookup by ID that ignored ODT_MENU would reflect
       // this wrongly.
       return Carried{WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&r.measure)};
     },
     false},
    {"DeleteItemForChildById",
     [](HWND, HWND, Records& r) {
       r.remove.CtlType = ODT_LISTBOX;
       r.remove.CtlID = kChildId;
       // hwndItem stays null from the initializer, so the child has to be found by its ID. The
       // compare case below does the same.
       return Carried{WM_DELETEITEM, kChildId, reinterpret_cast<LPARAM>(&r.remove)};
     },
     true},
    {"CompareItemForChildById",
     [](HWND, HWND, Records& r) {
       r.compare.CtlType = ODT_LISTBOX;
       r.compare.CtlID = kChildId;
       return Carried{WM_COMPAREITEM, kChildId, reinterpret_cast<LPARAM>(&r.compare)};
     },
     true},
    {"VKeyToItemFromChild",
     [](HWND c, HWND, Records&) {
       return Carried{WM_VKEYTOITEM, MAKEWPARAM(VK_DOWN, 0), Window(c)};
     },
     true},
    {"CharToItemFromChild",
     [](HWND c, HWND, Records&) {
       return Carried{WM_CHARTOITEM, MAKEWPARAM('a', 0), Window(c)};
     },
     true},
    {"HScrollFromChild",
     [](HWND c, HWND, Records&) {
       return Carried{WM_HSCROLL, SB_LINERIGHT, Window(c)};
     },
     true},
    {"VScrollFromChild",
     [](HWND c, HWND, Records&) {
       return Carried{WM_VSCROLL, SB_LINEDOWN, Window(c)};
     },
     true},
    {"VScrollOfParentsOwnBar",
     [](HWND, HWND, Records&) {
       // A zero lParam means the window's own scroll bar, not a scroll bar control.
       return Carried{WM_VSCROLL, SB_LINEDOWN, 0};
     },
     false},
    {"CtlColorEdit",
     [](HWND c, HWND, Records&) {
       return Carried{WM_CTLCOLOREDIT, 0x1234, Window(c)};
     },
     true},
    {"CtlColorStatic",
     [](HWND c, HWND, Records&) {
       return Carried{WM_CTLCOLORSTATIC, 0x1234, Window(c)};
     },
     true},
    {"CtlColorMsgBox",
     [](HWND c, HWND, Records&) {
       return Carried{WM_CTLCOLORMSGBOX, 0x1234, Window(c)};
     },
     true},
    {"MessageNotInTheTable",
     [](HWND c, HWND, Records&) {
       // Names the child in both parameters, to show that the message number decides first.
       return Carried{kProbeMessage, kChildId, Window(c)};
     },
     false},
    {"FocusMessageNamingTheChild",
     [](HWND c, HWND, Records&) {
       return Carried{WM_SETFOCUS, 0, Window(c)};
     },
     false},
};

class ReflectionTableTest : public ReflectorTest, public testing::WithParamInterface<ReflectionCase> {};

// The child's object does not handle the reflected message here, so the
// parent's own procedure answers in every case.
TEST_P(ReflectionTableTest, ReflectsToTheChildConcernedAndLeavesTheRestToTheParent) {
  const ReflectionCase& c = GetParam();
  ASSERT_TRUE(childHook.Subclass(child.get(), TRUE));
  Records records;
  const Carried carried = c.build(child.get(), plainChild.get(), records);
  parent.Answer(carried.message, kParentAnswer);
  // Creating a child can itself send WM_PARENTNOTIFY to the parent, which would be counted below
  // if the trace were kept.
  trace.clear();

  EXPECT_EQ(SendMessageA(parent.get(), carried.message, carried.wParam, carried.lParam), kParentAnswer);

  // The child's object sees the original number moved up by the offset, so it can tell a reflected
  // message from one of its own.
  const UINT reflected = carried.message + ReflectedMessageOffset;
  std::vector<Seen> atChild;
  for (const Seen& seen : trace) {
    if (seen.who == "child" && seen.message == reflected) atChild.push_back(seen);
  }
  if (c.reflectedToChildObject) {
    ASSERT_EQ(atChild.size(), 1u);
    EXPECT_EQ(atChild[0].wParam, carried.wParam);
    EXPECT_EQ(atChild[0].lParam, carried.lParam);
  } else {
    EXPECT_TRUE(atChild.empty());
  }
  std::vector<Seen> atParent;
  for (const Seen& seen : trace) {
    // Comparing wParam as well leaves out other messages with the same number.
    if (seen.who == "window" && seen.message == carried.message && seen.wParam == carried.wParam) {
      atParent.push_back(seen);
    }
  }
  ASSERT_EQ(atParent.size(), 1u) << "the parent's own procedure sees the message once, unchanged";
  EXPECT_EQ(atParent[0].lParam, carried.lParam);
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReflectionTableTest, testing::ValuesIn(kReflectionCases),
                         [](const testing::TestParamInfo<ReflectionCase>& info) { return info.param.name; });

TEST_F(ReflectorTest, ChildObjectAnswersItsColourRequestForTheParent) {
  // Differs from kParentAnswer, so the result shows which side answered.
  constexpr LRESULT kBrush = 0xB0B0;
  childHook.Handle(WM_CTLCOLOREDIT + ReflectedMessageOffset, kBrush);
  ASSERT_TRUE(childHook.Subclass(child.get(), TRUE));
  parent.Answer(WM_CTLCOLOREDIT, kParentAnswer);
  trace.clear();

  EXPECT_EQ(SendMessageA(parent.get(), WM_CTLCOLOREDIT, 0x1234, Window(child.get())), kBrush);
  EXPECT_EQ(WhoSaw(trace, WM_CTLCOLOREDIT), Names{}) << "the parent's own procedure never sees it";
  EXPECT_EQ(WhoSaw(trace, WM_CTLCOLOREDIT + ReflectedMessageOffset), Names{"child"});
}

// The request names the reflector itself, yet it comes back 0 and the reflector can still be
// queried afterwards.
TEST_F(ReflectorTest, DetachRequestsPassTheReflectorBy) {
  ASSERT_TRUE(childHook.Subclass(child.get(), TRUE));
  // The reflector stays for the parent's lifetime: it does not answer.
  EXPECT_EQ(SendMessageA(parent.get(), DetachMessage, 0,
                         reinterpret_cast<LPARAM>(static_cast<CSubclassWnd*>(ReflectorOfParent()))),
            0);
  EXPECT_NE(ReflectorOfParent(), nullptr);
}

}  // namespace
}  // namespace vexa
