// vexa-update against recorders the kernel itself enumerates: USB gadgets on
// dummy_hcd, seen through usbhid and hidraw as any plugged-in recorder is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/kernel/Gadget.h"
#include "tests/kernel/KernelSupport.h"

namespace vexa::kernel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

// The diagnosis entry of one hidraw node.
json InterfaceOnNode(const json& diagnosis, const std::string& node) {
  // Without an "interfaces" member the loop runs over an empty array, and the caller gets the null
  // value below, which is how it learns that the node was not diagnosed.
  for (const auto& entry : diagnosis.value("interfaces", json::array())) {
    if (entry.value("node", "") == node) return entry;
  }
  return json();
}

// Runs the commands that only look before the ones that write, against a single recorder, so that
// the reports it has received can be checked between the two.
TEST(OneRecorder, IsListedDiagnosedAndProgrammedWithTheExactFrameOnce) {
  Gadget recorder({.name = "one", .serial = "VX0042"});
  // Bind returns only once the host has the hidraw node, so the commands that follow need no wait
  // of their own.
  recorder.Bind(0);
  const auto nodes = recorder.HostNodes();
  ASSERT_EQ(nodes.size(), 1u);

  const Finished list = Vexa({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // Read from sysfs instead of being fixed in the case, since the host chooses the bus and port
  // numbers.
  const std::string port = recorder.HostPort();
  ASSERT_FALSE(port.empty());
  EXPECT_EQ(list.out, "1 VEXA recorder found:\n  VX0042  (port " + port + ")\n");

  const Finished listJson = Vexa({"--json", "list"});
  // The whole object is compared, so an additional member in the answer fails the case as surely
  // as a missing one.
  EXPECT_EQ(JsonOf(listJson),
            (json{{"count", 1}, {"serials", {"VX0042"}}, {"recorders", {{{"serial", "VX0042"}, {"port", port}}}}}));

  const Finished diagnose = Vexa({"--json", "diagnose"});
  EXPECT_EQ(diagnose.exitCode, 0) << diagnose.out << diagnose.err;
  const json diagnosis = JsonOf(diagnose);
  EXPECT_EQ(diagnosis["verdict"], "ready");
  EXPECT_EQ(diagnosis["recorders"], 1);
  const json entry = InterfaceOnNode(diagnosis, nodes[0]);
  // Stops the case here if the node was not found: the entry would be null, and reading members of
  // a const null value throws.
  ASSERT_TRUE(entry.is_object()) << diagnosis.dump();
  EXPECT_EQ(entry["open"], "ok");
  EXPECT_EQ(entry["serial"], "VX0042");
  // The 64 bytes include the report id, matching ExpectedFrame: 128 hex digits that begin with 3f.
  EXPECT_EQ(entry["input_report_length"], 64);
  EXPECT_EQ(entry["output_report_length"], 64);
  EXPECT_EQ(entry["path"], nodes[0]) << "the node's own path";
  EXPECT_EQ(entry["node"], nodes[0]);

  const Finished diagnoseText = Vexa({"diagnose"});
  EXPECT_THAT(diagnoseText.out, HasSubstr(nodes[0]));
  EXPECT_THAT(diagnoseText.out, HasSubstr("report lengths: input 64, output 64 bytes"));

  // This must stay ahead of the first program command, whose frame would otherwise hide whether
  // list or diagnose had written anything.
  EXPECT_TRUE(recorder.ReceivedReports().empty()) << "a search wrote to the recorder";
  const Finished program = Vexa({"program", "--wait", "5", "--serial", "VX0042"});
  EXPECT_EQ(program.exitCode, 0) << program.err;
  EXPECT_THAT(program.out, HasSubstr("Programming TORVA Version...passed.\nThe update operation was successful!"));
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});

  // Run with neither --wait nor --serial: the recorder is already plugged in and is the only one
  // to choose.
  const Finished programJson = Vexa({"--json", "program"});
  EXPECT_EQ(JsonOf(programJson)["result"], "programmed") << programJson.out;
  EXPECT_EQ(JsonOf(programJson)["serial"], "VX0042");
  // Again exactly one frame, not the earlier run's frame and this one's together.
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
}

// Two HID interfaces on one USB device: the kernel gives each its own
// hidraw node under its own USB interface, each listed under its own path.
class TwoInterfaces : public ::testing::TestWithParam<std::optional<std::string>> {};

