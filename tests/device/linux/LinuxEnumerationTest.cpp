// The hidraw provider over fake sysfs trees: which interfaces it presents,
// under which paths, with which ids, serial numbers and report lengths, how
// the lookup, scan and connection code sees them through it, and that a FIFO
// in place of an attribute is refused rather than waited on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/DeviceOpen.h"
#include "device/dialog/DeviceScan.h"
#include "device/HidConnection.h"
#include "device/dialog/RecorderConnect.h"
#include "device/HidPlatformFactory.h"
#include "device/RecorderInventory.h"
#include "device/dialog/RecorderLookup.h"
#include "device/linux/HidrawDevices.h"
#include "device/linux/LinuxHidPlatform.h"
#include "tests/support/FakeHidrawTree.h"
#include "tests/support/PresentPaths.h"

namespace vexa {
namespace {

using namespace testing_hidraw;
using Paths = std::vector<std::string>;

const std::string kClassSuffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string RecorderPath(const std::string& marker, unsigned hidraw) {
  return "\\\\?\\hid#vid_11b7&pid_2011" + marker + "#hidraw" + std::to_string(hidraw) + kClassSuffix;
}

// Every interface the provider presents, in member-index order, read through
// the seam as the lookup reads it.
struct TreeCase {
  const char* name;
  std::function<void(FakeHidrawTree&)> layOut;
  Paths presented;                   // every interface, in member-index order
  Paths recorderPaths;               // what the lookup finds, in member-index order
  std::uint32_t scanned;             // ScanRecorders' count
  std::vector<std::string> serials;  // the table entries the scan wrote
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

const std::string kKeyboardPath = "\\\\?\\hid#vid_046d&pid_c31c#hidraw0" + kClassSuffix;

const TreeCase kTreeCases[] = {
    {"OneRecorder",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(0, "A1")}); },
     {RecorderPath("", 0)},
     {RecorderPath("", 0)},
     1,
     {"A1"}},
    {"CompositeRecorderWithTwoInterfaces",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({RecorderHid(3, "A1"), RecorderHid(4, "A1")});
     },
     {RecorderPath("&mi_00", 3), RecorderPath("&mi_01", 4)},
     {RecorderPath("&mi_00", 3), RecorderPath("&mi_01", 4)},
     1,
     {"A1"}},
    // Without serial numbers the scan counts interfaces and divides by the
    // interface number it reads from the marker: one recorder, not two.
    {"CompositeRecorderWithoutSerialNumber",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({RecorderHid(3, ""), RecorderHid(4, "")});
     },
     {RecorderPath("&mi_00", 3), RecorderPath("&mi_01", 4)},
     {RecorderPath("&mi_00", 3), RecorderPath("&mi_01", 4)},
     1,
     {""}},
    {"TwoSingleInterfaceRecordersWithoutSerialNumber",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({RecorderHid(0, "")});
       tree.AddUsbDevice({RecorderHid(1, "")});
     },
     {RecorderPath("", 0), RecorderPath("", 1)},
     {RecorderPath("", 0), RecorderPath("", 1)},
     2,
     {"", ""}},
    // The marker names the USB interface, not the position among HID ones.
    {"HidOnThirdInterfaceOfAudioDevice",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(5, "B7")}, 3, 2); },
     {RecorderPath("&mi_02", 5)},
     {RecorderPath("&mi_02", 5)},
     1,
     {"B7"}},
    {"NodesInNumberOrder",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({RecorderHid(10, "TEN")});
       tree.AddUsbDevice({RecorderHid(2, "TWO")});
     },
     {RecorderPath("", 2), RecorderPath("", 10)},
     {RecorderPath("", 2), RecorderPath("", 10)},
     2,
     {"TWO", "TEN"}},
    {"OtherDevicesAreRefused",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({KeyboardHid(0)});
       FakeHid mouse = KeyboardHid(1);
       mouse.uevent = Uevent(0x11B7, 0x2012, "A1");  // the recorder's maker, another product
       tree.AddUsbDevice({mouse});
     },
     {kKeyboardPath, "\\\\?\\hid#vid_11b7&pid_2012#hidraw1" + kClassSuffix},
     {},
     0,
     {}},
    {"RecorderAfterAnotherDevice",
     [](FakeHidrawTree& tree) {
       tree.AddUsbDevice({KeyboardHid(0)});
       tree.AddUsbDevice({RecorderHid(1, "A1")});
     },
     {kKeyboardPath, RecorderPath("", 1)},
     {RecorderPath("", 1)},
     1,
     {"A1"}},
    {"NodeWithoutHidIdIsNotPresented",
     [](FakeHidrawTree& tree) {
       FakeHid unnamed = RecorderHid(0, "Z9");
       unnamed.uevent = UeventWithoutHidId("Z9");
       tree.AddUsbDevice({unnamed});
       tree.AddUsbDevice({RecorderHid(1, "A1")});
     },
     {RecorderPath("", 1)},
     {RecorderPath("", 1)},
     1,
     {"A1"}},
    {"NodeWithoutUeventIsNotPresented",
     [](FakeHidrawTree& tree) {
       FakeHid unnamed = RecorderHid(0, "Z9");
       unnamed.uevent.reset();
       tree.AddUsbDevice({unnamed});
       tree.AddUsbDevice({RecorderHid(1, "A1")});
     },
     {RecorderPath("", 1)},
     {RecorderPath("", 1)},
     1,
     {"A1"}},
    {"NoHidUniqLineIsEmptySerial",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(0, std::nullopt)}); },
     {RecorderPath("", 0)},
     {RecorderPath("", 0)},
     1,
     {""}},
    {"EmptySerialNumber",
     [](FakeHidrawTree& tree) { tree.AddUsbDevice({RecorderHid(0, "")}); },
     {RecorderPath("", 0)},
     {RecorderPath("", 0)},
     1,
     {""}},
    {"HidDeviceOutsideUsbHasNoMarker",
     [](FakeHidrawTree& tree) { tree.AddVirtual(RecorderHid(7, "V1")); },
     {RecorderPath("", 7)},
     {RecorderPath("", 7)},
     1,
     {"V1"}},
    // Found by the lookup, but its node cannot be opened: not counted.
    {"NodeMissingFromDev",
     [](FakeHidrawTree& tree) {
       FakeHid gone = RecorderHid(0, "A1");
       gone.node = NodeKind::Missing;
       tree.AddUsbDevice({gone});
     },
     {RecorderPath("", 0)},
     {RecorderPath("", 0)},
     0,
     {}},
    {"NoHidrawNodes", [](FakeHidrawTree&) {}, {}, {}, 0, {}},
};

