/*
 * Checks how a line of text turns into simulated HID interfaces, and how a bus built from them
 * then acts. Semicolons separate the interfaces and commas the fields of one, with a default for
 * what is left out. Good texts are checked field by field; a table of bad ones must give no
 * interfaces and a message that names the item and the field. The last two tests hand the parsed
 * interfaces to a SimHidBus, to see that unplug and open=slow take effect when a device is opened.
 */
#include "device/sim/SimDeviceSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "device/dialog/RecorderLookup.h"

namespace vexa::sim {
namespace {

TEST(SimulatedSet, DefaultIsOneRecorderWithSerialSim0001) {
  const auto set = DefaultSimulatedSet();
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].serial, u"SIM0001");
  EXPECT_EQ(set[0].vendorId, RecorderVendorId);
  EXPECT_EQ(set[0].productId, RecorderProductId);
  // 0 is a real interface number, written into the path as &mi_00#, so an interface without one
  // carries -1.
  EXPECT_EQ(set[0].interfaceNumber, -1);
}

TEST(SimulatedSet, EmptyItemsAreInterfacesWithEveryDefault) {
  // Two separators make three items. An empty item still counts as an interface, so a trailing
  // semicolon adds one.
  const SimSetParse parsed = ParseSimulatedSet(";;");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 3u);
  for (const SimInterface& device : parsed.interfaces) {
    EXPECT_TRUE(device.serial.empty());
    EXPECT_EQ(device.vendorId, 0x11B7);
    EXPECT_EQ(device.productId, 0x2011);
    EXPECT_EQ(device.heldBy, Hold::None);
    EXPECT_EQ(device.inputReportLength, 64);
    EXPECT_EQ(device.outputReportLength, 64);
    EXPECT_EQ(device.write, WriteBehaviour::Ok);
    EXPECT_FALSE(device.serialReadFails);
    EXPECT_FALSE(device.capabilitiesFail);
  }
}

TEST(SimulatedSet, ALateWriteKeepsItsTime) {
  const SimSetParse parsed = ParseSimulatedSet("write=late:3000");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.interfaces.at(0).write, WriteBehaviour::Late);
  // The time after late: lands in slowMs, the same field that write=slow:250 fills; the write
  // behaviour tells the two apart.
  EXPECT_EQ(parsed.interfaces.at(0).slowMs, 3000u);
}

TEST(SimulatedSet, EveryFieldIsRead) {
  // The adjacent literals join into one text, so the "open=" that ends the first piece goes on as
  // open=slow:40. Six items follow from five semicolons. The vendor id is given in lower case and
  // the product id in upper case, so both kinds of hex digit are covered.
  const SimSetParse parsed = ParseSimulatedSet(
      "serial=AB\xC3\xA9,vid=046d,pid=C31C,mi=1,port=1-1.2,held=exclusive,in=32,out=1024,write=slow:250,unplug=3,open="
      "slow:40;"
      "noserial,nocaps,held=shared,write=timeout;write=refuse;write=fail;serial=,write=ok;write=stuck,open=error:5");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.interfaces.size(), 6u);
  const SimInterface& first = parsed.interfaces[0];
  EXPECT_EQ(first.serial, u"AB\u00E9");
  EXPECT_EQ(first.vendorId, 0x046D);
  EXPECT_EQ(first.productId, 0xC31C);
  EXPECT_EQ(first.interfaceNumber, 1);
  EXPECT_EQ(first.port, "1-1.2");
  EXPECT_EQ(parsed.interfaces[1].port, "") << "no port unless one is given";
  EXPECT_EQ(first.heldBy, Hold::Exclusive);
  EXPECT_EQ(first.inputReportLength, 32);
  EXPECT_EQ(first.outputReportLength, 1024);
  EXPECT_EQ(first.write, WriteBehaviour::Slow);
  EXPECT_EQ(first.slowMs, 250u);
  EXPECT_EQ(first.unplugAfterOpens, 3u);
  EXPECT_EQ(first.openDelayMs, 40u);
  const SimInterface& second = parsed.interfaces[1];
  // noserial and nocaps are bare flags; the table of bad sets shows that nocaps=1 is refused.
  EXPECT_TRUE(second.serialReadFails);
  EXPECT_TRUE(second.capabilitiesFail);
  EXPECT_EQ(second.heldBy, Hold::Shared);
  EXPECT_EQ(second.write, WriteBehaviour::Timeout);
  EXPECT_EQ(parsed.interfaces[2].write, WriteBehaviour::Refuse);
  EXPECT_EQ(parsed.interfaces[3].write, WriteBehaviour::Fail);
  // A serial may be given as empty, unlike a number: in= with nothing after it is refused.
  EXPECT_TRUE(parsed.interfaces[4].serial.empty());
  EXPECT_EQ(parsed.interfaces[4].write, WriteBehaviour::Ok);
  EXPECT_EQ(parsed.interfaces[5].write, WriteBehaviour::Stuck);
  // open= takes two forms: slow:40 fills openDelayMs, error:5 fills openError.
  EXPECT_EQ(parsed.interfaces[5].openError, 5u);
}

TEST(SimulatedSet, SerialBeyondTheBasicPlaneBecomesASurrogatePair) {
  // These four UTF-8 bytes are U+1F3B5, too large for one 16-bit unit. The serial must hold two,
  // 0xD83C and 0xDFB5, which is also how the compiler stores the u"" literal below.
  const SimSetParse parsed = ParseSimulatedSet("serial=\xF0\x9F\x8E\xB5");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.interfaces[0].serial, u"\U0001F3B5");
}

