// The edit log on a real read-only multi-line edit control: what the control
// shows, when, and what becomes of the user's selection and view.
#include "subclassing/EditLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/subclassing/LogTestSupport.h"

namespace vexa {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Long enough for the retry tick, with room for a slow machine.
constexpr auto kTickWait = 3000ms;
// Well inside the retry interval.
constexpr auto kBeforeTick = 250ms;

// Each narrow byte yields at most one wide character, so a buffer of narrow.size() is enough. The
// result is then cut to the count actually written, and an empty string stays empty.
std::wstring Widen(const std::string& narrow) {
  const int count = static_cast<int>(narrow.size());
  std::wstring wide(narrow.size(), L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, narrow.data(), count, wide.data(), count)));
  return wide;
}

// The length test comes first because the subtraction would wrap round when the text is shorter
// than the ending.
bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class EditLogTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on a pane without a
  // control.
  void SetUp() override { ASSERT_NE(pane.edit(), nullptr); }
  void Attach() {
    log.AttachEdit(pane.edit());
    ASSERT_EQ(log.AttachedWindow(), pane.edit());
  }
  // Sees every message the log sends to its control, and every request and
  // timer that reaches it.
  void WatchFromAbove() { ASSERT_TRUE(above.Subclass(pane.edit(), FALSE)); }
  bool Shows(const std::wstring& end) const { return EndsWith(pane.Text(), end); }

  // Order matters: members are destroyed from the last to the first. The hook and the log go while
  // the control still exists, and the trace outlives everything that holds a reference to it.
  Trace trace;
  EditPane pane{trace};
  CEditLog log;
  RecordingHook above{"above", trace};
};

