// The dialog program under Wine inside Xvfb, driven from another process as
// an operator drives it: find the window, read the pane, click the buttons.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "res/resource.h"
#include "tests/app/win32/ProgramDriver.h"
#include "programming/PackageIdentity.h"

namespace vexa::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kTitle[] = VEXA_PACKAGE_IDENTIFIER " VEXA Package Update v" VEXA_VERSION_TEXT;

using BusReport = std::map<std::string, std::string>;

// What the simulated program wrote at its end about its bus, "name=value" a
// line; empty when it wrote nothing.
BusReport ReadBusReport(const std::string& windowsPath) {
  BusReport report;
  std::FILE* file = std::fopen(windowsPath.c_str(), "rb");
  if (file == nullptr) return report;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) report[text.substr(0, equals)] = text.substr(equals + 1);
  }
  std::fclose(file);
  return report;
}

// Nothing the program obtained from the bus is still held at its end.
void ExpectNothingHeld(const BusReport& report) {
  for (const char* held : {"held.deviceHandles", "held.events", "held.interfaceSets", "held.memoryBlocks",
                           "held.preparsedData", "held.outstandingWrites"}) {
    ASSERT_EQ(report.count(held), 1u) << held;
    EXPECT_EQ(report.at(held), "0") << held;
  }
}

// Starts the demo program on a simulated set and waits for its window.
class SimulatedProgram : public ::testing::Test {
 protected:
  // The set as narrow text, or as wide text where the ANSI code page
  // cannot write it.
  template <typename Set>
  void Start(const Set& simulatedSet) {
    program_ = std::make_unique<ProgramUnderTest>(VEXA_SIM_PROGRAM, simulatedSet);
    ASSERT_TRUE(program_->started()) << VEXA_SIM_PROGRAM;
    ASSERT_NE(program_->WaitForWindow(), nullptr) << "no window appeared";
  }
  // The same, and the program reports its bus at its end to a file of its own.
  void StartReporting(const char* simulatedSet, const std::string& reportName) {
    reportPath_ = WindowsPath(VEXA_ARTIFACT_DIR "/" + reportName);
    std::remove(reportPath_.c_str());
    program_ = std::make_unique<ProgramUnderTest>(VEXA_SIM_PROGRAM, simulatedSet, reportPath_.c_str());
    ASSERT_TRUE(program_->started()) << VEXA_SIM_PROGRAM;
    ASSERT_NE(program_->WaitForWindow(), nullptr) << "no window appeared";
  }
  // Waits for a search that found a recorder, clicks Update, and checks that
  // both buttons went off at once.
  void RequestUpdateAfterSearch(const std::string& expectedSearchLine) {
    ASSERT_TRUE(WaitUntil([&] { return program_->IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER); }, kEventBound));
    EXPECT_EQ(program_->PaneText(), expectedSearchLine);
    program_->Click(IDC_BUTTON_UPDATE_PACKAGE_NUMBER);
    EXPECT_FALSE(program_->IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER));
    EXPECT_FALSE(program_->IsEnabled(IDCANCEL));
  }
  // Waits for the update to end: Close comes back; then checks the pane
  // holds `pane` and stays so, with no further search.
  void ExpectUpdateEndsWith(const std::string& pane) {
    ASSERT_TRUE(WaitUntil([&] { return program_->IsEnabled(IDCANCEL); }, kEventBound)) << program_->PaneText();
    EXPECT_TRUE(WaitUntil([&] { return program_->PaneText() == pane; }, kEventBound)) << program_->PaneText();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(program_->PaneText(), pane) << "no search follows the update";
    EXPECT_FALSE(program_->IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER));
  }
  void CloseEndsTheProcess() {
    program_->Click(IDCANCEL);
    DWORD exitCode = 1;
    ASSERT_TRUE(program_->WaitForExit(kEventBound, &exitCode)) << "Close did not end the program";
    EXPECT_EQ(exitCode, 0u);
  }

  std::unique_ptr<ProgramUnderTest> program_;
  std::string reportPath_;
};

