/*
 * Builds simulated HID buses, takes an inventory of them and compares the recorders found with
 * hand-written tables, and finally with the dialog's own scan. A recorder carries indices into the
 * inventory's list of interfaces, and these tie a count, a port or a claim back to a place on the
 * bus. The claim tests go on from a finished inventory: they hold or replace an interface, then
 * claim a recorder through the same devices object. Order matters there, because a claimed device
 * and any handle the test opened must be released before the bus is compared with an empty set of
 * resources.
 */
#include "device/RecorderInventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "device/dialog/DeviceScan.h"
#include "device/dialog/SerialText.h"
#include "tests/support/InstrumentedHidPlatform.h"
#include "tests/support/SeamInventory.h"
#include "tests/support/SimRecorders.h"

namespace vexa {
namespace {

using namespace testing_sim;
using sim::SimCall;
// The bus seen through the tests' instrumented seam: its call log, faults and waits.
using SimHidBus = testing::InstrumentedSimBus;
using testing::DevicesOver;
using testing::TakeSeamInventory;

// Keeps order and duplicates, so one comparison checks the number of recorders, their order and
// their text. A recorder without a serial number adds an empty string rather than dropping out.
std::vector<std::u16string> Serials(const Inventory& inventory) {
  std::vector<std::u16string> serials;
  for (const InventoryRecorder& recorder : inventory.recorders) serials.push_back(recorder.serial);
  return serials;
}

std::vector<SimInterface> Many(std::size_t count, SimInterface device) {
  return std::vector<SimInterface>(count, device);
}

// Flattens the parts in order, so an interface's index is the size of the parts before it plus its
// place in its own: after 130 keyboards the recorder LATE sits at index 130.
std::vector<SimInterface> Join(std::vector<std::vector<SimInterface>> parts) {
  std::vector<SimInterface> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Serial numbers run RA, RB, RC and so on, so a count of 8 ends at RH. An interface number of -1
// stands for a path without a marker.
std::vector<SimInterface> DistinctRecorders(std::size_t count, int interfaceNumber = -1) {
  std::vector<SimInterface> recorders;
  for (std::size_t i = 0; i < count; ++i) {
    recorders.push_back(Recorder(u"R" + std::u16string(1, static_cast<char16_t>('A' + i)), interfaceNumber));
  }
  return recorders;
}

// The interfaces are listed in bus order, which decides the expected order of the recorders.
// Several interfaces may yield one recorder, and some yield none.
struct InventoryCase {
  const char* name;
  std::vector<SimInterface> interfaces;
  std::vector<std::u16string> recorders;  // their serial numbers, in order
};

// Interfaces of one serial number join only when their markers differ. In TwoInFirstMetOrder the
// B2 at index 0 has no marker and the B2s at 3 and 4 carry markers 0 and 1, so the result is B2,
// A1, B2. TwoSerialLessOnZeroAndOne meets each marker twice and gives two recorders. A serial
// number is kept up to 126 units, so 200 units come back as 126, while serials of 40 and 41 units
// stay distinct.
const InventoryCase kInventories[] = {
    {"Nothing", {}, {}},
    {"OnlyOtherDevices", {Keyboard(), Keyboard()}, {}},
    {"OneRecorder", {Recorder(u"A1")}, {u"A1"}},
    {"OneRecorderOnTwoInterfaces", {Recorder(u"A1", 0), Recorder(u"A1", 1)}, {u"A1"}},
    {"TwoInFirstMetOrder",
     {Recorder(u"B2"), Keyboard(), Recorder(u"A1"), Recorder(u"B2", 0), Recorder(u"B2", 1)},
     {u"B2", u"A1", u"B2"}},
    {"EightRecordersAllListed", DistinctRecorders(8), {u"RA", u"RB", u"RC", u"RD", u"RE", u"RF", u"RG", u"RH"}},
    {"SerialLessWithoutMarkersOneEach", {SerialLess(), SerialLess(), SerialLess()}, {u"", u"", u""}},
    {"SerialLessOnInterfacesZeroAndOne", {SerialLess(0), SerialLess(1)}, {u""}},
    {"SerialLessInterfaceOneMetFirst", {SerialLess(1), SerialLess(0)}, {u""}},
    {"TwoSerialLessOnZeroAndOne", {SerialLess(0), SerialLess(1), SerialLess(1), SerialLess(0)}, {u"", u""}},
    {"SerialLessWhoseOnlyHidInterfaceIsOne", {SerialLess(1)}, {u""}},
    {"SerialAndSerialLessInOrder",
     {Recorder(u"A1"), SerialLess(0), SerialLess(1), Recorder(u"B2")},
     {u"A1", u"", u"B2"}},
    {"HeldExclusivelyIsNoRecorder", {HeldBy(Hold::Exclusive, Recorder(u"A1")), Recorder(u"B2")}, {u"B2"}},
    {"HeldSharedIsUsable", {HeldBy(Hold::Shared, Recorder(u"A1"))}, {u"A1"}},
    {"UnreadableSerialIsNoRecorder", {SerialUnreadable(Recorder(u"A1")), Recorder(u"B2")}, {u"B2"}},
    {"RecorderPathOtherAttributes", {OtherProductOnRecorderPath(u"A1")}, {}},
    {"OneCharacterSerials", {Recorder(u"7"), Recorder(u"0"), SerialLess()}, {u"7", u"0", u""}},
    {"WideSerial", {Recorder(u"\u00e9\u4e2d\U0001F3B5")}, {u"\u00e9\u4e2d\U0001F3B5"}},
    {"LongestUsbString", {Recorder(LongSerial(126))}, {LongSerial(126)}},
    {"LongerThanAUsbStringIsCut", {Recorder(LongSerial(200))}, {LongSerial(126)}},
    {"SerialsThatShareTheirFirst39Units",
     {Recorder(LongSerial(40)), Recorder(LongSerial(41))},
     {LongSerial(40), LongSerial(41)}},
    {"BeyondThe128thInterface", Join({Many(130, Keyboard()), {Recorder(u"LATE")}}), {u"LATE"}},
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name on a
// failure instead of the struct's bytes.
void PrintTo(const InventoryCase& c, std::ostream* os) { *os << c.name; }

class InventoryTable : public ::testing::TestWithParam<InventoryCase> {};

// Interfaces that are no recorder still appear in inventory.interfaces, which is why its size must
// equal the bus's and why an index means the same in both. An empty bus also counts as enumerated:
// finding nothing is not a failed search.
TEST_P(InventoryTable, ListsEveryRecorderAndReleasesEverything) {
  SimHidBus bus(GetParam().interfaces);
  const Inventory inventory = TakeSeamInventory(bus);
  EXPECT_TRUE(inventory.enumerated);
  EXPECT_EQ(inventory.interfaces.size(), GetParam().interfaces.size());
  EXPECT_EQ(Serials(inventory), GetParam().recorders);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
  EXPECT_EQ(bus.Calls(SimCall::GetPresentInterfaces), 1u) << "one enumeration per search";
}

// The generator turns the case's name into part of the test's name, so names must be unique within
// a table and made of letters and digits. The same holds for the other tables here.
INSTANTIATE_TEST_SUITE_P(Sets, InventoryTable, ::testing::ValuesIn(kInventories),
                         [](const auto& info) { return std::string(info.param.name); });

// Three interfaces drop out at three different stages: the first is refused when opened, the
// second opens but gives no serial number, and the keyboard is ruled out by its path.
TEST(Inventory, RecordsWhyAnInterfaceIsNoRecorder) {
  SimHidBus bus({HeldBy(Hold::Exclusive, Recorder(u"A1")), SerialUnreadable(Recorder(u"B2")), Keyboard()});
  const Inventory inventory = TakeSeamInventory(bus);
  ASSERT_EQ(inventory.interfaces.size(), 3u);
  EXPECT_EQ(inventory.interfaces[0].open, InventoryInterface::Open::Failed);
  EXPECT_EQ(inventory.interfaces[0].openFailure, OpenFailure::InUse);
  ASSERT_TRUE(inventory.interfaces[0].openError.has_value());
  EXPECT_EQ(inventory.interfaces[0].openError->code, kErrorSharingViolation);
  // The open itself succeeded, so the missing serial number is what tells this case from a held
  // interface.
  EXPECT_EQ(inventory.interfaces[1].open, InventoryInterface::Open::Ok);
  EXPECT_FALSE(inventory.interfaces[1].serial.has_value());
  EXPECT_FALSE(inventory.interfaces[2].namesRecorder);
  // Ids in the path that are not a recorder's are enough to leave the device unopened, so the
  // search does not disturb other devices.
  EXPECT_EQ(inventory.interfaces[2].open, InventoryInterface::Open::NotTried);
}

// The flag is set before the search starts, so no interface is recorded or opened. The interrupted
// mark is what tells this empty list from that of an empty bus.
TEST(Inventory, StopsBetweenInterfacesWhenAsked) {
  SimHidBus bus(DistinctRecorders(5));
  std::atomic<bool> stop{true};
  const Inventory inventory = TakeSeamInventory(bus, &stop);
  EXPECT_TRUE(inventory.interrupted);
  EXPECT_TRUE(inventory.interfaces.empty());
  EXPECT_EQ(bus.Calls(SimCall::OpenDevice), 0u);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

// Here the device opens and the attribute query fails, so nothing is known about what it is. That
// differs from RecorderPathOtherAttributes in the table above, where the attributes are read and
// show another product. The handle already open must still be closed, which the resource check
// proves.
TEST(Inventory, AttributesThatCannotBeReadAreAFailedOpenNotAnotherDevice) {
  SimHidBus bus({Recorder(u"A1")});
  bus.FailCall(SimCall::GetAttributes);
  const Inventory inventory = TakeSeamInventory(bus);
  ASSERT_EQ(inventory.interfaces.size(), 1u);
  EXPECT_EQ(inventory.interfaces[0].open, InventoryInterface::Open::Failed);
  ASSERT_TRUE(inventory.interfaces[0].openError.has_value());
  EXPECT_EQ(inventory.interfaces[0].openError->code, kErrorGenFailure);
  EXPECT_EQ(inventory.interfaces[0].openError->call, "HidD_GetAttributes");
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

// Both ids need four hex digits, in either case of letters. "pid_201" ends one digit short and
// "pid_20g1" holds a letter that is not hex, so both paths give no ids at all.
TEST(Inventory, PathIdsAreReadOnlyWhereThePathHasThem) {
  const struct {
    const char* path;
    bool found;
    std::uint16_t vendor, product;
  } cases[] = {
      {"\\\\?\\hid#vid_11b7&pid_2011&mi_01#x", true, 0x11B7, 0x2011},
      {"\\\\?\\HID#VID_046D&PID_C31C#x", true, 0x046D, 0xC31C},
      {"x#vid_1", false, 0, 0},
      {"x#vid_11b7&pid_201", false, 0, 0},
      {"x#vid_11b7&pid_20g1", false, 0, 0},
      {"vid_", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    // Reset for each case, because a failed read must leave both values alone. For
    // "x#vid_11b7&pid_201" the vendor could be read, yet it has to stay 0 since the product could
    // not.
    std::uint16_t vendor = 0, product = 0;
    EXPECT_EQ(IdsOfPath(c.path, vendor, product), c.found) << c.path;
    EXPECT_EQ(vendor, c.vendor) << c.path;
    EXPECT_EQ(product, c.product) << c.path;
  }
}

// A number of -1 means that the path has no readable marker; 0 would be a real interface.
struct MarkerCase {
  const char* path;
  int number;
};

// The digits are hex, so "0a" is 10 and "1F" is 16 + 15 = 31. A marker cut short by the end of the
// text, as in "&mi_0", or followed by something other than hex digits counts as absent. The
// dialog's scan differs: it reads one character at a fixed place and takes "mi_10" for 0.
TEST(Inventory, ReadsTheInterfaceMarkerAsTwoHexDigitsAnywhere) {
  const MarkerCase cases[] = {
      {"\\\\?\\hid#vid_11b7&pid_2011&mi_01#x", 1},
      {"\\\\?\\hid#vid_11b7&pid_2011&mi_0a#x", 10},
      {"\\\\?\\HID#VID_11B7&PID_2011&MI_1F#x", 31},
      {"\\\\?\\hid#vid_11b7&pid_2011#x", -1},
      {"\\\\?\\hid#vid_11b7&pid_2011&mi_#x", -1},
      {"&mi_0", -1},
      {"&mi_zz", -1},
  };
  for (const MarkerCase& c : cases) EXPECT_EQ(InterfaceNumberOfPath(c.path), c.number) << c.path;
}

// --- counting: no device is lost ------------------------------------------------------

// One recorder as a case expects it: its serial number, its own interfaces
// and its port.
struct Counted {
  // The port defaults to empty so that table rows for devices without one can leave it out. In the
  // initializers the name outside the parentheses is the member and the one inside is the
  // parameter.
  Counted(std::u16string serial, std::vector<std::size_t> interfaces, std::string port = {})
      : serial(std::move(serial)), interfaces(std::move(interfaces)), port(std::move(port)) {}
  std::u16string serial;
  std::vector<std::size_t> interfaces;
  std::string port;
  // Compares the serial number, the interface list and the port. The list is compared in order, so
  // {0, 3} and {3, 0} would differ.
  bool operator==(const Counted&) const = default;
};

// GoogleTest uses this to show a mismatch. Serial A on interfaces 0 and 3 at port 1-1 prints as {A
// on 0 3 at 1-1}.
std::ostream& operator<<(std::ostream& os, const Counted& c) {
  os << "{" << Narrow(c.serial) << " on";
  for (std::size_t i : c.interfaces) os << " " << i;
  return os << (c.port.empty() ? "" : " at " + c.port) << "}";
}

std::vector<Counted> CountedOf(const Inventory& inventory) {
  std::vector<Counted> counted;
  for (const InventoryRecorder& r : inventory.recorders) counted.push_back({r.serial, r.interfaces, r.port});
  return counted;
}

// The indices expected for a recorder are positions in this case's interfaces, with other devices
// counted too. In SameSerialWithoutMarkers the keyboard takes index 1, so the second recorder owns
// index 2.
struct CountingCase {
  const char* name;
  std::vector<SimInterface> interfaces;
  std::vector<Counted> recorders;
};

void PrintTo(const CountingCase& c, std::ostream* os) { *os << c.name; }

SimInterface At(const char* port, SimInterface device) { return PluggedInto(port, std::move(device)); }

// Without ports, the nth interface with a given marker goes to the nth recorder of that serial
// number, and the marker met most often sets the number of recorders. TheMostSharedMarkerDecides
// has markers 0, 1, 1, 1, 0: marker 1 comes three times, so there are three recorders, and the
// second marker 0 joins the second one, giving {0, 1}, {2, 4}, {3}. Ports override this pairing:
// in PortsTellOneSerialApart order alone would give {0, 2} and {1, 3}, but the ports give {0, 3}
// and {1, 2}.
const CountingCase kCountings[] = {
    // serial=A,mi=0;serial=A,mi=0: two devices, not one.
    {"SameSerialAndMarkerTwice", {Recorder(u"A", 0), Recorder(u"A", 0)}, {{u"A", {0}}, {u"A", {1}}}},
    // mi=1;mi=0;mi=1: two interfaces carry mi_01, so two serial-less recorders.
    {"SerialLessMarkerMetTwice", {SerialLess(1), SerialLess(0), SerialLess(1)}, {{u"", {0, 1}}, {u"", {2}}}},
    {"SameSerialWithoutMarkers", {Recorder(u"A"), Keyboard(), Recorder(u"A")}, {{u"A", {0}}, {u"A", {2}}}},
    {"SameSerialWithAndWithoutMarker", {Recorder(u"A"), Recorder(u"A", 0)}, {{u"A", {0}}, {u"A", {1}}}},
    {"TwoRecordersOfTwoInterfacesEach",
     {Recorder(u"A", 0), Recorder(u"A", 0), Recorder(u"A", 1), Recorder(u"A", 1)},
     {{u"A", {0, 2}}, {u"A", {1, 3}}}},
    {"TheMostSharedMarkerDecides",
     {SerialLess(0), SerialLess(1), SerialLess(1), SerialLess(1), SerialLess(0)},
     {{u"", {0, 1}}, {u"", {2, 4}}, {u"", {3}}}},
    {"SerialLessRecorderOwnsEachOfItsInterfaces", {SerialLess(0), SerialLess(1)}, {{u"", {0, 1}}}},
    {"AmongOthersInFirstMetOrder",
     {Keyboard(), Recorder(u"B"), Recorder(u"A", 0), Keyboard(), Recorder(u"A", 0), Recorder(u"B")},
     {{u"B", {1}}, {u"A", {2}}, {u"A", {4}}, {u"B", {5}}}},
    // Where the platform names ports, the interfaces of one device go together.
    {"PortsTellOneSerialApart",
     {At("1-1", Recorder(u"A", 0)), At("1-2", Recorder(u"A", 0)), At("1-2", Recorder(u"A", 1)),
      At("1-1", Recorder(u"A", 1))},
     {{u"A", {0, 3}, "1-1"}, {u"A", {1, 2}, "1-2"}}},
    {"PortsTellSerialLessApart",
     {At("1-1", SerialLess(0)), At("1-2", SerialLess(1)), At("1-1", SerialLess(1)), At("1-2", SerialLess(0))},
     {{u"", {0, 2}, "1-1"}, {u"", {1, 3}, "1-2"}}},
    {"PortsOfDevicesWithoutMarkers",
     {At("2-4.1", Recorder(u"A")), At("2-4.2", Recorder(u"A"))},
     {{u"A", {0}, "2-4.1"}, {u"A", {1}, "2-4.2"}}},
};

class RecorderCounting : public ::testing::TestWithParam<CountingCase> {};

// One comparison covers the number of recorders, their first-met order, and which interfaces and
// port belong to which, so an interface given to the wrong recorder fails here even when the count
// is right.
TEST_P(RecorderCounting, EveryDeviceIsARecorderWithItsOwnInterfaces) {
  SimHidBus bus(GetParam().interfaces);
  const Inventory inventory = TakeSeamInventory(bus);
  EXPECT_EQ(CountedOf(inventory), GetParam().recorders);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Sets, RecorderCounting, ::testing::ValuesIn(kCountings),
                         [](const auto& info) { return std::string(info.param.name); });

// --- ports ---------------------------------------------------------------------------

struct PortCase {
  const char* name;
  std::string reported;  // what the platform names
  std::string kept;      // what the inventory keeps
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

// A port is kept whole or dropped whole. 256 characters pass and 257 give an empty port, not a
// shortened one, and "1-1" followed by a control sequence does not become "1-1", since that could
// be another device's port. Spaces, control characters and bytes outside ASCII are refused
// wherever they stand.
const PortCase kPorts[] = {
    {"LinuxBusAndPorts", "1-1.2", "1-1.2"},
    {"WindowsLocationPath", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)",
     "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)"},
    {"Longest", std::string(256, 'p'), std::string(256, 'p')},
    {"None", "", ""},
    {"OneTooLong", std::string(257, 'p'), ""},
    {"Huge", std::string(1u << 20, 'p'), ""},
    {"TerminalControl", "1-1\x1b[2J", ""},
    {"CarriageReturn", "1-1\r1-2", ""},
    {"Tab", "\t1-1", ""},
    {"TrailingSpace", "1-1 ", ""},
    {"InnerSpace", "1-1 2", ""},
    {"Delete", "1-1\x7f", ""},
    {"C1Control", "1-1\xc2\x9b", ""},
    {"NotAscii", "1-1\xc3\xa9", ""},
    {"NotUtf8", "1-1\xff", ""},
};

class InventoryPort : public ::testing::TestWithParam<PortCase> {};

// What a platform names is outside input: a port that could not be shown
// safely, or could pass for another, is none, and the recorder still counts.
TEST_P(InventoryPort, IsKeptOnlyWhenItIsPlainText) {
  // Both interfaces report the same port and carry markers 0 and 1. They therefore form one
  // recorder whether the port is kept, because the ports agree, or dropped, because the serial
  // numbers agree and the markers differ. That lets one set of checks serve the whole table.
  SimHidBus bus(
      {PluggedInto(GetParam().reported, Recorder(u"A", 0)), PluggedInto(GetParam().reported, Recorder(u"A", 1))});
  const Inventory inventory = TakeSeamInventory(bus);
  ASSERT_EQ(inventory.interfaces.size(), 2u);
  EXPECT_EQ(inventory.interfaces[0].port, GetParam().kept);
  ASSERT_EQ(inventory.recorders.size(), 1u);
  EXPECT_EQ(inventory.recorders[0].port, GetParam().kept);
  EXPECT_EQ(inventory.recorders[0].interfaces, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

INSTANTIATE_TEST_SUITE_P(Values, InventoryPort, ::testing::ValuesIn(kPorts),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyboard has a port to report, so an empty one in its entry shows that it was not asked.
// Asking it as well would also raise the call count above the expected two.
TEST(InventoryPort, IsAskedOnlyOfTheRecordersInterfaces) {
  SimHidBus bus({PluggedInto("1-7", Keyboard()), PluggedInto("1-1", Recorder(u"A"))});
  const Inventory inventory = TakeSeamInventory(bus);
  EXPECT_EQ(inventory.interfaces[0].port, "") << "another maker's device keeps its port";
  EXPECT_EQ(inventory.interfaces[1].port, "1-1");
  // The size, then the text: twice for the one recorder interface.
  EXPECT_EQ(bus.Calls(SimCall::GetInterfacePort), 2u);
}

// The size of the first port is read and only its text fails, so a length already known must not
// lead to a partial port. The second interface is still asked, and keeps its own port.
TEST(InventoryPort, APortThatCannotBeReadIsNoneAndTheRecorderStillCounts) {
  SimHidBus bus({PluggedInto("1-1", Recorder(u"A")), PluggedInto("1-2", Recorder(u"A"))});
  bus.FailCall(SimCall::GetInterfacePort, 2);  // the first interface's text
  const Inventory inventory = TakeSeamInventory(bus);
  EXPECT_EQ(CountedOf(inventory), (std::vector<Counted>{{u"A", {0}, ""}, {u"A", {1}, "1-2"}}));
}

TEST(InventoryFind, FindsEveryRecorderOfASerialNumberAndOneByItsPort) {
  SimHidBus bus({At("1-1", Recorder(u"A")), Recorder(u"B"), At("1-2", Recorder(u"A"))});
  const Inventory inventory = TakeSeamInventory(bus);
  ASSERT_EQ(inventory.recorders.size(), 3u);
  // Compares addresses, not contents. The results point into inventory.recorders, so they are
  // valid only while the inventory lives and that vector is left unchanged.
  EXPECT_EQ(inventory.FindAll(u"A"),
            (std::vector<const InventoryRecorder*>{&inventory.recorders[0], &inventory.recorders[2]}));
  EXPECT_EQ(inventory.FindAll(u"C"), std::vector<const InventoryRecorder*>{});
  EXPECT_EQ(inventory.FindByPort("1-2"), std::vector<const InventoryRecorder*>{&inventory.recorders[2]});
  // An empty port means that none is known. Matching on it would pick whichever recorder happens
  // to have no port.
  EXPECT_EQ(inventory.FindByPort(""), std::vector<const InventoryRecorder*>{}) << "B names no port";
  // With several recorders of one serial number, Find gives the first met; a caller that must tell
  // them apart needs FindAll or FindByPort.
  EXPECT_EQ(inventory.Find(u"A"), &inventory.recorders[0]);
}

// --- choosing and connecting ---------------------------------------------------------

TEST(InventoryConnect, ProgramsTheRecorderAskedForNeverAnother) {
  // The dialog's connect would take the first serial-less interface for a
  // one-character serial; the inventory connects by the recorder's own interface.
  SimInterface serialLess = SerialLess();
  serialLess.outputReportLength = 40;
  SimHidBus bus({serialLess, Recorder(u"X")});
  auto devices = DevicesOver(bus);
  const Inventory inventory = TakeInventory(*devices);
  const InventoryRecorder* chosen = inventory.Find(u"X");
  // The claim below dereferences this pointer, so the test has to stop here if the search missed
  // the recorder.
  ASSERT_NE(chosen, nullptr);
  InventoryClaim claim = ClaimInventoryRecorder(*devices, inventory, *chosen);
  ASSERT_NE(claim.device, nullptr);
  EXPECT_EQ(claim.interfaceIndex, 1u) << "the recorder with serial X, not the serial-less one";
  // Even a shared open is refused while the claim lives, so no other program can open the recorder
  // in the meantime.
  EXPECT_EQ(bus.OpenDevice(bus.PathOf(1).c_str(), ShareMode::Shared), kInvalidHandle) << "held exclusively";
  // The claim's device owns the open handle. Without this reset the resource check would count it
  // as left open.
  claim.device.reset();
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

// Two recorders with one serial number: each is programmed through its own
// interfaces, never through the other's, even when its own are held.
TEST(InventoryConnect, TwoRecordersOfOneSerialEachThroughItsOwnInterfaces) {
  SimInterface first = Recorder(u"A", 0);
  first.outputReportLength = 40;
  SimHidBus bus({first, Recorder(u"A", 0)});
  auto devices = DevicesOver(bus);
  const Inventory inventory = TakeInventory(*devices);
  ASSERT_EQ(inventory.recorders.size(), 2u);
  // The first recorder is free at this point, so a claim that went by serial number alone could
  // take index 0.
  InventoryClaim second = ClaimInventoryRecorder(*devices, inventory, inventory.recorders[1]);
  ASSERT_NE(second.device, nullptr);
  EXPECT_EQ(second.interfaceIndex, 1u) << "the second recorder, not the first";
  // Released before the next open, which asks for exclusive access and would otherwise be refused
  // by the test's own claim.
  second.device.reset();

  const PlatformHandle other = bus.OpenDevice(bus.PathOf(1).c_str(), ShareMode::Exclusive);
  // Index 0 is still free, so getting no device shows that the claim stays within the chosen
  // recorder's interfaces even though the other has the same serial number.
  const InventoryClaim again = ClaimInventoryRecorder(*devices, inventory, inventory.recorders[1]);
  EXPECT_EQ(again.device, nullptr) << "never through the first recorder's interface";
  EXPECT_EQ(again.failure, OpenFailure::InUse);
  bus.CloseHandle(other);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

TEST(InventoryConnect, PassesByAHeldInterfaceToTheRecordersNext) {
  SimHidBus bus({Recorder(u"A1", 0), Recorder(u"A1", 1)});
  auto devices = DevicesOver(bus);
  const Inventory inventory = TakeInventory(*devices);
  ASSERT_EQ(inventory.recorders.size(), 1u);
  // Another program takes the first interface after the search.
  const PlatformHandle other = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Exclusive);
  // The recorder owns interfaces 0 and 1. The claim is refused at 0 and goes on to 1, so one held
  // interface does not make the recorder unusable.
  InventoryClaim claim = ClaimInventoryRecorder(*devices, inventory, inventory.recorders[0]);
  ASSERT_NE(claim.device, nullptr);
  EXPECT_EQ(claim.interfaceIndex, 1u);
  claim.device.reset();
  bus.CloseHandle(other);
}

TEST(InventoryConnect, AllInterfacesHeldIsInUseWithTheCode) {
  SimHidBus bus({Recorder(u"A1")});
  auto devices = DevicesOver(bus);
  const Inventory inventory = TakeInventory(*devices);
  // Taken after the search on purpose. An interface held exclusively during the search is no
  // recorder, and recorders[0] would not exist.
  const PlatformHandle other = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Exclusive);
  const InventoryClaim claim = ClaimInventoryRecorder(*devices, inventory, inventory.recorders[0]);
  EXPECT_EQ(claim.device, nullptr);
  EXPECT_EQ(claim.failure, OpenFailure::InUse);
  // With no interface left to try, the platform's error is passed on beside the kind of failure,
  // so the caller can report the code.
  ASSERT_TRUE(claim.error.has_value());
  EXPECT_EQ(claim.error->code, kErrorSharingViolation);
  bus.CloseHandle(other);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

TEST(InventoryConnect, ARecorderReplacedSinceTheSearchIsNotProgrammed) {
  SimHidBus bus({Recorder(u"A1")});
  auto devices = DevicesOver(bus);
  const Inventory inventory = TakeInventory(*devices);
  bus.Unplug(0);
  SimInterface replacement = Recorder(u"B2");
  // The replacement takes over the old path, so opening by path still succeeds. With a path of its
  // own the claim would fail for want of the old one, and the comparison of serial numbers would
  // not be tested.
  replacement.path = bus.PathOf(0);
  bus.Add(replacement);
  const InventoryClaim claim = ClaimInventoryRecorder(*devices, inventory, inventory.recorders[0]);
  EXPECT_EQ(claim.device, nullptr);
  // The device found is B2 and not the A1 that was listed, so the listed recorder counts as gone,
  // not as in use. The resource check then shows that the replacement was not left open.
  EXPECT_EQ(claim.failure, OpenFailure::Gone);
  EXPECT_EQ(bus.Resources(), sim::SimResources{});
}

// --- agreement with the dialog's scan ---------------------------------------------------

// Where the dialog's scan is exact (at most six recorders, distinct serial
// numbers of 0x01-0xFF characters, within the first 128 interfaces), it and
// the inventory list the same recorders in the same order.
TEST(InventoryAgreesWithTheScan, OverManyGeneratedSets) {
  // A fixed seed makes a failing round repeat on the same build. The engine's numbers are set by
  // the C++ standard but the steps of std::shuffle are not, so another standard library may
  // produce other sets.
  std::mt19937 random(20261215);
  for (int round = 0; round < 300; ++round) {
    // Gives 0 to 6 recorders, since the dialog's table has room for six.
    const std::size_t recorders = random() % 7;
    std::vector<SimInterface> interfaces;
    std::vector<std::u16string> serials;
    for (std::size_t r = 0; r < recorders; ++r) {
      std::u16string serial;
      const std::size_t length = 1 + random() % 39;
      // Gives units from 1 to 0xFF. A zero would end the text early, and the dialog's scan takes a
      // serial number with a wider unit for none at all. The length of at most 39 is likewise the
      // longest the scan lists uncut.
      for (std::size_t i = 0; i < length; ++i) serial.push_back(static_cast<char16_t>(1 + random() % 0xFF));
      // A repeated serial number is skipped, because the scan would count one recorder where the
      // inventory counts two. A round can therefore have fewer recorders than the number drawn.
      if (std::find(serials.begin(), serials.end(), serial) != serials.end()) continue;
      serials.push_back(serial);
      const int interfaceCount = 1 + static_cast<int>(random() % 3);
      // Several interfaces of one recorder get the markers 0, 1 and 2. Without markers the
      // inventory would count each as a device of its own.
      for (int n = 0; n < interfaceCount; ++n) interfaces.push_back(Recorder(serial, interfaceCount > 1 ? n : -1));
    }
    // At most 5 other devices join at most 6 times 3 recorder interfaces, so the bus holds no more
    // than 23 and stays well within the scan's 128.
    const std::size_t others = random() % 6;
    for (std::size_t i = 0; i < others; ++i)
      interfaces.insert(interfaces.begin() + random() % (interfaces.size() + 1), Keyboard());
    std::shuffle(interfaces.begin(), interfaces.end(), random);

    // Two buses with the same interfaces in the same order, so that neither search can affect the
    // other.
    SimHidBus scanned(interfaces), inventoried(interfaces);
    DeviceSerialTable table;
    const unsigned count = ScanRecorders(scanned, table);
    const Inventory inventory = TakeSeamInventory(inventoried);
    // Stops the test on a mismatch, since the loop below uses the scan's count to index the
    // inventory's recorders.
    ASSERT_EQ(count, inventory.recorders.size()) << "round " << round;
    for (unsigned i = 0; i < count; ++i) {
      SerialText expected;
      // Zero-filled, so the copied units stay terminated. The copy has no bound of its own and
      // relies on the 39-unit limit above; an inventory serial number can reach 126 units.
      char16_t units[kSerialUnits] = {};
      std::copy(inventory.recorders[i].serial.begin(), inventory.recorders[i].serial.end(), units);
      // The inventory keeps wide units and the table keeps converted text, so the serial number is
      // converted before the two are compared.
      ConvertSerialUnits(units, expected);
      EXPECT_STREQ(table.entries[i], expected) << "round " << round << ", recorder " << i;
    }
  }
}

}  // namespace
}  // namespace vexa
