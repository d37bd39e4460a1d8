/*
 * Checks the JSON recording of a device search: what is written, what is read back and what is
 * refused. Simulated interfaces go through a bus to become an inventory, the inventory is written
 * as a document, and the document is parsed into simulated interfaces that can feed a bus again,
 * so a round trip can be compared at either end. Other tests parse documents put together from
 * text fragments, which allows older format versions and broken fields. A large table pairs each
 * faulty document with the exact error text, which names the source and the place.
 */
#include "tests/support/SeamInventory.h"
#include "device/sim/DeviceRecording.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "device/RecorderInventory.h"
#include "device/sim/SimHidBus.h"
#include "tests/support/RecordingReplay.h"
#include "tests/support/SimRecorders.h"

namespace vexa::sim {
namespace {

using namespace testing_sim;
using Json = nlohmann::json;

// Must stay above the keyboard path below, which is built from it: globals of one source file are
// initialized in the order they are defined.
const std::string kClassSuffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// Does not contain the recorder's ids, and carries an instance name and an interface marker that a
// later test searches the document for.
const std::string kKeyboardPath = "\\\\?\\hid#vid_046d&pid_c31c&mi_02#private-instance-4711" + kClassSuffix;

// The bus lives only inside this call, so callers work with the finished inventory and never with
// a live device.
Inventory InventoryOf(std::vector<SimInterface> interfaces) {
  SimHidBus bus(std::move(interfaces));
  return vexa::testing::TakeSeamInventory(bus);
}

// Works on its own copy and returns it, so the helpers can be nested around one another in a list.
SimInterface WithOpenError(std::uint32_t error, SimInterface device) {
  device.openError = error;
  return device;
}

SimInterface WithPath(std::string path, SimInterface device) {
  device.path = std::move(path);
  return device;
}

// Both the serial number and the path hold text that must not turn up in a recording; the test
// that checks this searches for parts of these strings.
SimInterface PrivateKeyboard() {
  SimInterface keyboard = Keyboard();
  keyboard.serial = u"KBD-SERIAL-9182";
  return WithPath(kKeyboardPath, keyboard);
}

// Controls, a lone high surrogate, a unit past every plane and one beyond Latin-1.
std::u16string WideSerial() {
  std::u16string serial = u"W\u00E9";
  // The 'Z' keeps the high surrogate 0xD800 and the low surrogate 0xDC00 apart. Side by side they
  // would form one valid character and no longer test lone surrogates.
  serial +=
      {char16_t(0x01), char16_t(0x1B), char16_t(0x7F), char16_t(0xD800), u'Z', char16_t(0xDC00), char16_t(0xFFFF)};
  return serial;
}

// Every kind of interface a search meets, each once.
std::vector<SimInterface> EveryKind() {
  SimInterface noCaps = Recorder(u"C3");
  noCaps.capabilitiesFail = true;
  // The two lengths differ from each other and from the 64 that the expected documents show for a
  // plain recorder, so a swap or a default put in their place would show.
  SimInterface oddLengths = Recorder(u"L8", 3);
  oddLengths.inputReportLength = 8;
  oddLengths.outputReportLength = 65;
  // Shares the recorder's vendor id but not its product id, so a check of the vendor alone would
  // take it for a recorder.
  SimInterface anotherProduct = Keyboard();
  anotherProduct.vendorId = RecorderVendorId;
  anotherProduct.productId = 0x2012;
  // Nineteen interfaces. The round-trip test counts them by kind, so adding or removing one here
  // means adjusting the counts there.
  return {
      PluggedInto("1-1.2", Recorder(u"A1", 0)),
      PluggedInto("1-1.2", Recorder(u"A1", 1)),
      PluggedInto("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", Recorder(u"A1", 0)),
      SerialLess(),
      SerialUnreadable(Recorder(u"X")),
      Recorder(WideSerial()),
      Recorder(LongSerial(126)),
      HeldBy(Hold::Exclusive, Recorder(u"H1")),
      HeldBy(Hold::Shared, Recorder(u"S1")),
      WithOpenError(kErrorAccessDenied, Recorder(u"E5")),
      WithOpenError(kErrorFileNotFound, Recorder(u"E2")),
      noCaps,
      oddLengths,
      OtherProductOnRecorderPath(u"NR"),
      anotherProduct,
      PrivateKeyboard(),
      // The recorder's ids in capitals: the lookup's match text does not name it.
      WithPath("\\\\?\\HID#VID_11B7&PID_2011#upper-case" + kClassSuffix, Recorder(u"UC")),
      WithPath("\\\\?\\hid#vid_11b7&pid_2011&mi_01#hidraw7" + kClassSuffix, Recorder(u"LX")),
      WithPath("\\\\?\\hid#vid_11b7&pid_2011#\xFF\xFE-latin1-\xE9" + kClassSuffix, Recorder(u"B8")),
  };
}

// Takes any predicate over an inventory entry; the tests use it to state how many entries of a
// kind they expect.
int Count(const Inventory& inventory, const std::function<bool(const InventoryInterface&)>& what) {
  int count = 0;
  for (const InventoryInterface& entry : inventory.interfaces) count += what(entry) ? 1 : 0;
  return count;
}

// Throws when the text is not JSON or has no "interfaces", which fails the calling test. The list
// is returned by value because the parsed document is gone after this line.
Json EntriesOf(const std::string& document) { return Json::parse(document).at("interfaces"); }

TEST(DeviceRecording, EveryKindOfInterfaceReplaysAsItWasSeen) {
  // The bus is filled from one call and the size check below makes a second; both build the same
  // list.
  const Inventory original = InventoryOf(EveryKind());
  // The set holds what it claims to, or the round trip proves less than it says.
  using Open = InventoryInterface::Open;
  // An assertion, since the counts below mean nothing if the search dropped or doubled an
  // interface.
  ASSERT_EQ(original.interfaces.size(), EveryKind().size());
  // Code 32 is the Windows sharing violation. Two interfaces in the set are held, but only the
  // exclusive hold is expected to fail the open this way.
  EXPECT_EQ(
      Count(original, [](const auto& e) { return e.open == Open::Failed && e.openError && e.openError->code == 32; }),
      1);
  // The interface given the access-denied error.
  EXPECT_EQ(
      Count(original, [](const auto& e) { return e.open == Open::Failed && e.openError && e.openError->code == 5; }),
      1);
  // The interface given the file-not-found error, as for a device unplugged between the search and
  // the open.
  EXPECT_EQ(
      Count(original, [](const auto& e) { return e.open == Open::Failed && e.openError && e.openError->code == 2; }),
      1);
  // The interface whose path names the recorder while the device behind it is another product.
  EXPECT_EQ(Count(original, [](const auto& e) { return e.open == Open::NotRecorder; }), 1);
  // A serial number that could not be read is absent, which is not the same as an empty one. The
  // recording has to keep the two apart.
  EXPECT_EQ(Count(original, [](const auto& e) { return e.open == Open::Ok && !e.serial; }), 1);
  // The interface whose capability query fails: it opens, yet has no report lengths.
  EXPECT_EQ(Count(original, [](const auto& e) { return e.open == Open::Ok && !e.reportLengths; }), 1);
  // Compares UTF-16 unit by unit, so a surrogate replaced or dropped on the way into the inventory
  // would leave no match.
  EXPECT_EQ(Count(original, [](const auto& e) { return e.serial == WideSerial(); }), 1);
  // 126 units is the most the reader accepts in a serial number.
  EXPECT_EQ(Count(original, [](const auto& e) { return e.serial && e.serial->size() == 126; }), 1);
  // The recorder vendor's other product, the private keyboard and the path with the ids in
  // capitals.
  EXPECT_EQ(Count(original, [](const auto& e) { return !e.namesRecorder; }), 3);
  // The three interfaces that were given a port; the rest have an empty one.
  EXPECT_EQ(Count(original, [](const auto& e) { return !e.port.empty(); }), 3);
  // Fewer than the nineteen interfaces, because an interface that failed to open, is another
  // product or does not name the recorder is not one.
  EXPECT_EQ(original.recorders.size(), 10u);

  // No write outcomes are passed, so this round trip covers the search alone.
  const std::string document = WriteRecording(original, {});
  const Inventory replayed = InventoryOfRecording(document);
  // Compares what the two searches found. The check after it compares text, which also catches a
  // difference in form, such as field order.
  ExpectSameInventory(replayed, original);
  // What the replay saw records the very same document.
  EXPECT_EQ(WriteRecording(replayed, {}), document);
}

TEST(DeviceRecording, DocumentHasTheDocumentedForm) {
  // An empty serial number together with failed capabilities: the document must show `[]` for the
  // serial, where the unreadable one further down shows null.
  SimInterface noCaps = Recorder(u"", 1);
  noCaps.capabilitiesFail = true;
  // The position in this list becomes the "index" in the document and is the key for the write
  // outcomes passed below.
  const Inventory inventory = InventoryOf({
      PluggedInto("1-1.2",
                  WithPath("\\\\?\\hid#vid_11b7&pid_2011&mi_00#hidraw3" + kClassSuffix, Recorder(u"A\u00E9", 0))),
      PluggedInto("1-1.2", WithPath("\\\\?\\hid#vid_11b7&pid_2011&mi_01#hidraw4" + kClassSuffix, noCaps)),
      SerialUnreadable(Recorder(u"X")),
      HeldBy(Hold::Exclusive, Recorder(u"H")),
      WithOpenError(kErrorAccessDenied, Recorder(u"E")),
      OtherProductOnRecorderPath(u"N"),
      PrivateKeyboard(),
  });
  // Outcomes are keyed by interface index. Index 6 is the keyboard, whose outcome is expected to
  // be left out of the document.
  const std::string document = WriteRecording(inventory, {{0, {RecordedWrite::Outcome::TimedOut, 1460}},
                                                          {1, {RecordedWrite::Outcome::Stuck, 0}},
                                                          {6, {RecordedWrite::Outcome::Completed, 0}}});
  // Compared byte for byte, so field order, spacing and one entry per line are all part of the
  // form. Optional fields appear only where they apply: "node" for paths that name a hidraw node,
  // "port" where one is known, and serial and lengths only after an open. A backslash of a path is
  // doubled by JSON and again by the C++ literal, so the two at the start appear as eight.
  EXPECT_EQ(document,
            "{\n"
            "  \"format\": \"vexa-device-set\",\n"
            "  \"version\": 3,\n"
            "  \"interfaces\": [\n"
            "    {\"index\":0,\"vendor_id\":\"11b7\",\"product_id\":\"2011\","
            "\"path\":\"\\\\\\\\?\\\\hid#vid_11b7&pid_2011&mi_00#hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}\","
            "\"node\":\"hidraw3\",\"port\":\"1-1.2\",\"open\":\"free\",\"serial\":[65,233],\"input_report_length\":64,"
            "\"output_report_length\":64,\"write\":{\"outcome\":\"timed-out\",\"error\":1460}},\n"
            "    {\"index\":1,\"vendor_id\":\"11b7\",\"product_id\":\"2011\","
            "\"path\":\"\\\\\\\\?\\\\hid#vid_11b7&pid_2011&mi_01#hidraw4#{4d1e55b2-f16f-11cf-88cb-001111000030}\","
            "\"node\":\"hidraw4\",\"port\":\"1-1.2\",\"open\":\"free\",\"serial\":[],\"capabilities\":\"failed\","
            "\"write\":{\"outcome\":\"stuck\",\"error\":0}},\n"
            "    {\"index\":2,\"vendor_id\":\"11b7\",\"product_id\":\"2011\","
            "\"path\":\"\\\\\\\\?\\\\hid#vid_11b7&pid_2011#7&1a2b3c02&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}\","
            "\"open\":\"free\",\"serial\":null,\"input_report_length\":64,\"output_report_length\":64},\n"
            "    {\"index\":3,\"vendor_id\":\"11b7\",\"product_id\":\"2011\","
            "\"path\":\"\\\\\\\\?\\\\hid#vid_11b7&pid_2011#7&1a2b3c03&0&0003#{4d1e55b2-f16f-11cf-88cb-001111000030}\","
            "\"open\":\"held\"},\n"
            "    {\"index\":4,\"vendor_id\":\"11b7\",\"product_id\":\"2011\","
            "\"path\":\"\\\\\\\\?\\\\hid#vid_11b7&pid_2011#7&1a2b3c04&0&0004#{4d1e55b2-f16f-11cf-88cb-001111000030}\","
            "\"open\":{\"error\":5,\"failure\":\"refused\"}},\n"
            "    {\"index\":5,\"vendor_id\":\"11b7\",\"product_id\":\"2011\","
            "\"path\":\"\\\\\\\\?\\\\hid#vid_11b7&pid_2011#9&0badc0de&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}\","
            "\"open\":\"not-recorder\"},\n"
            "    {\"index\":6,\"vendor_id\":\"046d\",\"product_id\":\"c31c\"}\n"
            "  ]\n"
            "}\n");
}

TEST(DeviceRecording, EmptySearchIsAnEmptyListThatReplays) {
  const std::string document = WriteRecording(Inventory{}, {});
  // An empty list closes on its own line as `[]`, without the line breaks that entries bring.
  EXPECT_EQ(document, "{\n  \"format\": \"vexa-device-set\",\n  \"version\": 3,\n  \"interfaces\": []\n}\n");
  // An empty list of interfaces is a valid answer, so it must parse as success and not be taken
  // for a failed read.
  const SimSetParse parsed = ParseRecording(document, "empty.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_TRUE(parsed.interfaces.empty());
}

TEST(DeviceRecording, AnotherMakersInterfaceKeepsOnlyItsIndexAndIds) {
  const Inventory inventory = InventoryOf({PrivateKeyboard(), Recorder(u"A1")});
  // Shows that the private path did reach the inventory. Without this, the searches below could
  // succeed merely because there was nothing to leave out.
  ASSERT_EQ(inventory.interfaces[0].path, kKeyboardPath);
  // Even a write the caller reports for it is not kept.
  const std::string document = WriteRecording(inventory, {{0, {RecordedWrite::Outcome::Failed, 31}}});

  // The three searches cover the path's instance name, the serial number and the path's interface
  // marker.
  EXPECT_EQ(document.find("private-instance-4711"), std::string::npos) << document;
  EXPECT_EQ(document.find("KBD-SERIAL"), std::string::npos) << document;
  EXPECT_EQ(document.find("mi_02"), std::string::npos) << document;
  // Kept in a named variable because the loop below iterates over a reference into it; a temporary
  // could be destroyed before the loop runs.
  const Json entries = EntriesOf(document);
  std::set<std::string> keys;
  for (const auto& [key, value] : entries.at(0).items()) keys.insert(key);
  // Compares the whole set of keys, so a field added to such entries later fails here even if its
  // value looks harmless.
  EXPECT_EQ(keys, (std::set<std::string>{"index", "vendor_id", "product_id"}));
  EXPECT_EQ(entries.at(0).at("vendor_id"), "046d");
  EXPECT_EQ(entries.at(0).at("product_id"), "c31c");

  // Replayed, it is an interface of that maker under a path of its own.
  const SimSetParse parsed = ParseRecording(document, "rec.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // The ids are hexadecimal text in the document and numbers after parsing: "046d" becomes 0x046D.
  EXPECT_EQ(parsed.interfaces[0].vendorId, 0x046D);
  EXPECT_EQ(parsed.interfaces[0].productId, 0xC31C);
  // Empty because the document gives no path for this entry.
  EXPECT_TRUE(parsed.interfaces[0].path.empty());
  // The failed write with code 31 was never recorded, so the interface replays with the default
  // behaviour.
  EXPECT_EQ(parsed.interfaces[0].write, WriteBehaviour::Ok);
}

// The two entries differ in what stopped the search: one device answered as another product, the
// other was held. The test checks that replay does not mix them up.
TEST(DeviceRecording, InterfaceNamingAnotherDeviceKeepsItsPathAndAnswersAsAnotherProduct) {
  const Inventory inventory = InventoryOf({OtherProductOnRecorderPath(u"N"), HeldBy(Hold::Exclusive, Recorder(u"H"))});
  const SimSetParse parsed = ParseRecording(WriteRecording(inventory, {}), "rec.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.interfaces[0].path, inventory.interfaces[0].path);
  EXPECT_EQ(parsed.interfaces[0].vendorId, RecorderVendorId);
  // Flipping all sixteen bits always gives a different id: 0x2011 becomes 0xDFEE. The vendor id
  // stays, so only the product tells the device apart from a recorder.
  EXPECT_EQ(parsed.interfaces[0].productId, RecorderProductId ^ 0xFFFF);
  // Being another product must not turn into a hold, or the replayed open would fail instead of
  // answering with the wrong id.
  EXPECT_EQ(parsed.interfaces[0].heldBy, Hold::None);
  // The document says only "held", and the replay makes that an exclusive hold, the kind that
  // stops an open.
  EXPECT_EQ(parsed.interfaces[1].heldBy, Hold::Exclusive);
  EXPECT_EQ(parsed.interfaces[1].productId, RecorderProductId);
}

// One write outcome followed both ways: `recorded` is the exact JSON fragment expected in the
// document, and `replayed` is how the simulated device must behave once that document is read.
struct WriteCase {
  const char* name;
  RecordedWrite::Outcome outcome;
  std::uint32_t error;
  const char* recorded;
  WriteBehaviour replayed;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Each case is a different outcome except the two timeouts. The second of those uses 0xFFFFFFFF,
// which must be written as 4294967295 and not as a negative number.
const WriteCase kWriteCases[] = {
    {"Completed", RecordedWrite::Outcome::Completed, 0, R"("write":{"outcome":"completed","error":0})",
     WriteBehaviour::Ok},
    {"Refused", RecordedWrite::Outcome::Refused, 87, R"("write":{"outcome":"refused","error":87})",
     WriteBehaviour::Refuse},
    {"Failed", RecordedWrite::Outcome::Failed, 31, R"("write":{"outcome":"failed","error":31})", WriteBehaviour::Fail},
    {"TimedOut", RecordedWrite::Outcome::TimedOut, 1460, R"("write":{"outcome":"timed-out","error":1460})",
     WriteBehaviour::Timeout},
    {"TimedOutWithLargestCode", RecordedWrite::Outcome::TimedOut, 0xFFFFFFFF,
     R"("write":{"outcome":"timed-out","error":4294967295})", WriteBehaviour::Timeout},
    // A write the platform never gave back, even when cancelled.
    {"Stuck", RecordedWrite::Outcome::Stuck, 0, R"("write":{"outcome":"stuck","error":0})", WriteBehaviour::Stuck},
    // One the platform gave back whole after the writer had given up on it.
    {"Late", RecordedWrite::Outcome::Late, 0, R"("write":{"outcome":"late","error":0})", WriteBehaviour::Late},
};

class RecordedWriteOutcome : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RecordedWriteOutcome, BecomesTheReplayedWriteBehaviour) {
  const WriteCase& c = GetParam();
  // Two interfaces share one serial number and the outcome belongs to the second, so code that
  // matched by serial number or always took the first entry would fail.
  const Inventory inventory = InventoryOf({Recorder(u"A1", 0), Recorder(u"A1", 1)});
  const std::string document = WriteRecording(inventory, {{1, {c.outcome, c.error}}});
  EXPECT_NE(document.find(c.recorded), std::string::npos) << document;
  // The interface nobody wrote to must have no "write" field at all, not one with an empty or
  // default outcome.
  EXPECT_FALSE(EntriesOf(document).at(0).contains("write"));

  const SimSetParse parsed = ParseRecording(document, "rec.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Asserted before the entries are indexed, since reading past the end of the vector would be
  // undefined.
  ASSERT_EQ(parsed.interfaces.size(), 2u);
  // Without a recorded write the interface behaves normally on replay.
  EXPECT_EQ(parsed.interfaces[0].write, WriteBehaviour::Ok);
  EXPECT_EQ(parsed.interfaces[1].write, c.replayed);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedWriteOutcome, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- documents written by hand --------------------------------------------------------

std::string Document(const std::string& entries) {
  // With no entries this text is 61 characters long. The "TrailingGarbage" case appends a space
  // and an x and expects the error at column 63, so changing the spacing here changes that number.
  return R"({"format": "vexa-device-set", "version": 1, "interfaces": [)" + entries + "]}";
}

// The same frame for version 2, the first in which an entry may carry a port.
std::string DocumentV2(const std::string& entries) {
  return R"({"format": "vexa-device-set", "version": 2, "interfaces": [)" + entries + "]}";
}

// The same frame for version 3, which adds entries under a hidraw node's own path, the "interface"
// field beside them and the "failure" word in an open error.
std::string DocumentV3(const std::string& entries) {
  return R"({"format": "vexa-device-set", "version": 3, "interfaces": [)" + entries + "]}";
}

// The quotes are part of the value: this and the two paths below are put into the entries as
// finished JSON text.
const std::string kNodePath = R"("/dev/hidraw3")";

const std::string kPath = R"("\\\\?\\hid#vid_11b7&pid_2011#x")";
// Differs from the path above only in its last character. Tests with two entries need it, because
// a repeated path is refused.
const std::string kOtherPath = R"("\\\\?\\hid#vid_11b7&pid_2011#y")";
// Shared by all the malformed port cases. It has to be defined before the table of refusals, which
// copies it during initialization.
const std::string kPortNeeds = "rec.json: interfaces[0].port: needs a text of 1 to 256 characters from '!' to '~'";
const std::string kIds = R"("vendor_id": "11b7", "product_id": "2011")";

// A recorder entry at `index` whose fields after the path are `rest`.
std::string RecorderEntry(int index, const std::string& rest, const std::string& path = kPath) {
  // `path` is inserted as it stands, so a test can pass a number or an array of bytes as well as a
  // quoted text. The comma is added only when `rest` has content, which keeps the "OpenMissing"
  // document valid JSON, so it is refused for the absent field and not for its syntax.
  return R"({"index": )" + std::to_string(index) + ", " + kIds + R"(, "path": )" + path + (rest.empty() ? "" : ", ") +
         rest + "}";
}

// A complete entry for an interface that opened, with the serial number "A". `extra` adds fields
// at the end, so a refusal case can put its one fault into an otherwise acceptable entry.
std::string FreeEntry(int index, const std::string& extra = {}, const std::string& path = kPath) {
  return RecorderEntry(index,
                       R"("open": "free", "serial": [65], "input_report_length": 64, "output_report_length": 64)" +
                           (extra.empty() ? "" : ", " + extra),
                       path);
}

TEST(DeviceRecording, FormsWrittenByHandAreRead) {
  // Forms the writer does not produce or rarely needs: a UTF-8 byte order mark in front, a write
  // without an error code, a path given as bytes, and fields in another order.
  const SimSetParse parsed = ParseRecording(
      "\xEF\xBB\xBF" +
          Document(
              FreeEntry(0, R"("write": {"outcome": "failed"})") + ", " +
              RecorderEntry(1, R"("open": {"error": 32})", R"("\\\\?\\hid#vid_11b7&pid_2011#y")") + ", " +
              RecorderEntry(
                  2, R"("open": "free", "serial": [], "capabilities": "failed")",
                  R"([92, 92, 63, 92, 118, 105, 100, 95, 49, 49, 98, 55, 38, 112, 105, 100, 95, 50, 48, 49, 49, 255])") +
              R"(, {"product_id": "c31c", "vendor_id": "046d", "index": 3})"),
      "hand.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 4u);
  EXPECT_EQ(parsed.interfaces[0].serial, u"A");
  // The error code may be left out; the outcome alone decides the behaviour.
  EXPECT_EQ(parsed.interfaces[0].write, WriteBehaviour::Fail);
  EXPECT_EQ(parsed.interfaces[1].openError, 32u);
  // The last byte, 255, is not valid UTF-8 and could not stand in a JSON text, which is why a path
  // may also be given as an array of bytes.
  EXPECT_EQ(parsed.interfaces[2].path, "\\\\?\\vid_11b7&pid_2011\xFF");
  EXPECT_TRUE(parsed.interfaces[2].capabilitiesFail);
  // An empty array is a serial number of no characters. Together with the next check this keeps it
  // apart from null, which stands for one that could not be read.
  EXPECT_TRUE(parsed.interfaces[2].serial.empty());
  EXPECT_FALSE(parsed.interfaces[2].serialReadFails);
  EXPECT_EQ(parsed.interfaces[3].vendorId, 0x046D);
}

// Version 3 over hidraw: each node under its own path, replayed under a path
// in the Windows layout that names it, its interface number as the marker;
// errno's open failures as the codes the simulated bus speaks.
TEST(DeviceRecording, HidrawNodesOfVersionThreeReplayUnderPathsThatNameThem) {
  // The entries cover a node that opened, one refused and one gone. Each names its node in a field
  // of its own, because a path such as /dev/hidraw3 is accepted only with a node beside it.
  const SimSetParse parsed = ParseRecording(
      DocumentV3(
          FreeEntry(0, R"("node": "hidraw3", "interface": 1, "port": "1-1")", kNodePath) + ", " +
          RecorderEntry(1, R"("node": "hidraw4", "open": {"error": 13, "failure": "refused"})", R"("/dev/hidraw4")") +
          ", " +
          RecorderEntry(2, R"("node": "hidraw5", "open": {"error": 2, "failure": "gone"})", R"("/dev/hidraw5")")),
      "v3.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 3u);
  // Put together from the entry's ids, its interface number as two digits (1 becomes mi_01) and
  // its node name.
  EXPECT_EQ(parsed.interfaces[0].path,
            "\\\\?\\hid#vid_11b7&pid_2011&mi_01#hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  EXPECT_EQ(parsed.interfaces[0].interfaceNumber, 1);
  EXPECT_EQ(parsed.interfaces[0].port, "1-1");
  // The document says 13, the Linux code for a denied permission, and the simulated bus must get
  // its own code, 5. The number is therefore translated and not passed through.
  EXPECT_EQ(parsed.interfaces[1].openError, kErrorAccessDenied);
  // Here both sides use the number 2, so this check alone would not show that a translation takes
  // place.
  EXPECT_EQ(parsed.interfaces[2].openError, kErrorFileNotFound);
}

// The document is a function that runs inside the test, so the very large ones exist only while
// their own case is running. `error` is the complete message, not a part of it.
struct RefusalCase {
  const char* name;
  std::function<std::string()> document;
  std::string error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Built as text without spaces; a count of 0 gives a valid empty array.
std::string ArrayOfOnes(std::size_t count) {
  std::string array = "[";
  for (std::size_t i = 0; i < count; ++i) array += i == 0 ? "1" : ",1";
  return array + "]";
}

// Numbers the entries from 0 without gaps, as the reader requires. An entry takes about 54 bytes,
// so even 65537 of them stay under 4 MiB and the limit on interfaces is reached before the one on
// size.
std::string ManyKeyboards(std::size_t count) {
  std::string entries;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) entries += ",";
    entries += R"({"index":)" + std::to_string(i) + R"(,"vendor_id":"046d","product_id":"c31c"})";
  }
  return Document(entries);
}

// Each unit is 49, which is in range, and both lengths are valid, so only the number of units can
// be refused.
std::string SerialOfUnits(std::size_t count) {
  std::string units;
  for (std::size_t i = 0; i < count; ++i) units += (i == 0 ? "" : ",") + std::string("49");
  return RecorderEntry(
      0, R"("open": "free", "serial": [)" + units + R"(], "input_report_length": 1, "output_report_length": 1)");
}

// Each case expects one message that gives the file, the field's place and the rule. Limits are
// crossed by as little as possible: "PathTooLong" adds 4080 characters to the 17 that name the
// recorder, making 4097 against 4096, and "NestedTooDeep" puts four arrays in an object, making
// five levels against four. "LargerThan16MiB" pads a valid document with spaces, so only its size
// is wrong. Where two faults could be reported, the expected text also fixes which one is.
const RefusalCase kRefusals[] = {
    {"Empty", [] { return std::string(); },
     "rec.json: line 1, column 1: is not JSON: unexpected end of input; expected '[', '{', or a literal"},
    {"NotJson", [] { return std::string("not json"); }, "rec.json: line 1, column 2: is not JSON: invalid literal"},
    {"SyntaxErrorOnLaterLine",
     [] { return std::string("{\n  \"format\": \"vexa-device-set\",\n  \"version\": 1,\n  \"interfaces\": [x]\n}"); },
     "rec.json: line 4, column 18: is not JSON: invalid literal"},
    {"BadUtf8InText", [] { return std::string("{\"format\": \"vexa\xFF\"}"); },
     "rec.json: line 1, column 17: is not JSON: invalid string: ill-formed UTF-8 byte"},
    {"TrailingGarbage", [] { return Document("") + " x"; },
     "rec.json: line 1, column 63: is not JSON: invalid literal"},
    {"TopLevelArray", [] { return std::string("[]"); },
     "rec.json: needs a JSON object with format, version and interfaces"},
    {"TopLevelNumber", [] { return std::string("1"); },
     "rec.json: needs a JSON object with format, version and interfaces"},
    {"WrongFormat", [] { return std::string(R"({"format": "vexa-other", "version": 1, "interfaces": []})"); },
     "rec.json: format: names an unknown format version"},
    {"FormatAsObject", [] { return std::string(R"({"format": {}, "version": 1, "interfaces": []})"); },
     "rec.json: format: names an unknown format version"},
    {"VersionFour", [] { return std::string(R"({"format": "vexa-device-set", "version": 4, "interfaces": []})"); },
     "rec.json: version: names an unknown format version"},
    {"VersionZero", [] { return std::string(R"({"format": "vexa-device-set", "version": 0, "interfaces": []})"); },
     "rec.json: version: names an unknown format version"},
    {"VersionAsText", [] { return std::string(R"({"format": "vexa-device-set", "version": "1", "interfaces": []})"); },
     "rec.json: version: names an unknown format version"},
    {"VersionAsFraction",
     [] { return std::string(R"({"format": "vexa-device-set", "version": 1.0, "interfaces": []})"); },
     "rec.json: version: names an unknown format version"},
    // A version it does not know is told before what it cannot read in the entries.
    {"VersionFourAfterEntriesOfAnotherShape",
     [] { return std::string(R"({"interfaces": [{"idx": 0}], "format": "vexa-device-set", "version": 4})"); },
     "rec.json: version: names an unknown format version"},
    {"MissingFormat", [] { return std::string(R"({"version": 1, "interfaces": []})"); },
     "rec.json: format: is missing"},
    {"MissingVersion", [] { return std::string(R"({"format": "vexa-device-set", "interfaces": []})"); },
     "rec.json: version: is missing"},
    {"MissingInterfaces", [] { return std::string(R"({"format": "vexa-device-set", "version": 1})"); },
     "rec.json: interfaces: is missing"},
    {"InterfacesNotAnArray",
     [] { return std::string(R"({"format": "vexa-device-set", "version": 1, "interfaces": {}})"); },
     "rec.json: interfaces: needs an array"},
    {"InterfacesAsText",
     [] { return std::string(R"({"format": "vexa-device-set", "version": 1, "interfaces": "none"})"); },
     "rec.json: interfaces: needs an array"},
    {"UnknownTopLevelField",
     [] { return std::string(R"({"format": "vexa-device-set", "version": 1, "interfaces": [], "Format": 1})"); },
     "rec.json: Format: is not a known field"},
    {"TopLevelFieldTwice",
     [] { return std::string(R"({"format": "vexa-device-set", "version": 1, "version": 1, "interfaces": []})"); },
     "rec.json: version: appears twice"},
    {"EntryNotAnObject", [] { return Document("7"); }, "rec.json: interfaces[0]: needs an object"},
    {"IndexMissing", [] { return Document(R"({"vendor_id": "046d", "product_id": "c31c"})"); },
     "rec.json: interfaces[0].index: is missing"},
    {"IndexOutOfOrder",
     [] {
       // The first entry is right and the second skips a number, so the message must name entry 1
       // and the index expected there.
       return Document(
           R"({"index": 0, "vendor_id": "046d", "product_id": "c31c"}, {"index": 2, "vendor_id": "046d", "product_id": "c31c"})");
     },
     "rec.json: interfaces[1].index: needs 1 (entries follow the member-index order)"},
    {"IndexNegative", [] { return Document(R"({"index": -1, "vendor_id": "046d", "product_id": "c31c"})"); },
     "rec.json: interfaces[0].index: needs 0 (entries follow the member-index order)"},
    {"VendorIdInCapitals", [] { return Document(R"({"index": 0, "vendor_id": "046D", "product_id": "c31c"})"); },
     "rec.json: interfaces[0].vendor_id: needs four lower-case hexadecimal digits"},
    {"ProductIdAsNumber", [] { return Document(R"({"index": 0, "vendor_id": "046d", "product_id": 49948})"); },
     "rec.json: interfaces[0].product_id: needs four lower-case hexadecimal digits"},
    {"ProductIdMissing", [] { return Document(R"({"index": 0, "vendor_id": "046d"})"); },
     "rec.json: interfaces[0].product_id: is missing"},
    {"UnknownEntryFieldWithControls",
     [] { return Document(R"({"index": 0, "vendor_id": "046d", "product_id": "c31c", "\u001b[31mred": 1})"); },
     "rec.json: interfaces[0].\\x1b[31mred: is not a known field"},
    {"EntryFieldTwice",
     [] { return Document(R"({"index": 0, "index": 0, "vendor_id": "046d", "product_id": "c31c"})"); },
     "rec.json: interfaces[0].index: appears twice"},
    {"SerialOfAnotherMaker",
     [] { return Document(R"({"index": 0, "vendor_id": "046d", "product_id": "c31c", "serial": [65]})"); },
     "rec.json: interfaces[0].serial: belongs only to an interface with a path (one that names the recorder)"},
    {"SerialUnitTooLarge",
     [] {
       // The first two units are valid, which shows that the message gives the position of the bad
       // unit, 2, and not just the field.
       return Document(RecorderEntry(0, R"("open": "free", "serial": [65, 66, 70000], "capabilities": "failed")"));
     },
     "rec.json: interfaces[0].serial[2]: needs a number from 1 to 65535"},
    {"SerialUnitZero",
     [] { return Document(RecorderEntry(0, R"("open": "free", "serial": [0], "capabilities": "failed")")); },
     "rec.json: interfaces[0].serial[0]: needs a number from 1 to 65535"},
    {"SerialUnitNegative",
     [] { return Document(RecorderEntry(0, R"("open": "free", "serial": [-65], "capabilities": "failed")")); },
     "rec.json: interfaces[0].serial[0]: needs a number from 1 to 65535"},
    {"SerialUnitFraction",
     [] { return Document(RecorderEntry(0, R"("open": "free", "serial": [65.5], "capabilities": "failed")")); },
     "rec.json: interfaces[0].serial[0]: needs a number from 1 to 65535"},
    {"SerialAsText",
     [] { return Document(RecorderEntry(0, R"("open": "free", "serial": "A1", "capabilities": "failed")")); },
     "rec.json: interfaces[0].serial: needs an array of UTF-16 code units, or null"},
    {"SerialOf127Units", [] { return Document(SerialOfUnits(127)); },
     "rec.json: interfaces[0].serial: holds more than 126 units"},
    {"SerialMissing", [] { return Document(RecorderEntry(0, R"("open": "free", "capabilities": "failed")")); },
     "rec.json: interfaces[0].serial: is missing"},
    {"SerialOfHeldInterface", [] { return Document(RecorderEntry(0, R"("open": "held", "serial": [65])")); },
     "rec.json: interfaces[0].serial: belongs only to an interface that opened (open is \"free\")"},
    {"PathWithNul", [] { return Document(FreeEntry(0, {}, R"("\\\\?\\hid#vid_11b7&pid_2011#\u0000x")")); },
     "rec.json: interfaces[0].path: holds a NUL byte"},
    {"PathByteZero", [] { return Document(FreeEntry(0, {}, "[118, 0]")); },
     "rec.json: interfaces[0].path[1]: needs a byte from 1 to 255"},
    {"PathByteTooLarge", [] { return Document(FreeEntry(0, {}, "[118, 256]")); },
     "rec.json: interfaces[0].path[1]: needs a byte from 1 to 255"},
    {"PathTooLong",
     [] { return Document(FreeEntry(0, {}, "\"vid_11b7&pid_2011" + std::string(4096 - 17 + 1, 'x') + "\"")); },
     "rec.json: interfaces[0].path: is longer than 4096 bytes"},
    {"PathAsNumber", [] { return Document(FreeEntry(0, {}, "7")); },
     "rec.json: interfaces[0].path: needs a text or an array of bytes"},
    {"PathNotNamingRecorder", [] { return Document(FreeEntry(0, {}, R"("\\\\?\\hid#VID_11B7&PID_2011#x")")); },
     "rec.json: interfaces[0].path: needs a path that names the recorder (vid_11b7&pid_2011), or a hidraw node "
     "beside it"},
    {"NodePathInVersionTwo", [] { return DocumentV2(FreeEntry(0, R"("node": "hidraw3")", kNodePath)); },
     "rec.json: interfaces[0]: needs format version 3"},
    {"FailureInVersionTwo",
     [] { return DocumentV2(RecorderEntry(0, R"("open": {"error": 5, "failure": "refused"})")); },
     "rec.json: interfaces[0]: needs format version 3"},
    {"NodePathWithoutNode", [] { return DocumentV3(FreeEntry(0, {}, kNodePath)); },
     "rec.json: interfaces[0].path: needs a path that names the recorder (vid_11b7&pid_2011), or a hidraw node "
     "beside it"},
    {"NodePathOfAnotherDevice",
     [] {
       // The path, the node and the open state would be acceptable for a recorder. Only the ids
       // are wrong, and a node path does not carry any ids that could show it.
       return DocumentV3(R"({"index": 0, "vendor_id": "046d", "product_id": "c31c", "path": "/dev/hidraw3", )"
                         R"("node": "hidraw3", "open": "held"})");
     },
     "rec.json: interfaces[0].vendor_id: needs the recorder's ids (11b7:2011) beside a hidraw node"},
    {"InterfaceBesideAWindowsPath", [] { return DocumentV3(FreeEntry(0, R"("interface": 1)")); },
     "rec.json: interfaces[0].interface: stands only beside a path that is no Windows path (its marker says it)"},
    {"InterfaceOutOfRange",
     [] { return DocumentV3(FreeEntry(0, R"("node": "hidraw3", "interface": 256)", kNodePath)); },
     "rec.json: interfaces[0].interface: needs a USB interface number from 0 to 255"},
    {"FailureUnknown", [] { return DocumentV3(RecorderEntry(0, R"("open": {"error": 5, "failure": "lost"})")); },
     "rec.json: interfaces[0].open.failure: needs \"refused\", \"gone\" or \"other\""},
    {"NodeTwice",
     [] {
       // The two paths differ, so the repeated node is the only thing to refuse.
       return DocumentV3(FreeEntry(0, R"("node": "hidraw3")", kNodePath) + "," +
                         FreeEntry(1, R"("node": "hidraw3")", R"("/dev/other")"));
     },
     "rec.json: interfaces[1].node: repeats the node of an earlier interface"},
    {"PathTwice", [] { return Document(FreeEntry(0) + "," + FreeEntry(1)); },
     "rec.json: interfaces[1].path: repeats the path of an earlier interface"},
    {"IdsNotThePaths",
     [] {
       // The path says 2011 and the field says 2012. The message names the field and quotes the id
       // from the path.
       return Document(
           R"({"index": 0, "vendor_id": "11b7", "product_id": "2012", "path": "vid_11b7&pid_2011", "open": "held"})");
     },
     "rec.json: interfaces[0].product_id: differs from the id the path carries (2011)"},
    {"NodeNotThePaths",
     [] {
       // The path carries a node of its own, hidraw4, so a different "node" field beside it is a
       // contradiction.
       return Document(FreeEntry(0, R"("node": "hidraw3")",
                                 R"("\\\\?\\hid#vid_11b7&pid_2011#hidraw4#{4d1e55b2-f16f-11cf-88cb-001111000030}")"));
     },
     "rec.json: interfaces[0].node: differs from the node the path names (hidraw4)"},
    {"NodeWithoutOneInPath", [] { return Document(FreeEntry(0, R"("node": "hidraw3")")); },
     "rec.json: interfaces[0].node: stands beside a path that names no hidraw node"},
    {"OpenMissing", [] { return Document(RecorderEntry(0, "")); }, "rec.json: interfaces[0].open: is missing"},
    {"OpenUnknown", [] { return Document(RecorderEntry(0, R"("open": "busy")")); },
     "rec.json: interfaces[0].open: needs \"free\", \"held\", \"not-recorder\" or {\"error\": CODE}"},
    {"OpenErrorZero", [] { return Document(RecorderEntry(0, R"("open": {"error": 0})")); },
     "rec.json: interfaces[0].open.error: needs a platform code from 1 to 4294967295"},
    {"OpenErrorTooLarge", [] { return Document(RecorderEntry(0, R"("open": {"error": 4294967296})")); },
     "rec.json: interfaces[0].open.error: needs a platform code from 1 to 4294967295"},
    {"OpenWithMoreThanAnError", [] { return Document(RecorderEntry(0, R"("open": {"error": 5, "why": 1})")); },
     "rec.json: interfaces[0].open: needs \"free\", \"held\", \"not-recorder\" or {\"error\": CODE}"},
    {"LengthsMissing",
     [] { return Document(RecorderEntry(0, R"("open": "free", "serial": null, "input_report_length": 64)")); },
     "rec.json: interfaces[0].output_report_length: is missing"},
    {"LengthTooLarge",
     [] {
       // 65536 is one more than a sixteen-bit length can hold; the other length is valid.
       return Document(RecorderEntry(
           0, R"("open": "free", "serial": null, "input_report_length": 65536, "output_report_length": 1)"));
     },
     "rec.json: interfaces[0].input_report_length: needs a byte length from 0 to 65535"},
    {"LengthsBesideFailedCapabilities",
     [] {
       // Failed capabilities mean that no lengths are known, so even a single length beside them
       // is refused.
       return Document(
           RecorderEntry(0, R"("open": "free", "serial": null, "capabilities": "failed", "output_report_length": 1)"));
     },
     "rec.json: interfaces[0].output_report_length: cannot stand beside capabilities \"failed\""},
    {"CapabilitiesUnknown",
     [] { return Document(RecorderEntry(0, R"("open": "free", "serial": null, "capabilities": "ok")")); },
     "rec.json: interfaces[0].capabilities: needs \"failed\""},
    {"WriteOutcomeUnknown", [] { return Document(FreeEntry(0, R"("write": {"outcome": "done", "error": 0})")); },
     "rec.json: interfaces[0].write.outcome: needs completed, refused, failed, timed-out, stuck or late"},
    {"PortInVersionOne", [] { return Document(FreeEntry(0) + "," + FreeEntry(1, R"("port": "1-1")", kOtherPath)); },
     "rec.json: interfaces[1].port: needs format version 2"},
    {"PortInVersionOneGivenLast",
     [] {
       // The version comes after the entries, so when the port is read it is not yet known that
       // version 1 forbids it. The refusal must still be the same as with the version in front.
       return R"({"interfaces": [)" + FreeEntry(0, R"("port": "1-1")") +
              R"(], "format": "vexa-device-set", "version": 1})";
     },
     "rec.json: interfaces[0].port: needs format version 2"},
    {"PortOfAnotherMaker",
     [] { return DocumentV2(R"({"index": 0, "vendor_id": "046d", "product_id": "c31c", "port": "1-1"})"); },
     "rec.json: interfaces[0].port: belongs only to an interface with a path (one that names the recorder)"},
    {"PortEmpty", [] { return DocumentV2(FreeEntry(0, R"("port": "")")); }, kPortNeeds},
    {"PortTooLong", [] { return DocumentV2(FreeEntry(0, R"("port": ")" + std::string(257, 'p') + "\"")); }, kPortNeeds},
    {"PortWithTerminalControl", [] { return DocumentV2(FreeEntry(0, R"("port": "1-1\u001b[2J")")); }, kPortNeeds},
    {"PortWithC1Control", [] { return DocumentV2(FreeEntry(0, R"("port": "1-1\u009b")")); }, kPortNeeds},
    {"PortWithNul", [] { return DocumentV2(FreeEntry(0, R"("port": "1-1\u0000")")); }, kPortNeeds},
    {"PortWithSpace", [] { return DocumentV2(FreeEntry(0, R"("port": "1-1 ")")); }, kPortNeeds},
    {"PortNotAscii", [] { return DocumentV2(FreeEntry(0, R"("port": "1-1\u00e9")")); }, kPortNeeds},
    {"PortAsNumber", [] { return DocumentV2(FreeEntry(0, R"("port": 11)")); }, kPortNeeds},
    {"PortAsNull", [] { return DocumentV2(FreeEntry(0, R"("port": null)")); }, kPortNeeds},
    {"WriteOutcomeMissing", [] { return Document(FreeEntry(0, R"("write": {"error": 0})")); },
     "rec.json: interfaces[0].write.outcome: is missing"},
    {"WriteErrorNegative", [] { return Document(FreeEntry(0, R"("write": {"outcome": "failed", "error": -1})")); },
     "rec.json: interfaces[0].write.error: needs a platform code from 0 to 4294967295"},
    {"WriteUnknownField", [] { return Document(FreeEntry(0, R"("write": {"outcome": "failed", "bytes": 64})")); },
     "rec.json: interfaces[0].write.bytes: is not a known field"},
    {"WriteAsText", [] { return Document(FreeEntry(0, R"("write": "failed")")); },
     "rec.json: interfaces[0].write: needs an object with outcome and error"},
    {"NestedTooDeep", [] { return Document(R"({"index": 0, "x": [[[[1]]]]})"); },
     "rec.json: interfaces[0]: nests deeper than 4 levels"},
    {"EntryOfTooManyValues", [] { return Document(R"({"index": 0, "x": )" + ArrayOfOnes(8192) + "}"); },
     "rec.json: interfaces[0]: holds more than 8192 values"},
    {"TooManyInterfaces", [] { return ManyKeyboards(65537); },
     "rec.json: interfaces: holds more than 65536 interfaces"},
    {"LargerThan16MiB", [] { return Document("") + std::string(16u << 20, ' '); }, "rec.json: is larger than 16 MiB"},
};

class RecordingRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RecordingRefusal, NamesTheFileAndThePlace) {
  const RefusalCase& c = GetParam();
  // The name given here is what the expected messages begin with.
  const SimSetParse parsed = ParseRecording(c.document(), "rec.json");
  EXPECT_FALSE(parsed.ok);
  // Nothing is handed out on a refusal, even when entries before the faulty one were good, as in
  // "IndexOutOfOrder".
  EXPECT_TRUE(parsed.interfaces.empty());
  EXPECT_EQ(parsed.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceRecording, AsManyInterfacesAsAllowedAreRead) {
  // Exactly the limit; the "TooManyInterfaces" case has one more and is refused.
  const SimSetParse parsed = ParseRecording(ManyKeyboards(65536), "rec.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.interfaces.size(), 65536u);
}

// Version 1, written before ports, is still read: its interfaces have none.
TEST(DeviceRecording, VersionOneIsReadWithoutPorts) {
  // Both entries have the same serial number, so the second needs a path of its own.
  const SimSetParse parsed = ParseRecording(Document(FreeEntry(0) + "," + FreeEntry(1, {}, kOtherPath)), "v1.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 2u);
  // No port in the document becomes an empty text, not an error.
  EXPECT_EQ(parsed.interfaces[0].port, "");
  SimHidBus bus(parsed.interfaces);
  const Inventory inventory = vexa::testing::TakeSeamInventory(bus);
  // With neither a port nor an interface marker to tell them apart, the two must still be listed
  // separately and not merged because of their common serial number.
  ASSERT_EQ(inventory.recorders.size(), 2u) << "two interfaces of one serial number without markers";
  EXPECT_EQ(inventory.recorders[1].port, "");
}

TEST(DeviceRecording, PortsReplayAndTellOneSerialNumberApart) {
  // Tests two limits at once: 256 characters is the longest port allowed, and '~' is the last
  // character allowed in one.
  const std::string longest(256, '~');
  const SimSetParse parsed = ParseRecording(
      DocumentV2(FreeEntry(0, R"("port": "1-1.2")") + "," + FreeEntry(1, R"("port": ")" + longest + "\"", kOtherPath)),
      "v2.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.interfaces[0].port, "1-1.2");
  EXPECT_EQ(parsed.interfaces[1].port, longest);
  // The parsed interfaces go through a bus and a search, to show that the port reaches the
  // recorders found and not only the parser's result.
  SimHidBus bus(parsed.interfaces);
  const Inventory inventory = vexa::testing::TakeSeamInventory(bus);
  ASSERT_EQ(inventory.recorders.size(), 2u);
  EXPECT_EQ(inventory.recorders[0].port, "1-1.2");
  EXPECT_EQ(inventory.recorders[1].port, longest);
}

TEST(DeviceRecording, LongestPathAndSerialAreRead) {
  // The part that names the recorder has 17 characters, so the path is exactly 4096 bytes long,
  // the most allowed.
  const std::string path = "vid_11b7&pid_2011" + std::string(4096 - 17, 'x');
  std::string units;
  // Counts down from 65535 to 65410. The values all differ, so a unit lost or out of place would
  // change the last one, and the first is the largest a unit may be.
  for (int i = 0; i < 126; ++i) units += (i == 0 ? "" : ",") + std::to_string(0xFFFF - i);
  // Failed capabilities spare the entry its two length fields, which would otherwise be required.
  const SimSetParse parsed = ParseRecording(
      Document(RecorderEntry(0, R"("open": "free", "serial": [)" + units + R"(], "capabilities": "failed")",
                             "\"" + path + "\"")),
      "rec.json");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.interfaces[0].path, path);
  // Asserted first because taking the last unit of an empty text is undefined.
  ASSERT_EQ(parsed.interfaces[0].serial.size(), 126u);
  EXPECT_EQ(parsed.interfaces[0].serial.back(), char16_t(0xFFFF - 125));
}

}  // namespace
}  // namespace vexa::sim