// Items are counted from 1 and empty ones count too: ";;pid=20110" fails in item 3.
struct BadSet {
  const char* name;
  const char* set;
  const char* mentions;  // the item and field the message must name
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BadSet& c, std::ostream* os) { *os << c.name; }

// Several cases sit just outside a limit: 86400001 is one millisecond more than a day (24 * 3600 *
// 1000), and 99999999999 does not fit in 32 bits. \xC3 opens a two-byte UTF-8 sequence that never
// ends, and \xC0\xAF is an overlong spelling of a slash, which UTF-8 forbids.
const BadSet kBadSets[] = {
    {"UnknownField", "serial=A;colour=red", "item 2, field 'colour=red'"},
    {"VidNotHex", "vid=12g4", "item 1, field 'vid=12g4'"},
    {"VidTooShort", "vid=11b", "item 1, field 'vid=11b'"},
    {"PidTooLong", ";;pid=20110", "item 3, field 'pid=20110'"},
    {"MiNotANumber", "mi=x", "item 1, field 'mi=x'"},
    {"MiNegative", "mi=-1", "item 1, field 'mi=-1'"},
    {"HeldUnknown", "held=loosely", "item 1, field 'held=loosely'"},
    {"OutTooLarge", "out=70000", "item 1, field 'out=70000'"},
    {"InEmpty", "in=", "item 1, field 'in='"},
    {"WriteUnknown", "write=later", "item 1, field 'write=later'"},
    {"SlowWithoutMs", "write=slow:", "item 1, field 'write=slow:'"},
    {"LateWithoutMs", "write=late:", "item 1, field 'write=late:'"},
    {"LateNotANumber", "write=late:soon", "item 1, field 'write=late:soon'"},
    {"FlagWithValue", "nocaps=1", "item 1, field 'nocaps=1'"},
    {"FieldWithoutValue", "serial", "item 1, field 'serial'"},
    {"EmptyFieldInItem", "serial=A,,mi=1", "item 1, field ''"},
    {"BadUtf8", "serial=\xC3", "item 1, field 'serial=\xC3'"},
    {"OverlongUtf8", "serial=\xC0\xAF", "item 1, field 'serial=\xC0\xAF'"},
    {"UnplugZero", "unplug=0", "item 1, field 'unplug=0'"},
    {"OpenNotSlow", "open=fast", "item 1, field 'open=fast'"},
    {"PortBadUtf8", "port=1-1\xC3", "item 1, field 'port=1-1\xC3'"},
    {"PortWithoutValue", "serial=A;port", "item 2, field 'port'"},
    {"ArriveNotANumber", "arrive=soon", "item 1, field 'arrive=soon'"},
    {"ArriveNegative", "arrive=-5", "item 1, field 'arrive=-5'"},
    {"ArrivePastADay", "serial=A;arrive=86400001", "item 2, field 'arrive=86400001'"},
    {"ArrivePast32Bits", "arrive=99999999999", "item 1, field 'arrive=99999999999'"},
    {"ArriveWithoutValue", "arrive", "item 1, field 'arrive'"},
};

class BadSimulatedSet : public ::testing::TestWithParam<BadSet> {};

TEST_P(BadSimulatedSet, IsRefusedNamingItemAndField) {
  const SimSetParse parsed = ParseSimulatedSet(GetParam().set);
  EXPECT_FALSE(parsed.ok);
  // A bad item takes the good ones before it down too: "serial=A;colour=red" must not leave the
  // first interface behind.
  EXPECT_TRUE(parsed.interfaces.empty());
  EXPECT_NE(parsed.error.find(GetParam().mentions), std::string::npos) << parsed.error;
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadSimulatedSet, ::testing::ValuesIn(kBadSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatedBus, InterfaceUnpluggedAfterItsNthOpenIsClosed) {
  // With unplug=2 both rounds of the loop must succeed, and the interface is gone once the second
  // handle is closed. The lookups in between do not use up the count.
  SimHidBus bus(ParseSimulatedSet("serial=A,unplug=2").interfaces);
  const std::string path = bus.PathOf(0);
  DevicePathBuffer out;
  for (int open = 1; open <= 2; ++open) {
    SCOPED_TRACE(open);
    ASSERT_EQ(LookupRecorderPath(bus, 0, out), LookupResult::Found);
    const PlatformHandle handle = bus.OpenDevice(path.c_str(), ShareMode::Shared);
    ASSERT_NE(handle, kInvalidHandle);
    bus.CloseHandle(handle);
  }
  EXPECT_EQ(LookupRecorderPath(bus, 0, out), LookupResult::Refused);
  EXPECT_EQ(bus.OpenDevice(path.c_str(), ShareMode::Shared), kInvalidHandle);
  EXPECT_EQ(bus.LastError(), kErrorFileNotFound);
}

TEST(SimulatedBus, SlowInterfaceKeepsItsOpenerWaiting) {
  SimHidBus bus(ParseSimulatedSet("serial=A,open=slow:150").interfaces);
  // The steady clock is used because a change of the system time cannot move it. Only the lower
  // bound is checked, since a busy machine may take longer.
  const auto started = std::chrono::steady_clock::now();
  const PlatformHandle handle = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Shared);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  ASSERT_NE(handle, kInvalidHandle);
  bus.CloseHandle(handle);
}

}  // namespace
}  // namespace vexa::sim
