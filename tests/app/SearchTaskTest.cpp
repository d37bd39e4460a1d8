/*
 * Calls the search task's thread procedure directly on the test's own thread against a simulated
 * HID bus, then checks what it leaves behind: the logged texts, the exit code, the serial table
 * and the bus resources. The table-driven cases each start from a fresh bus and table, while the
 * last test runs two searches over one table to see what the second leaves in it.
 */
#include "app/SearchTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/sim/SimHidBus.h"
#include "tests/support/RecordingLogSink.h"
#include "tests/support/SimRecorders.h"

namespace vexa {
namespace {

using sim::SimInterface;
using testing_sim::Keyboard;
using testing_sim::Recorder;
using Events = std::vector<std::string>;

struct SearchCase {
  const char* name;
  std::vector<SimInterface> bus;
  Events pane;
  // The number of recorders found, not a success flag: with A1, B2 and C3 on the bus it is 3,
  // although the pane names A1 alone.
  unsigned exitCode;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

const SearchCase kSearches[] = {
    {"NoRecorder", {Keyboard()}, {"<clear>", "Searching for VEXA ... ", "not found.\r\n"}, 0},
    {"OneRecorder",
     {Keyboard(), Recorder(u"VX00417")},
     {"<clear>", "Searching for VEXA ... ", "found VX00417.\r\n"},
     1},
    {"SeveralRecordersShowTheFirst",
     {Recorder(u"A1"), Recorder(u"B2"), Recorder(u"C3")},
     {"<clear>", "Searching for VEXA ... ", "found A1.\r\n"},
     3},
    {"RecorderWithoutSerialNumber", {Recorder(u"")}, {"<clear>", "Searching for VEXA ... ", "found .\r\n"}, 1},
};

class SearchTask : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTask, LogsOneLineAndReturnsTheCount) {
  const SearchCase& c = GetParam();
  sim::SimHidBus bus(c.bus);
  testing::RecordingLogSink log;
  DeviceSerialTable table;
  TaskContext context{bus, log, table};

  EXPECT_EQ(SearchThreadProc(&context), c.exitCode);
  EXPECT_EQ(log.events(), c.pane);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchTask, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchTaskTable, FillsTheDialogsTableAndKeepsItWhenNothingIsFound) {
  sim::SimHidBus bus({Recorder(u"A1"), Recorder(u"B2")});
  testing::RecordingLogSink log;
  DeviceSerialTable table;
  TaskContext context{bus, log, table};

  ASSERT_EQ(SearchThreadProc(&context), 2u);
  EXPECT_STREQ(table.entries[0], "A1");
  EXPECT_STREQ(table.entries[1], "B2");

  // With both recorders gone the second search counts 0, yet entry 0 must still read A1.
  bus.Unplug(0);
  bus.Unplug(1);
  EXPECT_EQ(SearchThreadProc(&context), 0u);
  EXPECT_STREQ(table.entries[0], "A1");
}

}  // namespace
}  // namespace vexa