TEST_F(SimulatedProgram, SuccessfulUpdateFromStartToClose) {
  Start("serial=VX0042");
  EXPECT_EQ(program_->Title(), kTitle);
  EXPECT_FALSE(program_->IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER)) << "disabled until a search has found one";
  EXPECT_TRUE(program_->IsEnabled(IDCANCEL));
  EXPECT_EQ(program_->Style(IDOK) & WS_VISIBLE, 0) << "the OK button stays hidden";

  RequestUpdateAfterSearch("Searching for VEXA ... found VX0042.\r\n");
  ExpectUpdateEndsWith(kSuccessPane);
  EXPECT_TRUE(program_->SaveScreenshot(WindowsPath(VEXA_ARTIFACT_DIR "/update-success.bmp")));
  CloseEndsTheProcess();
}

TEST_F(SimulatedProgram, FailedConnectEndsWithItsText) {
  // The recorder is gone after the search that precedes the update.
  Start("serial=VX0042,unplug=2");
  RequestUpdateAfterSearch("Searching for VEXA ... found VX0042.\r\n");
  ExpectUpdateEndsWith("\r\nConnecting to VEXA ... failed.\r\n");
  CloseEndsTheProcess();
}

TEST_F(SimulatedProgram, WriteTimeoutEndsWithItsText) {
  Start("serial=VX0042,write=timeout");
  RequestUpdateAfterSearch("Searching for VEXA ... found VX0042.\r\n");
  ExpectUpdateEndsWith("\r\nConnecting to VEXA ... passed.\r\nProgramming TORVA Version...failed.\r\n");
  CloseEndsTheProcess();
}

TEST_F(SimulatedProgram, SearchWithoutRecorderKeepsUpdateDisabled) {
  Start("vid=046d,pid=c31c");
  ASSERT_TRUE(WaitUntil([&] { return !program_->PaneText().empty(); }, kEventBound));
  EXPECT_TRUE(WaitUntil([&] { return program_->PaneText() == "Searching for VEXA ... not found.\r\n"; }, kEventBound))
      << program_->PaneText();
  EXPECT_FALSE(program_->IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER));
  CloseEndsTheProcess();
}

TEST_F(SimulatedProgram, CloseAtOnceEndsTheProcess) {
  Start("serial=VX0042");
  CloseEndsTheProcess();
}

TEST_F(SimulatedProgram, CloseWhileASearchRunsWaitsForItAndEnds) {
  // Every open takes six seconds, so the search is surely under way, and
  // still is when the dialog has gone.
  StartReporting("serial=VX0042,open=slow:6000", "close-during-search.txt");
  ASSERT_TRUE(WaitUntil([&] { return program_->PaneText() == "Searching for VEXA ... "; }, kEventBound))
      << program_->PaneText();
  CloseEndsTheProcess();
  // A search cut short would not have finished its open.
  const BusReport report = ReadBusReport(reportPath_);
  ASSERT_FALSE(report.empty()) << "no report in " << reportPath_;
  ASSERT_EQ(report.count("opens"), 1u);
  EXPECT_GE(std::stoi(report.at("opens")), 1) << "the search ran to its end";
  ExpectNothingHeld(report);
}