TEST_P(TwoInterfaces, AreOneRecorderProgrammedThroughOneInterface) {
  Gadget recorder({.name = "two", .serial = GetParam(), .interfaces = {Interface::KernelHid, Interface::KernelHid}});
  recorder.Bind(1);
  const auto nodes = recorder.HostNodes();
  ASSERT_EQ(nodes.size(), 2u);

  const json diagnosis = JsonOf(Vexa({"--json", "diagnose"}));
  // If a node has no entry, the lookup yields null, which differs from the node's path and fails
  // the comparison.
  EXPECT_EQ(InterfaceOnNode(diagnosis, nodes[0])["path"], nodes[0]);
  EXPECT_EQ(InterfaceOnNode(diagnosis, nodes[1])["path"], nodes[1]);

  // A recorder with no serial number must be listed with this fallback text, and the same text is
  // then passed to --serial to choose it.
  const std::string serial = GetParam().value_or("");
  const json listed = JsonOf(Vexa({"--json", "list"}));
  // Two nodes must give one entry: VX2IF is expected once, not once for each interface.
  EXPECT_EQ(listed["serials"], json::array({serial})) << listed.dump();
  EXPECT_EQ(listed["recorders"][0]["port"], recorder.HostPort());

  const Finished program = Vexa({"--json", "program", "--wait", "5", "--serial", serial});
  EXPECT_EQ(program.exitCode, 0) << program.err;
  // Reports from both interfaces arrive in one list, so a frame sent through each of them would
  // make two elements and fail.
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
}

// The names replace GoogleTest's numeric suffixes, so a failure shows which kind of device it was.
INSTANTIATE_TEST_SUITE_P(SerialNumberOrNone, TwoInterfaces,
                         ::testing::Values(std::optional<std::string>("VX2IF"), std::nullopt),
                         [](const auto& info) { return info.param ? "WithSerialNumber" : "WithoutSerialNumber"; });

// Serial numbers as the gadget framework sends them: up to 126 bytes of
// UTF-8 in configfs, UTF-16 on the wire.
struct SerialCase {
  // Also becomes the test's name suffix, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  const char* name;
  std::string serial;
};

// GoogleTest finds this through the type's namespace; without it a failure would show the struct
// as raw bytes.
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialNumbers : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialNumbers, AreListedInFullAndChooseTheirRecorder) {
  const std::string& serial = GetParam().serial;
  Gadget recorder({.name = "serial", .serial = serial});
  recorder.Bind(2);
  // The second serial number has the same length and differs only in its last byte, for example
  // "VX0042Z" beside "VX0042 ", so a match on a shortened or trimmed text could pick the wrong
  // recorder. Cutting one byte needs a serial that ends in an ASCII character other than Z, as
  // those below do; otherwise it would split a multibyte character or make both serials equal.
  Gadget other({.name = "other", .serial = serial.substr(0, serial.size() - 1) + "Z"});
  other.Bind(3);

  const json listed = JsonOf(Vexa({"--json", "list"}));
  EXPECT_EQ(listed["count"], 2) << listed.dump();
  // Only presence is checked, as the order of the two recorders is not part of the case.
  EXPECT_NE(std::find(listed["serials"].begin(), listed["serials"].end(), serial), listed["serials"].end())
      << listed.dump();

  const Finished program = Vexa({"--json", "program", "--wait", "5", "--serial", serial});
  EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
  EXPECT_EQ(JsonOf(program)["serial"], serial);
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
  // The near twin stays plugged in throughout, so this shows that the frame went to the chosen
  // recorder alone.
  EXPECT_TRUE(other.ReceivedReports().empty());
}

// Two cases fill the 126 bytes exactly: 100 + 26 in Ascii126, and 60 + 22 + 6 + 6 + 4 + 28 in the
// multibyte one. LongerThanHidUniq has 75 bytes, more than the 64-byte uniq field of the kernel's
// HID device can hold. The digits after the last escapes are a separate literal because a hex
// escape would take them in as further digits.
INSTANTIATE_TEST_SUITE_P(AsTheKernelGivesThem, SerialNumbers,
                         ::testing::Values(SerialCase{"Ascii126", std::string(100, 'A') + "0123456789abcdefghijklmnop"},
                                           SerialCase{"LongerThanHidUniq", std::string(70, 'B') + "-tail"},
                                           SerialCase{"AccentedLetter", "caf\xc3\xa9-0042"},
                                           SerialCase{"Cjk", "\xe8\xa8\x98\xe9\x8c\xb2\xe6\xa9\x9f-7"},
                                           SerialCase{"OutsideTheBmp", "VX\xf0\x9f\x8e\x99\xef\xb8\x8f-1"},
                                           SerialCase{"Spaces", "VX 00 42"}, SerialCase{"TrailingSpace", "VX0042 "},
                                           SerialCase{"TerminalControls", "VX\x1b[2J\x07\x7f\xc2\x9b-1"},
                                           SerialCase{"MultibyteFilling126Bytes", std::string(60, 'C') +
                                                                                      std::string(22, 'x') +
                                                                                      "\xc3\xa9\xc3\xa9\xc3\xa9"
                                                                                      "\xe8\xa8\x98\xe8\xa8\x98"
                                                                                      "\xf0\x9f\x8e\x99"
                                                                                      "1234567890123456789012345678"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::kernel