struct TextCase {
  const char* name;
  const wchar_t* text;
  bool convertLineFeeds;
  const wchar_t* shown;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// A carriage return goes in before each line feed, whatever stands in front of it. That is why
// "a\r\nb" is expected as "a\r\r\nb", while a carriage return with no line feed after it is left
// alone.
const TextCase kTextCases[] = {
    {"LoneLineFeedGetsCarriageReturn", L"a\nb\n", true, L"a\r\nb\r\n"},
    {"PairGetsAnotherCarriageReturn", L"a\r\nb", true, L"a\r\r\nb"},
    {"LoneCarriageReturnStays", L"a\rb", true, L"a\rb"},
    {"UnconvertedStaysAsItIs", L"a\nb\r\n", false, L"a\nb\r\n"},
    {"AccentedLettersArriveIntact", L"caf\u00e9 \u00c5\n", true, L"caf\u00e9 \u00c5\r\n"},
};

class EditLogTextTest : public EditLogTest, public testing::WithParamInterface<std::tuple<TextCase, bool>> {};

TEST_P(EditLogTextTest, ControlShowsTheConvertedText) {
  const auto& [c, wide] = GetParam();
  // Set before the log is attached or given text, so that the whole test runs under the one
  // setting. The destructor puts the old value back, also when an assertion ends the test early.
  ScopedWideText wideText(wide);
  Attach();
  log.AppendText(c.text, c.convertLineFeeds);
  PumpPending();
  EXPECT_EQ(pane.Text(), c.shown);
}

// Every text runs with both settings, five texts making ten tests. The name generator has to give
// each a distinct name, such as LoneCarriageReturnStays_Wide.
INSTANTIATE_TEST_SUITE_P(Cases, EditLogTextTest, testing::Combine(testing::ValuesIn(kTextCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<TextCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Wide" : "_Narrow");
                         });

class NarrowLengthTest : public EditLogTest, public testing::WithParamInterface<std::size_t> {};

// Around the size that is converted on the stack (1023 characters and the
// terminator) and the one that needs the heap.
TEST_P(NarrowLengthTest, NarrowTextArrivesWhole) {
  const std::size_t length = GetParam();
  std::string text;
  // Every tenth character is a byte outside ASCII (i = 9, 19 and so on), so the text depends on
  // the code page conversion and is not merely copied. The rest run through the alphabet, which
  // makes a lost or repeated stretch visible.
  for (std::size_t i = 0; text.size() < length; ++i) text += static_cast<char>(i % 10 == 9 ? '\xE9' : 'a' + i % 26);
  // A distinct last character shows that the end was not cut off. At length 1 it is the whole
  // text.
  text.back() = 'Z';
  Attach();
  log.AppendText(text.c_str());
  PumpPending();
  EXPECT_EQ(pane.Text(), Widen(text));
}

INSTANTIATE_TEST_SUITE_P(Lengths, NarrowLengthTest, testing::Values(1u, 1023u, 1024u, 1025u, 5000u));

// The casts choose between the narrow and the wide overload, which a bare nullptr would leave
// ambiguous. An empty list from WhoSaw means that neither call led to a flush request.
TEST_F(EditLogTest, NullTextsAreIgnored) {
  Attach();
  WatchFromAbove();
  log.AppendText(static_cast<const char*>(nullptr));
  log.AppendText(static_cast<const wchar_t*>(nullptr), true);
  PumpPending();
  EXPECT_EQ(WhoSaw(trace, FlushRequestMessage), Names{});
}

// Unlike a null pointer, an empty string does cause a request. The control is filled first so that
// an unwanted change to existing text would show.
TEST_F(EditLogTest, EmptyTextStillAsksForAFlushThatInsertsNothing) {
  pane.Fill(3);
  const std::wstring before = pane.Text();
  Attach();
  WatchFromAbove();
  log.AppendText("");
  PumpPending();
  EXPECT_EQ(WhoSaw(trace, FlushRequestMessage), Names{"above"});
  EXPECT_EQ(pane.Text(), before);
}

TEST_F(EditLogTest, AtTheEndTextIsShownAtOnceAndTheLastLineStaysInView) {
  pane.Fill(30);
  Attach();
  ASSERT_TRUE(pane.ViewShowsEnd());
  const int firstBefore = pane.FirstVisibleLine();

  log.AppendText("one more\r\nand another\r\n");
  PumpPending();

  EXPECT_TRUE(Shows(L"line 29\r\none more\r\nand another\r\n"));
  EXPECT_TRUE(pane.ViewShowsEnd());
  // Two complete lines were added, so a view that follows the end has moved down by exactly two.
  EXPECT_EQ(pane.FirstVisibleLine(), firstBefore + 2);
  const DWORD length = pane.TextLength();
  EXPECT_EQ(pane.Selection(), std::make_pair(length, length));
}

// Nothing is pumped between the appends, so the first request is still in the queue when the other
// four arrive. They only add to the kept text, and the single flush inserts all five parts in
// order.
TEST_F(EditLogTest, ManyAppendsBeforeTheRequestIsHandledMakeOneRequestAndOneInsertion) {
  Attach();
  WatchFromAbove();
  for (int i = 0; i < 5; ++i) log.AppendText(("part " + std::to_string(i) + "\r\n").c_str());
  PumpPending();
  EXPECT_EQ(WhoSaw(trace, FlushRequestMessage), Names{"above"});
  EXPECT_EQ(WhoSaw(trace, EM_REPLACESEL), Names{"above"});
  EXPECT_EQ(pane.Text(), L"part 0\r\npart 1\r\npart 2\r\npart 3\r\npart 4\r\n");
}

// An edit control takes 32767 characters unless told otherwise; the log lifts
// that limit, so a long session's text goes in whole.
TEST_F(EditLogTest, ControlTakesTextWellPastTheEditControlsDefaultLimit) {
  Attach();
  // 420 lines of 100 characters make 42000, well above the default limit of 32767.
  constexpr int kLines = 420;
  std::wstring expected;
  for (int i = 0; i < kLines; ++i) {
    // 100 characters a line, the line's number at its start.
    std::string line = std::to_string(i) + " ";
    line += std::string(98 - line.size(), static_cast<char>('a' + i % 26)) + "\r\n";
    log.AppendText(line.c_str());
    expected += Widen(line);
    // Pumping at every fiftieth line spreads the text over several insertions, so the limit is
    // passed by a control that already holds text.
    if (i % 50 == 0) PumpPending();
  }
  ASSERT_GT(expected.size(), 40000u);

  PumpUntil([&] { return pane.TextLength() >= expected.size(); }, 10s);
  EXPECT_EQ(pane.TextLength(), expected.size());
  // Compared as a plain bool so that a failure prints the short message and not two texts of 42000
  // characters.
  EXPECT_TRUE(pane.Text() == expected) << "the text differs from the appended text";
}

TEST_F(EditLogTest, ViewScrolledUpWaitsForTheTickAndKeepsTheTopLine) {
  pane.Fill(30);
  Attach();
  pane.ScrollUp(10);
  const int top = pane.FirstVisibleLine();
  const DWORD oldLength = pane.TextLength();
  ASSERT_FALSE(pane.ViewShowsEnd());

  // Taken before the append, so the time measured below cannot come out shorter than the real
  // delay.
  const auto appended = std::chrono::steady_clock::now();
  log.AppendText("later\r\n");
  PumpFor(kBeforeTick);
  EXPECT_FALSE(Shows(L"later\r\n")) << "nothing moves before the retry tick";

  ASSERT_TRUE(PumpUntil([&] { return Shows(L"later\r\n"); }, kTickWait));
  EXPECT_GE(std::chrono::steady_clock::now() - appended, 400ms);
  EXPECT_EQ(pane.FirstVisibleLine(), top);
  // Fill left the caret at the old end, and the insertion puts it back at that same index. The new
  // text now follows it, so the caret no longer stands at the end.
  EXPECT_EQ(pane.Selection(), std::make_pair(oldLength, oldLength)) << "the caret is at the start of the new text";
}

TEST_F(EditLogTest, ForcedInsertionIsMadeWithDrawingSuspended) {
  pane.Show();
  pane.Fill(30);
  Attach();
  WatchFromAbove();
  pane.ScrollUp(10);
  log.AppendText("later\r\n");
  PumpPending();
  // Drops what showing, filling and scrolling recorded, so that only the messages of the forced
  // insertion are compared.
  trace.clear();

  ASSERT_TRUE(PumpUntil([&] { return Shows(L"later\r\n"); }, kTickWait));
  PumpPending();
  std::vector<std::pair<UINT, WPARAM>> order;
  for (const Seen& seen : trace) {
    if (seen.message == WM_SETREDRAW || seen.message == EM_REPLACESEL || seen.message == WM_PAINT) {
      // The wParam of WM_PAINT is of no interest and is set to 0 to let the whole list be compared
      // exactly. For the other two it matters: it tells redraw off from redraw on, and whether the
      // insertion can be undone.
      order.emplace_back(seen.message, seen.message == WM_PAINT ? 0 : seen.wParam);
    }
  }
  const std::vector<std::pair<UINT, WPARAM>> expected{
      {WM_SETREDRAW, FALSE}, {EM_REPLACESEL, FALSE}, {WM_SETREDRAW, TRUE}, {WM_PAINT, 0}};
  EXPECT_EQ(order, expected);
}

struct SelectionCase {
  const char* name;
  DWORD anchor;  // where the selection was begun
  DWORD caret;   // where it was ended: the caret
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// EM_SETSEL takes the anchor first and the caret second, so 20, 8 selects the same characters as
// 8, 20 but leaves the caret at 8.
const SelectionCase kSelections[] = {
    {"MadeLeftToRight", 8, 20},
    {"MadeRightToLeft", 20, 8},
    {"NothingSelectedCaretElsewhere", 13, 13},
};

class SelectionTest : public EditLogTest, public testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, ForcedInsertionRestoresTheSelectionWithTheCaretAtTheSameEnd) {
  const SelectionCase& c = GetParam();
  pane.Fill(30);
  Attach();
  // The caret belongs to the window with the focus, and without it CaretIndex could not tell at
  // which end of the selection the caret is.
  ASSERT_TRUE(pane.Focus());
  SendMessageA(pane.edit(), EM_SETSEL, c.anchor, c.caret);
  ASSERT_EQ(pane.CaretIndex(), static_cast<int>(c.caret));
  const int top = pane.FirstVisibleLine();

  log.AppendText("later\r\n");
  PumpFor(kBeforeTick);
  // Rules out an insertion made at once, so that what follows checks the one made on the retry
  // tick.
  ASSERT_FALSE(Shows(L"later\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return Shows(L"later\r\n"); }, kTickWait));

  // EM_GETSEL reports the lower index first whichever way the selection was made. Only the caret
  // index below tells the two directions apart.
  EXPECT_EQ(pane.Selection(), std::make_pair(std::min(c.anchor, c.caret), std::max(c.anchor, c.caret)));
  EXPECT_EQ(pane.CaretIndex(), static_cast<int>(c.caret));
  EXPECT_EQ(pane.FirstVisibleLine(), top);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTest, testing::ValuesIn(kSelections),
                         [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// At namespace scope because the lambda that replaces getCaretPos captures nothing and still has
// to read it.
POINT g_staleCaret{};

TEST_F(EditLogTest, UnreadableCaretCountsAsAtTheEndOfTheSelection) {
  pane.Fill(30);
  Attach();
  ASSERT_TRUE(pane.Focus());
  SendMessageA(pane.edit(), EM_SETSEL, 20, 8);
  ASSERT_EQ(pane.CaretIndex(), 8);
  // A failed read that still leaves a point: one at the selection's start.
  const LRESULT startPosition = SendMessageA(pane.edit(), EM_POSFROMCHAR, 8, 0);
  // The coordinates are signed 16-bit values: a character scrolled out above the view has a
  // negative one, which would turn into a large positive number without the cast to short.
  g_staleCaret = POINT{static_cast<short>(LOWORD(startPosition)), static_cast<short>(HIWORD(startPosition))};
  ScopedPlatformCalls platform;
  // The point names index 8 while the call reports failure. A log that ignored the return value
  // would leave the caret at 8, whereas the test expects 20.
  platform.calls().getCaretPos = [](LPPOINT point) -> BOOL {
    *point = g_staleCaret;
    return FALSE;
  };

  log.AppendText("later\r\n");
  ASSERT_TRUE(PumpUntil([&] { return Shows(L"later\r\n"); }, kTickWait));

  EXPECT_EQ(pane.Selection(), std::make_pair(DWORD{8}, DWORD{20}));
  // CaretIndex calls GetCaretPos directly, so the replaced call does not affect this reading.
  EXPECT_EQ(pane.CaretIndex(), 20);
}

TEST_F(EditLogTest, UnreadableScrollStateCountsAsShowingTheEnd) {
  pane.Fill(30);
  Attach();
  pane.ScrollUp(10);
  ScopedPlatformCalls platform;
  // With the view scrolled up by ten lines, a successful read would put the insertion off until
  // the tick. The test pumps only what is pending, so the text must arrive without that wait.
  platform.calls().getScrollInfo = [](HWND, int, LPSCROLLINFO) -> BOOL { return FALSE; };

  log.AppendText("at once\r\n");
  PumpPending();
  EXPECT_TRUE(Shows(L"at once\r\n"));
}

// Attaching does not itself ask for a flush, hence the empty control after the first pump. The
// next append does, and the flush takes the kept text along, oldest first.
TEST_F(EditLogTest, TextAppendedBeforeAttachingIsKeptAndShownAfterTheNextAppend) {
  log.AppendText("early\r\n");
  Attach();
  PumpPending();
  EXPECT_EQ(pane.Text(), L"");

  log.AppendText("late\r\n");
  PumpPending();
  EXPECT_EQ(pane.Text(), L"early\r\nlate\r\n");
}

class OtherTimerTest : public EditLogTest, public testing::WithParamInterface<UINT_PTR> {};

// Any timer but the log's own is swallowed while the log is attached, and
// does not flush: not even one whose identifier equals "no retry timer".
TEST_P(OtherTimerTest, IsConsumedWithoutEffect) {
  RecordingHook below("below", trace);
  // Subclassed before the log is attached, so this hook lies beneath it and sees only what the log
  // passes on.
  ASSERT_TRUE(below.Subclass(pane.edit(), FALSE));
  // Gives a mistaken flush something to insert. With no text waiting, such a flush would go
  // unnoticed.
  log.AppendText("waiting\r\n");  // kept: nothing is attached yet
  Attach();
  const std::wstring before = pane.Text();

  ASSERT_NE(SetTimer(pane.edit(), GetParam(), 20, nullptr), 0u);
  PumpFor(300ms);
  KillTimer(pane.edit(), GetParam());

  EXPECT_EQ(WhoSaw(trace, WM_TIMER), Names{}) << "the control's own procedure saw a timer";
  EXPECT_EQ(pane.Text(), before);
}

INSTANTIATE_TEST_SUITE_P(Timers, OtherTimerTest, testing::Values(UINT_PTR{99}, UINT_PTR{0}));

// A post that fails is not an outstanding request: the next append posts.
int g_failedPosts = 0;

TEST_F(EditLogTest, FailedPostIsTriedAgainByTheNextAppend) {
  Attach();
  WatchFromAbove();
  ScopedPlatformCalls platform;
  // Counts every call, not only failed ones: the first returns FALSE and later ones go through.
  // The reset keeps the test valid when it is run repeatedly in one process.
  g_failedPosts = 0;
  platform.calls().postMessage = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> BOOL {
    if (g_failedPosts++ == 0) return FALSE;
    return RealLogPlatform().postMessage(window, message, wParam, lParam);
  };

  log.AppendText("first\r\n");
  PumpPending();
  EXPECT_EQ(pane.Text(), L"");
  log.AppendText("second\r\n");
  PumpPending();

  EXPECT_EQ(pane.Text(), L"first\r\nsecond\r\n");
  // The failed post never entered the queue, so the control sees one request although two were
  // attempted.
  EXPECT_EQ(WhoSaw(trace, FlushRequestMessage), Names{"above"});
}

TEST_F(EditLogTest, ControlsDestructionDetachesTheLogAndKeepsItsDestroyMessage) {
  RecordingHook below("below", trace);
  ASSERT_TRUE(below.Subclass(pane.edit(), FALSE));
  Attach();

  pane.DestroyEdit();
  EXPECT_EQ(log.AttachedWindow(), nullptr);
  EXPECT_EQ(WhoSaw(trace, WM_DESTROY), Names{}) << "the log answers WM_DESTROY itself";
  log.AppendText("nowhere to go\r\n");  // posts nothing, harms nothing
  // The hook beneath the log still gets its final notification, once, although WM_DESTROY never
  // reached it.
  EXPECT_EQ(below.finalMessages, 1);
}

TEST_F(EditLogTest, DestroyingAnAttachedLogGivesTheControlBackItsProcedure) {
  const WNDPROC original = WindowProcOf(pane.edit());
  {
    CEditLog shortLived;
    shortLived.AttachEdit(pane.edit());
    ASSERT_NE(WindowProcOf(pane.edit()), original);
  }
  EXPECT_EQ(WindowProcOf(pane.edit()), original);
}

TEST_F(EditLogTest, AttachingToAnotherControlLeavesTheFirstWithoutTheRetryTimer) {
  Trace otherTrace;
  EditPane other(otherTrace);
  RecordingHook belowFirst("belowFirst", trace);
  ASSERT_TRUE(belowFirst.Subclass(pane.edit(), FALSE));
  pane.Fill(30);
  Attach();
  pane.ScrollUp(10);
  log.AppendText("later\r\n");
  PumpPending();  // declined: the retry timer runs on the first control

  log.AttachEdit(other.edit());
  ASSERT_EQ(log.AttachedWindow(), other.edit());
  // Well beyond the 400 ms that the tick takes at least. A timer left running on the first control
  // would now reach the hook there, since the log no longer stands in front of it.
  PumpFor(800ms);
  EXPECT_EQ(WhoSaw(trace, WM_TIMER), Names{}) << "the first control got the log's timer";

  log.AppendText("more\r\n");
  PumpPending();
  // The text declined by the first control stays in the log and goes to the second one with the
  // next append.
  EXPECT_EQ(other.Text(), L"later\r\nmore\r\n");
}

// Re-attaching: a request or a timer left with the old control is forgotten.
TEST_F(EditLogTest, ReattachingAfterAPendingRequestPostsAgain) {
  Attach();
  log.AppendText("lost request\r\n");
  pane.DestroyEdit();  // the posted request goes with the control

  Trace otherTrace;
  EditPane other(otherTrace);
  log.AttachEdit(other.edit());
  log.AppendText("next\r\n");
  PumpPending();
  // If the log still counted the lost request as outstanding, the second append would post nothing
  // and the control would stay empty.
  EXPECT_EQ(other.Text(), L"lost request\r\nnext\r\n");
}

TEST_F(EditLogTest, ReattachingAfterARunningRetryTimerStartsANewOne) {
  pane.Fill(30);
  Attach();
  pane.ScrollUp(10);
  log.AppendText("declined\r\n");
  PumpPending();  // the retry timer starts on the first control
  pane.DestroyEdit();

  Trace otherTrace;
  EditPane other(otherTrace);
  other.Fill(30);
  log.AttachEdit(other.edit());
  other.ScrollUp(10);
  log.AppendText("later\r\n");
  PumpPending();
  EXPECT_FALSE(EndsWith(other.Text(), L"later\r\n"));
  // If the log still took the old timer to be running, it would start none here and neither text
  // would appear. Both arrive on one tick, in the order of their appends.
  EXPECT_TRUE(PumpUntil([&] { return EndsWith(other.Text(), L"declined\r\nlater\r\n"); }, kTickWait));
}

}  // namespace
}  // namespace vexa
