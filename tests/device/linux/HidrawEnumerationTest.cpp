// The command line's devices over fake hidraw trees, as the kernel lays them
// out: which nodes an enumeration gives, with which ids, interface numbers,
// serial numbers and report lengths, which recorders the inventory makes of
// them, and that a FIFO in place of an attribute is refused rather than
// waited on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/RecorderInventory.h"
#include "device/linux/HidrawDevices.h"
#include "device/linux/ReportDescriptor.h"
#include "device/linux/SysfsHidraw.h"
#include "tests/support/FakeHidrawTree.h"

namespace vexa {
namespace {

using namespace testing_hidraw;
using Names = std::vector<std::string>;

// "hidraw3" of "/tmp/.../dev/hidraw3".
std::string NodeName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

Names NodesOf(const HidEnumeration& enumeration) {
  Names names;
  for (const HidInterfaceFacts& facts : enumeration.interfaces) names.push_back(NodeName(facts.path));
  return names;
}

// The facts of the one node the tree holds with this number.
HidInterfaceFacts FactsOfNode(const FakeHidrawTree& tree, unsigned hidraw) {
  HidrawDevices devices(tree.sysfs(), tree.dev());
  for (const HidInterfaceFacts& facts : devices.Enumerate(nullptr).interfaces) {
    if (facts.path == tree.Node(hidraw).string()) return facts;
  }
  ADD_FAILURE() << "no hidraw" << hidraw;
  return {};
}

// Every node an enumeration gives, and the recorders the inventory makes of them.
struct TreeCase {
  const char* name;
  std::function<void(FakeHidrawTree&)> layOut;
  Names presented;                     // every node, in enumeration order
  std::vector<int> interfaceNumbers;   // of each, in the same order
  std::vector<std::u16string> serials;  // the recorders listed, in order
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

const TreeCase kTreeCases[] = {
    {"OneRecorder", [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(0, "A1")}); }, {"hidraw0"}, {0}, {u"A1"}},
    {"CompositeRecorderWithTwoInterfaces",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(3, "A1"), RecorderHid(4, "A1")}); },
     {"hidraw3", "hidraw4"},
     {0, 1},
     {u"A1"}},
    {"CompositeRecorderWithoutSerialNumber",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(3, ""), RecorderHid(4, "")}); },
     {"hidraw3", "hidraw4"},
     {0, 1},
     {u""}},
    {"TwoSingleInterfaceRecordersWithoutSerialNumber",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({RecorderHid(0, "")});
       tree.AddUsbDevice({RecorderHid(1, "")});
     },
     {"hidraw0", "hidraw1"},
     {0, 0},
     {u"", u""}},
    // The interface number is the USB interface's, not the position among HID ones.
    {"HidOnThirdInterfaceOfAudioDevice",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(5, "B7")}, 3, 2); },
     {"hidraw5"},
     {2},
     {u"B7"}},
    {"NodesInNumberOrder",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({RecorderHid(10, "TEN")});
       tree.AddUsbDevice({RecorderHid(2, "TWO")});
     },
     {"hidraw2", "hidraw10"},
     {0, 0},
     {u"TWO", u"TEN"}},
    {"OtherDevicesAreNoRecorders",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({KeyboardHid(0)});
       FakeHid mouse = KeyboardHid(1);
       mouse.uevent = Uevent(0x11B7, 0x2012, "A1");  // the recorder's maker, another product
       tree.AddUsbDevice({mouse});
     },
     {"hidraw0", "hidraw1"},
     {0, 0},
     {}},
    {"NodeWithoutHidIdIsNotGiven",
     [](FakeHidrawTree& tree) {
       FakeHid unnamed = RecorderHid(0, "Z9");
       unnamed.uevent = UeventWithoutHidId("Z9");
       tree.AddUsbDevice({unnamed});
       tree.AddUsbDevice({RecorderHid(1, "A1")});
     },
     {"hidraw1"},
     {0},
     {u"A1"}},
    {"NodeWithoutUeventIsNotGiven",
     [](FakeHidrawTree& tree) {
       FakeHid unnamed = RecorderHid(0, "Z9");
       unnamed.uevent.reset();
       tree.AddUsbDevice({unnamed});
       tree.AddUsbDevice({RecorderHid(1, "A1")});
     },
     {"hidraw1"},
     {0},
     {u"A1"}},
    {"NoHidUniqLineIsEmptySerial",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(0, std::nullopt)}); },
     {"hidraw0"},
     {0},
     {u""}},
    {"HidDeviceOutsideUsbHasNoInterfaceNumber",
     [](FakeHidrawTree& tree) { tree.AddVirtual(RecorderHid(7, "V1")); },
     {"hidraw7"},
     {-1},
     {u"V1"}},
    // Given, but its node cannot be opened: no recorder.
    {"NodeMissingFromDev",
     [](FakeHidrawTree& tree) {
       FakeHid gone = RecorderHid(0, "A1");
       gone.node = NodeKind::Missing;
       tree.AddUsbDevice({gone});
     },
     {"hidraw0"},
     {0},
     {}},
    {"NoHidrawNodes", [](FakeHidrawTree&) {}, {}, {}, {}},
};

class HidrawTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(HidrawTree, GivesEveryNodeAndTheRecordersOnThem) {
  const TreeCase& c = GetParam();
  FakeHidrawTree tree;
  c.layOut(tree);
  HidrawDevices devices(tree.sysfs(), tree.dev());
  const HidEnumeration enumeration = devices.Enumerate(nullptr);
  EXPECT_TRUE(enumeration.listed);
  EXPECT_EQ(NodesOf(enumeration), c.presented);
  std::vector<int> numbers;
  for (const HidInterfaceFacts& facts : enumeration.interfaces) numbers.push_back(facts.interfaceNumber);
  EXPECT_EQ(numbers, c.interfaceNumbers);

  const Inventory inventory = TakeInventory(devices);
  std::vector<std::u16string> serials;
  for (const InventoryRecorder& recorder : inventory.recorders) serials.push_back(recorder.serial);
  EXPECT_EQ(serials, c.serials);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawTree, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HidrawTree, NoHidrawClassIsAnEmptyList) {
  HidrawDevices devices("/nonexistent", "/nonexistent");
  const HidEnumeration enumeration = devices.Enumerate(nullptr);
  EXPECT_TRUE(enumeration.listed);
  EXPECT_TRUE(enumeration.interfaces.empty());
}

TEST(HidrawIds, ComeFromHidId) {
  FakeHidrawTree tree;
  FakeHid other = KeyboardHid(0);
  other.uevent = Uevent(0xBEEF, 0x0042, "X");
  tree.AddUsbDevice({other});
  const HidInterfaceFacts facts = FactsOfNode(tree, 0);
  EXPECT_EQ(facts.vendorId, 0xBEEF);
  EXPECT_EQ(facts.productId, 0x0042);
  EXPECT_FALSE(facts.recorderInterface);
}