class HidrawTree : public ::testing::TestWithParam<TreeCase> {
 protected:
  void SetUp() override { GetParam().layOut(tree); }
  FakeHidrawTree tree;
};

TEST_P(HidrawTree, PresentsEveryNodeInTheWindowsLayout) {
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  EXPECT_EQ(PresentPaths(hid), GetParam().presented);
}

TEST_P(HidrawTree, LookupFindsTheRecorderInterfaces) {
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  Paths found;
  for (std::uint32_t index = 0; index < kMaxMemberIndex; ++index) {
    DevicePathBuffer path = "untouched";
    if (LookupRecorderPath(hid, index, path) == LookupResult::Found) found.emplace_back(path);
  }
  EXPECT_EQ(found, GetParam().recorderPaths);
}

TEST_P(HidrawTree, ScanCountsTheRecorders) {
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  DeviceSerialTable table;
  for (auto& entry : table.entries) std::snprintf(entry, sizeof entry, "old");

  EXPECT_EQ(ScanRecorders(hid, table), GetParam().scanned);
  const auto& serials = GetParam().serials;
  for (std::size_t i = 0; i < kSerialTableEntries; ++i) {
    EXPECT_EQ(std::string(table.entries[i]), i < serials.size() ? serials[i] : "old") << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawTree, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan reads the interface number at fixed places of the path.
TEST(HidrawPath, InterfaceMarkerSitsWhereTheScanReadsIt) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(3, "A1"), RecorderHid(4, "A1")});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  DevicePathBuffer path;
  ASSERT_EQ(LookupRecorderPath(hid, 1, path), LookupResult::Found);
  EXPECT_EQ(std::string(path).find("vid_11b7&pid_2011"), 8u);
  EXPECT_EQ(path[kInterfaceMarkerIndex], 'm');
  EXPECT_EQ(path[kInterfaceNumberIndex], '1');
}

// --- ports -----------------------------------------------------------------------------

