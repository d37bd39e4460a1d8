// The station board's rows, totals and fit, drawn into a string.
#include "cli/StationBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vexa::cli {
namespace {

using namespace std::chrono_literals;

TEST(PortOrder, ReadsPortsAsAPersonDoes) {
  struct Case {
    const char* before;
    const char* after;
  };
  // Runs of digits compare as numbers, so 2 comes before 10 and 01 before 2. A port comes before
  // the ports that extend it, and those come before its next sibling: 1-1, 1-1.2, 1-2.
  const std::vector<Case> cases = {
      {"1-2", "1-10"},   {"1-1", "1-1.2"},  {"1-1.2", "1-2"},     {"1-1.2", "1-1.10"}, {"1-9", "2-1"},
      {"1-01", "1-2"},   {"1-1", "1-1#x"},  {"PCIROOT(0)#USB(2)", "PCIROOT(0)#USB(10)"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(PortOrder(c.before, c.after)) << c.before << " before " << c.after;
    // The reverse must be false as well, and so must a port against itself below: sorting with a
    // comparison that breaks either rule is undefined behaviour.
    EXPECT_FALSE(PortOrder(c.after, c.before)) << c.after << " not before " << c.before;
  }
  EXPECT_FALSE(PortOrder("1-1", "1-1"));
}

class Board : public ::testing::Test {
 protected:
  // The board gets its output, terminal size and clock as callbacks that read this fixture's
  // members when called. A test can therefore change size or now after making the board, but the
  // board must not outlive the fixture. Any title in the settings is replaced.
  StationBoard Make(StationBoard::Settings settings = {}) {
    settings.title = "title";
    return StationBoard(
        settings, [this](const std::string& drawing) { drawn += drawing; }, [this] { return size; },
        [this] { return now; });
  }
  // Collects every drawing since the test began or last cleared it, not just the latest.
  std::string drawn;
  TerminalSize size{80, 24};
  // A fixed moment, moved only by the tests, so that rates come out the same on each run.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(400000));
};

TEST_F(Board, ShowsEachPortInOrderWithItsState) {
  StationBoard board = Make();
  // Set out of order on purpose: 1-10 must end up below 1-2 and 1-3.
  board.Set("1-10", "VX10", RowState::Programming);
  board.Set("1-2", "VX2", RowState::Failed, "write failed: refused; unplug it and plug it in again to try again");
  board.Set("1-3", "", RowState::OtherStation);
  const std::vector<std::string> lines = board.Lines(size);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "title");
  EXPECT_EQ(lines[1], "programmed 0   failed 1");
  EXPECT_EQ(lines[3], "  1-2     VX2            FAILED: write failed: refused; unplug it and plug it i")
      << "cut to the 79 columns an 80-column terminal shows without wrapping";
  EXPECT_EQ(lines[4], "  1-3                    not this station's port");
  EXPECT_EQ(lines[5], "  1-10    VX10           programming...");
  // rfind with position 0 matches only at the start, where the sequence that moves the cursor to
  // the top left corner is expected.
  EXPECT_EQ(drawn.rfind("\x1b[H", 0), 0u) << "drawn from the top of the screen";
}

TEST_F(Board, CountsTheRateAndWhatIsLeft) {
  StationBoard::Settings settings;
  settings.target = 10;
  StationBoard board = Make(settings);
  for (const char* port : {"1-1", "1-2", "1-3", "1-4"}) board.Set(port, "", RowState::Programmed, {}, now);
  board.Set("1-1", "", RowState::Programmed, {}, now);  // the same unit told twice counts once
  EXPECT_EQ(board.Lines(size)[1], "programmed 4   failed 0   left 6 of 10") << "no rate before a minute has passed";
  now += 2min;
  // Four units in two minutes make 120 an hour, and 10 less 4 leaves 6.
  EXPECT_EQ(board.Lines(size)[1], "programmed 4   failed 0   120 per hour   left 6 of 10");
  EXPECT_EQ(board.programmed(), 4u);
}

TEST_F(Board, FitsTheTerminal) {
  StationBoard board = Make();
  for (int i = 1; i <= 30; ++i) board.Set("1-" + std::to_string(i), "VX" + std::to_string(i), RowState::Waiting);
  board.Message(std::string(200, 'm'));
  size = TerminalSize{40, 12};
  const std::vector<std::string> lines = board.Lines(size);
  // Of 12 rows 11 may be used, and of 40 columns 39. Five of the 30 ports fit, so the summary line
  // speaks of 25 more and is itself cut at 39 characters.
  EXPECT_LE(lines.size(), 11u) << "the last row stays free";
  for (const std::string& line : lines) EXPECT_LE(line.size(), 39u) << line;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  ... 25 more ports (make the window ta"), lines.end())
      << ::testing::PrintToString(lines);
  // A label of characters beyond ASCII is cut between characters.
  board.Set("1-1", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                   "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
            RowState::Waiting);
  // Each character of the label is the two bytes C3 A9, so a row ending in C3 would have lost the
  // second half of one. Port 1-1 sorts first, which puts it right below the three heading lines.
  const std::string row = board.Lines(TerminalSize{30, 12})[3];
  EXPECT_NE(static_cast<unsigned char>(row.back()), 0xC3u) << "no character cut in two";
}

TEST_F(Board, ARowWhoseRecorderLeftWaitsAndTellsWhatBecameOfIt) {
  StationBoard board = Make();
  board.Set("1-1", "VX1", RowState::Programmed, {}, now);
  board.Left("1-1");
  const std::string row = board.Lines(size)[3];
  // The serial number leaves its column and moves into the note. Only the start of the row is
  // compared, up to the time of day.
  EXPECT_EQ(row.find("  1-1                    waiting (last: VX1 programmed at "), 0u) << row;
  // A recorder that is unplugged stays in the total.
  EXPECT_EQ(board.programmed(), 1u);
}

TEST_F(Board, RingsTheBellOncePerFailureUnlessTurnedOff) {
  for (const bool bell : {true, false}) {
    // Both rounds share the fixture, so the first round's bell would otherwise be counted in the
    // second.
    drawn.clear();
    StationBoard::Settings settings;
    settings.bell = bell;
    StationBoard board = Make(settings);
    board.Set("1-1", "VX1", RowState::Failed, "write failed");
    board.Set("1-1", "VX1", RowState::Failed, "write failed");  // told again: no new failure
    board.Set("1-2", "VX2", RowState::Programmed, {}, now);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\a'), bell ? 1 : 0) << bell;
    // The failure counts once although it was told twice, and turning the bell off does not change
    // the count.
    EXPECT_EQ(board.failed(), 1u);
  }
}

}  // namespace
}  // namespace vexa::cli
