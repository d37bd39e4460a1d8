// The hidraw provider's path layout: what it writes, the inventory, the
// diagnosis and the recordings read back, and nothing else.
#include "device/HidrawPath.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "device/RecorderInventory.h"

namespace vexa {
namespace {

const std::string kPrefix = "\\\\?\\hid#";
const std::string kClassSuffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct WrittenCase {
  const char* name;
  HidrawPathParts parts;
  std::string path;
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

const WrittenCase kWritten[] = {
    {"NoMarker", {3, 0x11B7, 0x2011, -1}, kPrefix + "vid_11b7&pid_2011#hidraw3" + kClassSuffix},
    {"MarkerInTwoHexDigits", {12, 0x11B7, 0x2011, 10}, kPrefix + "vid_11b7&pid_2011&mi_0a#hidraw12" + kClassSuffix},
    {"MarkerKeptToOneByte", {0, 0x11B7, 0x2011, 0x1FF}, kPrefix + "vid_11b7&pid_2011&mi_ff#hidraw0" + kClassSuffix},
    {"OtherIdsInLowerCase", {7, 0xABCD, 0x00EF, 0}, kPrefix + "vid_abcd&pid_00ef&mi_00#hidraw7" + kClassSuffix},
    {"LargestNode", {999999999, 0x11B7, 0x2011, -1}, kPrefix + "vid_11b7&pid_2011#hidraw999999999" + kClassSuffix},
};

class HidrawPathWritten : public ::testing::TestWithParam<WrittenCase> {};

// The lookup matches "vid_11b7&pid_2011" from character 8 and the scan reads
// the marker at characters 26 and 30: the layout must put them there.
TEST_P(HidrawPathWritten, IsTheWindowsLayoutAndNamesItsNodeBack) {
  const WrittenCase& c = GetParam();
  const std::string path = FormatHidrawPath(c.parts);
  EXPECT_EQ(path, c.path);
  EXPECT_EQ(HidrawNumberInPath(path), c.parts.node);
}

INSTANTIATE_TEST_SUITE_P(Parts, HidrawPathWritten, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  std::string path;
  std::optional<unsigned> node;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase kRead[] = {
    {"WindowsDevicePath", "\\\\?\\hid#vid_11b7&pid_2011&mi_00#7&1b2c3d4e&0&0000" + kClassSuffix, std::nullopt},
    {"NodeNotLastBeforeTheSuffix", kPrefix + "vid_11b7&pid_2011#hidraw3#x" + kClassSuffix, std::nullopt},
    {"NodeWithoutThePrefix", "vid_11b7&pid_2011#hidraw3" + kClassSuffix, std::nullopt},
    {"NodeWithoutTheSuffix", kPrefix + "vid_11b7&pid_2011#hidraw3#", std::nullopt},
    {"NodeInsideAnotherPath", "/tmp/#hidraw3#/x", std::nullopt},
    {"TenDigits", kPrefix + "vid_11b7&pid_2011#hidraw4294967296" + kClassSuffix, std::nullopt},
    {"NoDigits", kPrefix + "vid_11b7&pid_2011#hidraw" + kClassSuffix, std::nullopt},
    {"SignedNumber", kPrefix + "vid_11b7&pid_2011#hidraw-1" + kClassSuffix, std::nullopt},
    {"TrailingLetter", kPrefix + "vid_11b7&pid_2011#hidraw3a" + kClassSuffix, std::nullopt},
    {"OtherNodeName", kPrefix + "vid_11b7&pid_2011#hiddev3" + kClassSuffix, std::nullopt},
    {"PrefixAndSuffixOnly", kPrefix + kClassSuffix, std::nullopt},
    {"Empty", "", std::nullopt},
    {"LeadingZeros", kPrefix + "vid_11b7&pid_2011#hidraw007" + kClassSuffix, std::nullopt},
    {"NodeZero", kPrefix + "vid_11b7&pid_2011#hidraw0" + kClassSuffix, 0u},
};

class HidrawPathRead : public ::testing::TestWithParam<ReadCase> {};

// A path of any other layout, or one where "#hidrawN#" only appears
// somewhere, names no node: the diagnosis would otherwise send the operator
// to a udev rule for a device that is not a hidraw node.
TEST_P(HidrawPathRead, NamesANodeOnlyInTheProvidersLayout) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(HidrawNumberInPath(c.path), c.node);
}

INSTANTIATE_TEST_SUITE_P(Paths, HidrawPathRead, ::testing::ValuesIn(kRead),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