// Two recorders with one serial number on two USB devices, their hidraw
// nodes numbered across each other: the port (the USB device's sysfs name)
// gives each its own interfaces, where their order alone would mix them.
TEST(HidrawPort, IsTheUsbDevicesNameAndKeepsEachRecordersInterfacesTogether) {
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

// --- opening by path ---------------------------------------------------------------

struct PathCase {
  const char* name;
  std::string path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kUnknownPaths[] = {
    {"NodeThatIsNotThere", RecorderPath("", 9)},
    {"OtherIdsForTheNode", "\\\\?\\hid#vid_11b7&pid_2012#hidraw0" + kClassSuffix},
    {"MarkerTheNodeDoesNotHave", RecorderPath("&mi_00", 0)},
    {"NotTheWindowsLayout", "/dev/hidraw0"},
    {"NoNodeNumber", "\\\\?\\hid#vid_11b7&pid_2011#hidraw" + kClassSuffix},
    {"SignedNodeNumber", "\\\\?\\hid#vid_11b7&pid_2011#hidraw-0" + kClassSuffix},
    {"OtherClassSuffix", "\\\\?\\hid#vid_11b7&pid_2011#hidraw0#{00000000-0000-0000-0000-000000000000}"},
};

class OpenUnknownPath : public ::testing::TestWithParam<PathCase> {};

// A path that does not name a present node as it is now is as absent as a
// removed device: error 2.
TEST_P(OpenUnknownPath, IsFileNotFound) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1")});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  ASSERT_EQ(PresentPaths(hid), Paths{RecorderPath("", 0)});

  EXPECT_EQ(hid.OpenDevice(GetParam().path.c_str(), ShareMode::Shared), kInvalidHandle);
  EXPECT_EQ(hid.LastError(), kErrorFileNotFound);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenUnknownPath, ::testing::ValuesIn(kUnknownPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HidrawOpen, NodeRemovedSinceTheLookupIsFileNotFound) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1")});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  DevicePathBuffer path;
  ASSERT_EQ(LookupRecorderPath(hid, 0, path), LookupResult::Found);
  std::filesystem::remove(tree.Node(0));

  std::uint32_t lastError = 0;
  EXPECT_EQ(OpenRecorderPath(hid, path, lastError, OpenMode::ExclusiveFirst), kInvalidHandle);
  EXPECT_EQ(lastError, kErrorFileNotFound);
}

// --- attributes and serial numbers --------------------------------------------------

TEST(HidrawAttributes, IdsComeFromHidId) {
  FakeHidrawTree tree;
  FakeHid device = RecorderHid(0, "A1");
  device.uevent = Uevent(0xBEEF, 0x0042, "A1");
  tree.AddUsbDevice({device});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  const PlatformHandle handle =
      hid.OpenDevice(("\\\\?\\hid#vid_beef&pid_0042#hidraw0" + kClassSuffix).c_str(), ShareMode::Shared);
  ASSERT_NE(handle, kInvalidHandle);

  HidAttributes attributes;
  ASSERT_TRUE(hid.GetAttributes(handle, attributes));
  EXPECT_EQ(attributes.vendorId, 0xBEEF);
  EXPECT_EQ(attributes.productId, 0x0042);
  EXPECT_EQ(attributes.size, sizeof attributes);
  EXPECT_TRUE(hid.CloseHandle(handle));
}

struct SerialCase {
  const char* name;
  std::optional<std::string> uniq;  // HID_UNIQ as the kernel gives it; nothing: no such line
  std::uint32_t bufferBytes;
  std::u16string expected;  // the units before the terminator
  bool terminated;          // a terminator fits behind them
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

const SerialCase kSerialCases[] = {
    {"Ascii", "VX-00417", 80, u"VX-00417", true},
    {"Empty", "", 80, u"", true},
    {"NoHidUniqLine", std::nullopt, 80, u"", true},
    {"LatinOne", "B\xC3\xA4r", 80, u"B\u00E4r", true},
    {"BeyondLatinOne",
     "\xE2\x82\xAC"
     "5",
     80, u"\u20AC5", true},
    {"OutsideTheBasicPlane", "\xF0\x9F\x98\x80", 80, u"\U0001F600", true},
    {"MalformedUtf8BecomesReplacement",
     "A\xFF"
     "B\xC3",
     80, u"A\uFFFDB\uFFFD", true},
    {"OverlongFormIsRefused", "\xC0\xAF", 80, u"\uFFFD\uFFFD", true},
    {"FillsTheBufferWithoutTerminator", "0123456789012345678901234567890123456789", 80,
     u"0123456789012345678901234567890123456789", false},
    {"CutAtTheBuffer", "0123456789012345678901234567890123456789XYZ", 80, u"0123456789012345678901234567890123456789",
     false},
};

class HidrawSerial : public ::testing::TestWithParam<SerialCase> {};

TEST_P(HidrawSerial, IsGivenAsUtf16) {
  const SerialCase& c = GetParam();
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, c.uniq)});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  const PlatformHandle handle = hid.OpenDevice(RecorderPath("", 0).c_str(), ShareMode::Shared);
  ASSERT_NE(handle, kInvalidHandle);

  std::vector<char16_t> buffer(c.bufferBytes / 2 + 4, u'#');
  ASSERT_TRUE(hid.GetSerialNumber(handle, buffer.data(), c.bufferBytes));
  EXPECT_EQ(std::u16string(buffer.data(), c.expected.size()), c.expected);
  const std::size_t behind = c.expected.size();
  if (c.terminated) {
    EXPECT_EQ(buffer[behind], u'\0');
  } else {
    EXPECT_EQ(buffer[behind], u'#') << "wrote past the buffer";
  }
  hid.CloseHandle(handle);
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
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  const PlatformHandle handle = hid.OpenDevice(RecorderPath("", 0).c_str(), ShareMode::Shared);
  ASSERT_NE(handle, kInvalidHandle);
  std::vector<char16_t> buffer(130, u'#');
  ASSERT_TRUE(hid.GetSerialNumber(handle, buffer.data(), 256));
  EXPECT_EQ(std::u16string(buffer.data()), GetParam().expected);
  hid.CloseHandle(handle);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawSerialSource, ::testing::ValuesIn(kSerialSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- report lengths through the connection ---------------------------------------------

struct LengthsCase {
  const char* name;
  std::optional<Bytes> descriptor;  // nothing: no report_descriptor file
  bool capabilities;                // GetPreparsedData succeeds
  std::uint16_t input;              // on the connection after ConnectRecorder
  std::uint16_t output;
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
    {"WithReportIds", RecorderDescriptor(), true, 64, 64},
    {"WithoutReportIds", VendorReports(64, 32), true, 65, 33},
    {"NoInputReport", VendorReports(0, 63, 0x3F), true, 0, 64},
    // The connection keeps the lengths it had: a connect without them still connects.
    {"TruncatedDescriptor", Truncated(RecorderDescriptor()), false, 0, 0},
    {"NoDescriptorFile", std::nullopt, false, 0, 0},
    {"OversizedDescriptor", Oversized(RecorderDescriptor()), false, 0, 0},
};

class HidrawReportLengths : public ::testing::TestWithParam<LengthsCase> {};

TEST_P(HidrawReportLengths, ReachTheConnection) {
  const LengthsCase& c = GetParam();
  FakeHidrawTree tree;
  FakeHid recorder = RecorderHid(0, "A1");
  recorder.descriptor = c.descriptor;
  tree.AddUsbDevice({recorder});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());

  HidConnection connection;
  PrepareHidConnection(connection);
  ASSERT_EQ(ConnectRecorder(hid, connection, "A1"), TransferStatus::Ok);
  EXPECT_EQ(connection.inputReportLength, c.input);
  EXPECT_EQ(connection.outputReportLength, c.output);

  PreparsedData data = 0;
  EXPECT_EQ(hid.GetPreparsedData(connection.handle, data), c.capabilities);
  if (c.capabilities) {
    HidCapabilities caps;
    EXPECT_EQ(hid.GetCapabilities(data, caps), kHidStatusSuccess);
    EXPECT_EQ(caps.inputReportByteLength, c.input);
    EXPECT_EQ(caps.outputReportByteLength, c.output);
    EXPECT_TRUE(hid.FreePreparsedData(data));
  }
  CloseRecorder(hid, connection);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawReportLengths, ::testing::ValuesIn(kLengthsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the oversized case refuses is the size, not the content.
TEST(HidrawCapabilities, OversizedDescriptorWouldParse) {
  const Bytes descriptor = Oversized(RecorderDescriptor());
  EXPECT_GT(descriptor.size(), 4096u);
  EXPECT_TRUE(hidraw::ComputeReportLengths(descriptor.data(), descriptor.size()).has_value());
}

TEST(HidrawCapabilities, FreedOrUnknownDataHasNone) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1")});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  const PlatformHandle handle = hid.OpenDevice(RecorderPath("", 0).c_str(), ShareMode::Shared);
  ASSERT_NE(handle, kInvalidHandle);
  PreparsedData data = 0;
  ASSERT_TRUE(hid.GetPreparsedData(handle, data));
  ASSERT_TRUE(hid.FreePreparsedData(data));

  HidCapabilities caps;
  EXPECT_NE(hid.GetCapabilities(data, caps), kHidStatusSuccess);
  EXPECT_FALSE(hid.FreePreparsedData(data));
  hid.CloseHandle(handle);
}

// --- attributes that are not regular files ---------------------------------------------

// What the provider makes of a tree: the interfaces it presents, and for each
// whether its report lengths could be read.
struct TreeReading {
  Paths presented;
  std::vector<bool> capabilities;
};

TreeReading ReadTree(const FakeHidrawTree& tree) {
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  TreeReading reading;
  reading.presented = PresentPaths(hid);
  for (const std::string& path : reading.presented) {
    const PlatformHandle handle = hid.OpenDevice(path.c_str(), ShareMode::Shared);
    PreparsedData data = 0;
    const bool read = handle != kInvalidHandle && hid.GetPreparsedData(handle, data);
    if (read) hid.FreePreparsedData(data);
    if (handle != kInvalidHandle) hid.CloseHandle(handle);
    reading.capabilities.push_back(read);
  }
  return reading;
}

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
  Paths presented;
  std::vector<bool> capabilities;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

const FifoCase kFifoCases[] = {
    {"UeventLeavesTheNodeOut",
     [](const FakeHidrawTree& tree) { return tree.HidDevice(0) / "uevent"; },
     {RecorderPath("&mi_01", 1)},
     {true}},
    {"ReportDescriptorLeavesNoReportLengths",
     [](const FakeHidrawTree& tree) { return tree.HidDevice(0) / "report_descriptor"; },
     {RecorderPath("&mi_00", 0), RecorderPath("&mi_01", 1)},
     {false, true}},
    {"InterfaceNumberLeavesNoMarker",
     [](const FakeHidrawTree& tree) { return tree.HidDevice(0).parent_path() / "bInterfaceNumber"; },
     {RecorderPath("", 0), RecorderPath("&mi_01", 1)},
     {true, true}},
    {"InterfaceCountCountsOne",
     [](const FakeHidrawTree& tree) { return tree.HidDevice(0).parent_path().parent_path() / "bNumInterfaces"; },
     {RecorderPath("", 0), RecorderPath("", 1)},
     {true, true}},
};

class HidrawAttributeFifo : public ::testing::TestWithParam<FifoCase> {};

// A mounted or hand-made tree may hold a FIFO where sysfs has a file: reading
// it would wait for a writer that never comes, deaf to Ctrl-C.
TEST_P(HidrawAttributeFifo, IsRefusedWithoutWaiting) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1"), RecorderHid(1, "A1")});
  const std::filesystem::path fifo = GetParam().attribute(tree);
  ReplaceWithFifo(fifo);

  auto reading = std::async(std::launch::async, [&tree] { return ReadTree(tree); });
  if (reading.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "reading the tree waits on the FIFO " << fifo;
    while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) ReleaseReaders(fifo);
  }
  const TreeReading result = reading.get();
  EXPECT_EQ(result.presented, GetParam().presented);
  EXPECT_EQ(result.capabilities, GetParam().capabilities);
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