// Two recorders with one serial number on two USB devices, their hidraw
// nodes numbered across each other: each USB device (its busnum and devnum)
// gives each recorder its own interfaces, where their order alone would mix
// them; the port is the USB device's sysfs name.
TEST(HidrawUsbDevice, KeepsEachRecordersInterfacesTogether) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1"), RecorderHid(3, "A1")});  // 1-1: mi_00, mi_01
  tree.AddUsbDevice({RecorderHid(2, "A1"), RecorderHid(1, "A1")});  // 1-2: mi_00, mi_01
  tree.AddVirtual(RecorderHid(7, "V1"));
  HidrawDevices devices(tree.sysfs(), tree.dev());
  const Inventory inventory = TakeInventory(devices);
  ASSERT_EQ(inventory.interfaces.size(), 5u);
  std::vector<std::string> ports;
  for (const InventoryInterface& entry : inventory.interfaces) ports.push_back(entry.port);
  EXPECT_EQ(ports, (std::vector<std::string>{"1-1", "1-2", "1-2", "1-1", ""})) << "hidraw0 to hidraw3, then hidraw7";
  ASSERT_EQ(inventory.recorders.size(), 3u);
  EXPECT_EQ(inventory.recorders[0].port, "1-1");
  EXPECT_EQ(inventory.recorders[0].interfaces, (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(inventory.recorders[1].port, "1-2");
  EXPECT_EQ(inventory.recorders[1].interfaces, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(inventory.recorders[2].port, "") << "a HID device outside USB is plugged into no USB port";
}

struct SerialCase {
  const char* name;
  std::optional<std::string> uniq;  // HID_UNIQ as the kernel gives it; nothing: no such line
  std::u16string expected;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

const SerialCase kSerialCases[] = {
    {"Ascii", "VX-00417", u"VX-00417"},
    {"Empty", "", u""},
    {"NoHidUniqLine", std::nullopt, u""},
    {"LatinOne", "B\xC3\xA4r", u"B\u00E4r"},
    {"BeyondLatinOne",
     "\xE2\x82\xAC"
     "5",
     u"\u20AC5"},
    {"OutsideTheBasicPlane", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"MalformedUtf8BecomesReplacement",
     "A\xFF"
     "B\xC3",
     u"A\uFFFDB\uFFFD"},
    {"OverlongFormIsRefused", "\xC0\xAF", u"\uFFFD\uFFFD"},
};

class HidrawSerial : public ::testing::TestWithParam<SerialCase> {};

TEST_P(HidrawSerial, IsGivenAsUtf16) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, GetParam().uniq)});
  EXPECT_EQ(FactsOfNode(tree, 0).serial, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawSerial, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the serial number comes from: on USB the device's serial attribute
// holds the whole string descriptor and HID_UNIQ only its first 63 bytes (as
// the kernel showed for a 100-character serial number); off USB only HID_UNIQ.
struct SerialSourceCase {
  const char* name;
  std::function<void(FakeHidrawTree&)> layout;
  std::u16string expected;
};

void PrintTo(const SerialSourceCase& c, std::ostream* os) { *os << c.name; }

void UsbRecorderWithSerial(FakeHidrawTree& tree, const std::string& serial) {
  tree.AddUsbDevice({RecorderHid(0, serial)});
}

const std::string kHundredCharacters = std::string(90, 'S') + "0123456789";

const SerialSourceCase kSerialSourceCases[] = {
    {"UsbSerialLongerThanHidUniq", [](FakeHidrawTree& tree) { UsbRecorderWithSerial(tree, kHundredCharacters); },
     std::u16string(90, u'S') + u"0123456789"},
    {"UsbSerialOf126Units", [](FakeHidrawTree& tree) { UsbRecorderWithSerial(tree, std::string(126, '7')); },
     std::u16string(126, u'7')},
    {"CharacterHidUniqLeavesOut",
     [](FakeHidrawTree& tree) { UsbRecorderWithSerial(tree, std::string(62, 'A') + "\xC3\xA9Z"); },
     std::u16string(62, u'A') + u"\u00E9Z"},
    {"TrailingSpaceKept", [](FakeHidrawTree& tree) { UsbRecorderWithSerial(tree, "VX42 "); }, u"VX42 "},
    {"UsbDeviceWithoutSerialString", [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(0, std::nullopt)}); },
     u""},
    {"OffUsbHidUniqAlone",
     [](FakeHidrawTree& tree) {
       FakeHid hid = RecorderHid(0, std::nullopt);
       hid.uevent = Uevent(0x11B7, 0x2011, "UHID-7");
       tree.AddVirtual(hid);
     },
     u"UHID-7"},
    {"UnreadableSerialAttributeFallsBackToHidUniq",
     [](FakeHidrawTree& tree) {
       UsbRecorderWithSerial(tree, kHundredCharacters);
       ReplaceWithFifo(tree.HidDevice(0).parent_path().parent_path() / "serial");
     },
     std::u16string(63, u'S')},
};

class HidrawSerialSource : public ::testing::TestWithParam<SerialSourceCase> {};

