// The one loader of simulated sets: default, text form, @FILE and its bound.
#include "tests/support/SeamInventory.h"
#include "device/sim/SimulatedSetSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "device/RecorderInventory.h"
#include "device/sim/DeviceRecording.h"
#include "device/sim/SimHidBus.h"

namespace vexa::sim {
namespace {

// A reader that must not be asked: the text names no file.
bool NoFile(const std::string& name, std::size_t, std::string&, std::string&) {
  // Reports the failure here, with the name that was asked for, even if the loader would go on to
  // handle the refusal.
  ADD_FAILURE() << "read " << name;
  return false;
}

TEST(SimulatedSetSource, EmptyTextIsTheDefaultSet) {
  const SimSetParse parsed = LoadSimulatedSet("", NoFile);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 1u);
  EXPECT_EQ(parsed.interfaces[0].serial, u"SIM0001");
}

TEST(SimulatedSetSource, TextFormIsParsed) {
  const SimSetParse parsed = LoadSimulatedSet("serial=A1;serial=B2,held=shared", NoFile);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 2u);
  EXPECT_EQ(parsed.interfaces[1].serial, u"B2");
}

TEST(SimulatedSetSource, TextThatDoesNotParseSaysWhy) {
  const SimSetParse parsed = LoadSimulatedSet("serial=A1;vid=zz", NoFile);
  EXPECT_FALSE(parsed.ok);
  // Only the field's name is looked for, as the exact wording is covered by the tests of the
  // parser.
  EXPECT_NE(parsed.error.find("vid"), std::string::npos) << parsed.error;
}

// A round trip: an inventory taken from a bus is written as a recording, and loading that
// recording must give back the same recorder.
TEST(SimulatedSetSource, FileIsReadWithinTheRecordingBoundAndReplayed) {
  SimInterface recorder;
  recorder.serial = u"VX7";
  SimHidBus bus({recorder});
  const std::string document = WriteRecording(vexa::testing::TakeSeamInventory(bus), {});
  std::string asked;
  std::size_t bound = 0;
  // The lambda stands in for the file system. It notes what it was asked, so the test can check
  // that the @ is stripped from the name and that the size limit reaches the reader, which has to
  // apply it.
  const SimSetParse parsed = LoadSimulatedSet(
      "@rec.json", [&](const std::string& name, std::size_t maxBytes, std::string& contents, std::string&) {
        asked = name;
        bound = maxBytes;
        contents = document;
        return true;
      });
  EXPECT_EQ(asked, "rec.json");
  EXPECT_EQ(bound, kMaxRecordingBytes);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 1u);
  EXPECT_EQ(parsed.interfaces[0].serial, u"VX7");
}

TEST(SimulatedSetSource, FileThatCannotBeReadIsNamedWithTheReason) {
  const SimSetParse parsed =
      LoadSimulatedSet("@gone.json", [](const std::string&, std::size_t, std::string&, std::string& reason) {
        // The reader supplies the reason alone; the loader puts the file's name in front of it.
        reason = "no such file";
        return false;
      });
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.error, "cannot read the recording gone.json: no such file");
}

TEST(SimulatedSetSource, FileThatIsNoRecordingIsRefusedByName) {
  const SimSetParse parsed =
      LoadSimulatedSet("@bad.json", [](const std::string&, std::size_t, std::string& contents, std::string&) {
        // The read itself succeeds here, so the refusal has to come from the contents.
        contents = "not json";
        return true;
      });
  EXPECT_FALSE(parsed.ok);
  // rfind with position 0 matches only at the start, so the message must begin with the file's
  // name.
  EXPECT_EQ(parsed.error.rfind("bad.json", 0), 0u) << parsed.error;
}

}  // namespace
}  // namespace vexa::sim