// Enter in the log pane reaches the hidden default button, OK, whose default
// handling ends the dialog even while "Close" is disabled for the update.
TEST_F(SimulatedProgram, EnterInTheLogPaneDuringTheUpdateClosesTheWindowAndTheUpdateStillCompletes) {
  // Slow opens keep the update connecting long after Enter has ended the
  // dialog; the write that follows is slow too, and within its timeout.
  StartReporting("serial=VX0042,open=slow:4000,write=slow:300", "enter-during-update.txt");
  RequestUpdateAfterSearch("Searching for VEXA ... found VX0042.\r\n");
  ASSERT_TRUE(WaitUntil([&] { return program_->PaneText() == "\r\nConnecting to VEXA ... "; }, kEventBound))
      << program_->PaneText();
  const HWND window = program_->window();

  program_->PressEnter(IDC_EDIT_LOG);

  EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(window); }, kEventBound)) << "the window closes";
  DWORD exitCode = 1;
  ASSERT_TRUE(program_->WaitForExit(kEventBound, &exitCode)) << "the program ends once the update has";
  EXPECT_EQ(exitCode, 0u);
  BusReport report = ReadBusReport(reportPath_);
  ASSERT_FALSE(report.empty()) << "no report in " << reportPath_;
  EXPECT_EQ(report.count("report.0"), 1u);
  EXPECT_EQ(report["reports"], "1") << "the record was written once";
  EXPECT_EQ(report["report.0"].substr(0, 4), "3f18") << "report id and length of the record's frame";
  EXPECT_EQ(report["cancels"], "0") << "the write completed, it was not cancelled";
  ExpectNothingHeld(report);
}

TEST_F(SimulatedProgram, LogPaneTakesMoreThanTheDefaultTextLimit) {
  Start("serial=VX0042");
  DWORD_PTR limit = 0;
  ::SendMessageTimeoutA(::GetDlgItem(program_->window(), IDC_EDIT_LOG), EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &limit);
  EXPECT_GT(limit, 40000u) << "the log lifts the edit control's limit";
  CloseEndsTheProcess();
}

TEST_F(SimulatedProgram, SetFromTheWideEnvironmentKeepsASerialBeyondAscii) {
  // Read narrow, in the ANSI code page, "serial=B\xE9" is not UTF-8 and the
  // set would be refused.
  Start(std::wstring(L"serial=B\u00e9"));
  ASSERT_TRUE(WaitUntil([&] { return program_->IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER); }, kEventBound))
      << "no recorder found";
  EXPECT_EQ(program_->PaneWideText(), L"Searching for VEXA ... found B\u00e9.\r\n");
  program_->Click(IDC_BUTTON_UPDATE_PACKAGE_NUMBER);
  ExpectUpdateEndsWith(kSuccessPane);
  CloseEndsTheProcess();
}

// A set recorded on a user's machine replays in the demo as it does in the
// command line.
TEST_F(SimulatedProgram, ReplaysARecordedSet) {
  const std::string recording = VEXA_ARTIFACT_DIR "/recorded-set.json";
  {
    std::ofstream out(recording, std::ios::binary);
    out << R"({"format":"vexa-device-set","version":1,"interfaces":[)"
        << R"({"index":0,"vendor_id":"046d","product_id":"c31c"},)"
        << R"({"index":1,"vendor_id":"11b7","product_id":"2011",)"
        << R"("path":"\\\\?\\hid#vid_11b7&pid_2011#7&2f00&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",)"
        << R"("open":"free","serial":[86,88,55,55],"input_report_length":64,"output_report_length":64}]})";
  }
  Start(("@" + WindowsPath(recording)).c_str());
  RequestUpdateAfterSearch("Searching for VEXA ... found VX77.\r\n");
  ExpectUpdateEndsWith(kSuccessPane);
  CloseEndsTheProcess();
}

// The shipped program, on Wine's own HID services: no recorder there.
TEST(SystemProgram, SearchesFindsNothingAndEndsOnClose) {
  ProgramUnderTest program(VEXA_SYSTEM_PROGRAM, nullptr);
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.WaitForWindow(), nullptr);
  EXPECT_EQ(program.Title(), kTitle);
  EXPECT_TRUE(WaitUntil([&] { return program.PaneText() == "Searching for VEXA ... not found.\r\n"; }, kEventBound))
      << program.PaneText();
  program.Click(IDCANCEL);
  DWORD exitCode = 1;
  ASSERT_TRUE(program.WaitForExit(kEventBound, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
}  // namespace vexa::testing