// --- the platform itself --------------------------------------------------------------

// Not Windows NT 5.x, so the connection leaves input buffering alone.
TEST(HidrawPlatform, VersionIsTheKernelsUnderItsOwnPlatformId) {
  LinuxHidPlatform hid("/nonexistent", "/nonexistent");
  PlatformVersion version;
  ASSERT_TRUE(hid.GetPlatformVersion(version));
  EXPECT_NE(version.platformId, kPlatformWin32Nt);
  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  const std::string release = system.release;  // "6.1.0-18-amd64"
  const std::size_t dot = release.find('.');
  EXPECT_EQ(version.majorVersion, std::stoul(release.substr(0, dot)));
  EXPECT_EQ(version.minorVersion, std::stoul(release.substr(dot + 1)));
}

TEST(HidrawPlatform, NoHidrawClassPresentsNothing) {
  LinuxHidPlatform hid("/nonexistent", "/nonexistent");
  EXPECT_TRUE(PresentPaths(hid).empty());
  DeviceSerialTable table;
  EXPECT_EQ(ScanRecorders(hid, table), 0u);
}

TEST(HidrawPlatform, OtherInterfaceClassPresentsNothing) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1")});
  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  InterfaceClassId otherClass;
  otherClass.data1 = 0x12345678;
  const InterfaceSet set = hid.GetPresentInterfaces(otherClass);
  InterfaceRecord record;
  record.size = kInterfaceRecordSize;
  EXPECT_FALSE(hid.EnumInterface(set, otherClass, 0, record));
  EXPECT_TRUE(hid.DestroyInterfaceSet(set));
  EXPECT_FALSE(hid.DestroyInterfaceSet(set));
}

TEST(HidrawPlatform, SystemProviderIsTheHidrawOne) {
  const auto hid = CreateSystemHidPlatform();
  EXPECT_NE(dynamic_cast<LinuxHidPlatform*>(hid.get()), nullptr);
}

}  // namespace
}  // namespace vexa