TEST_P(HidrawSerialSource, IsTheWholeStringWhereTheKernelKeepsIt) {
  FakeHidrawTree tree;
  GetParam().layout(tree);
  EXPECT_EQ(FactsOfNode(tree, 0).serial, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawSerialSource, ::testing::ValuesIn(kSerialSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- report lengths ---------------------------------------------------------------------

struct LengthsCase {
  const char* name;
  std::optional<Bytes> descriptor;  // nothing: no report_descriptor file
  std::optional<HidReportLengths> lengths;  // nothing: none could be read
};

void PrintTo(const LengthsCase& c, std::ostream* os) { *os << c.name; }

Bytes Truncated(Bytes descriptor) {
  descriptor.resize(descriptor.size() - 2);  // cuts the last Output item in half
  return descriptor;
}

// Still a whole descriptor, but longer than the kernel ever hands out.
Bytes Oversized(Bytes descriptor) {
  descriptor.pop_back();  // reopen the collection for the filler
  while (descriptor.size() < 5000) {
    const Bytes filler = LongItem(0xF0, Bytes(250, 0x91));
    descriptor.insert(descriptor.end(), filler.begin(), filler.end());
  }
  descriptor.push_back(0xC0);
  return descriptor;
}

const LengthsCase kLengthsCases[] = {
    {"WithReportIds", RecorderDescriptor(), HidReportLengths{64, 64}},
    {"WithoutReportIds", VendorReports(64, 32), HidReportLengths{65, 33}},
    {"NoInputReport", VendorReports(0, 63, 0x3F), HidReportLengths{0, 64}},
    {"TruncatedDescriptor", Truncated(RecorderDescriptor()), std::nullopt},
    {"NoDescriptorFile", std::nullopt, std::nullopt},
    {"OversizedDescriptor", Oversized(RecorderDescriptor()), std::nullopt},
};

class HidrawReportLengths : public ::testing::TestWithParam<LengthsCase> {};

TEST_P(HidrawReportLengths, AreTheDescriptorsAsWindowsCountsThem) {
  FakeHidrawTree tree;
  FakeHid recorder = RecorderHid(0, "A1");
  recorder.descriptor = GetParam().descriptor;
  tree.AddUsbDevice({recorder});
  EXPECT_EQ(FactsOfNode(tree, 0).reportLengths, GetParam().lengths);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawReportLengths, ::testing::ValuesIn(kLengthsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the oversized case refuses is the size, not the content.
TEST(HidrawReportLengths, OversizedDescriptorWouldParse) {
  const Bytes descriptor = Oversized(RecorderDescriptor());
  EXPECT_GT(descriptor.size(), 4096u);
  EXPECT_TRUE(hidraw::ComputeReportLengths(descriptor.data(), descriptor.size()).has_value());
}

// --- attributes that are not regular files ---------------------------------------------

// Gives a reader that waits on the FIFO its end of file, so that a provider
// that waits there fails this test instead of hanging it.
void ReleaseReaders(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Not a bound on speed: a provider that never waits is done at once, one that
// waits on a FIFO would wait for ever.
constexpr std::chrono::seconds kHangGuard{20};

struct FifoCase {
  const char* name;
  // The attribute of hidraw0 that is a FIFO, in a tree of one recorder with two
  // interfaces, hidraw0 and hidraw1.
  std::function<std::filesystem::path(const FakeHidrawTree&)> attribute;
  Names presented;
  std::vector<bool> lengths;     // whether each has its report lengths
  std::vector<int> interfaces;   // each one's interface number
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

const FifoCase kFifoCases[] = {
    {"UeventLeavesTheNodeOut",
     [](const FakeHidrawTree& tree) { return tree.HidDevice(0) / "uevent"; },
     {"hidraw1"},
     {true},
     {1}},
    {"ReportDescriptorLeavesNoReportLengths",
     [](const FakeHidrawTree& tree) { return tree.HidDevice(0) / "report_descriptor"; },
     {"hidraw0", "hidraw1"},
     {false, true},
     {0, 1}},
    {"InterfaceNumberLeavesItUnknown",
     [](const FakeHidrawTree& tree) { return tree.HidDevice(0).parent_path() / "bInterfaceNumber"; },
     {"hidraw0", "hidraw1"},
     {true, true},
     {-1, 1}},
};

class HidrawAttributeFifo : public ::testing::TestWithParam<FifoCase> {};

// A mounted or hand-made tree may hold a FIFO where sysfs has a file: reading
// it would wait for a writer that never comes, deaf to Ctrl-C.
TEST_P(HidrawAttributeFifo, IsRefusedWithoutWaiting) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1"), RecorderHid(1, "A1")});
  const std::filesystem::path fifo = GetParam().attribute(tree);
  ReplaceWithFifo(fifo);

  auto reading = std::async(std::launch::async, [&tree] {
    HidrawDevices devices(tree.sysfs(), tree.dev());
    return devices.Enumerate(nullptr);
  });
  if (reading.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "reading the tree waits on the FIFO " << fifo;
    while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) ReleaseReaders(fifo);
  }
  const HidEnumeration enumeration = reading.get();
  EXPECT_EQ(NodesOf(enumeration), GetParam().presented);
  std::vector<bool> lengths;
  std::vector<int> interfaces;
  for (const HidInterfaceFacts& facts : enumeration.interfaces) {
    lengths.push_back(facts.reportLengths.has_value());
    interfaces.push_back(facts.interfaceNumber);
  }
  EXPECT_EQ(lengths, GetParam().lengths);
  EXPECT_EQ(interfaces, GetParam().interfaces);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawAttributeFifo, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every read of sysfs goes through ReadSmallFile: only a regular file of at
// most the bound is read; anything else is nothing, never empty text.
struct SmallFileCase {
  const char* name;
  // Lays out the file to read in the folder given; returns its path.
  std::function<std::filesystem::path(const std::filesystem::path&)> layOut;
  std::optional<std::string> content;
};

void PrintTo(const SmallFileCase& c, std::ostream* os) { *os << c.name; }

std::filesystem::path WrittenFile(const std::filesystem::path& folder, const std::string& content) {
  const std::filesystem::path file = folder / "attribute";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out != nullptr) {
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }
  return file;
}

constexpr std::size_t kSmallFileBound = 16;

const SmallFileCase kSmallFileCases[] = {
    {"RegularFile", [](const auto& folder) { return WrittenFile(folder, "HID_ID=1\n"); }, "HID_ID=1\n"},
    {"EmptyRegularFile", [](const auto& folder) { return WrittenFile(folder, ""); }, ""},
    {"RegularFileAtTheBound", [](const auto& folder) { return WrittenFile(folder, std::string(kSmallFileBound, 'x')); },
     std::string(kSmallFileBound, 'x')},
    {"RegularFileBeyondTheBound",
     [](const auto& folder) { return WrittenFile(folder, std::string(kSmallFileBound + 1, 'x')); }, std::nullopt},
    {"Missing", [](const auto& folder) { return folder / "attribute"; }, std::nullopt},
    {"Folder", [](const auto& folder) { return folder; }, std::nullopt},
    // Ends at once, yet is no attribute: nothing, not empty text.
    {"CharacterDevice",
     [](const auto& folder) {
       std::filesystem::create_symlink("/dev/null", folder / "attribute");
       return folder / "attribute";
     },
     std::nullopt},
    {"Fifo",
     [](const auto& folder) {
       ReplaceWithFifo(folder / "attribute");
       return folder / "attribute";
     },
     std::nullopt},
};

class SysfsSmallFile : public ::testing::TestWithParam<SmallFileCase> {};

TEST_P(SysfsSmallFile, ReadsOnlyBoundedRegularFiles) {
  FakeHidrawTree tree;  // only for its temporary folder
  const std::filesystem::path file = GetParam().layOut(tree.sysfs());
  auto reading = std::async(std::launch::async, [&file] { return hidraw::ReadSmallFile(file, kSmallFileBound); });
  if (reading.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits on " << file;
    while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) ReleaseReaders(file);
  }
  EXPECT_EQ(reading.get(), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Cases, SysfsSmallFile, ::testing::ValuesIn(kSmallFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
