// The kernel's uevent messages as the listener reads them: only a hidraw
// node added or removed is an announcement; anything else, however it is
// malformed, is not, and nothing throws.

#include "device/linux/KernelUevent.h"

#include <gtest/gtest.h>

#include <string>

#include "device/linux/UeventFields.h"

namespace vexa::hidraw {
namespace {

using namespace std::string_literals;

// A well-formed message that most cases below are edited from: a header of action, "@" and device
// path, then KEY=VALUE fields, each closed by a NUL. The s suffix keeps the length of the whole
// literal; without it the string would end at the first NUL, right after the header.
const std::string kHidrawAdd =
    "add@/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/0003:11B7:2011.0001/hidraw/hidraw0\0"
    "ACTION=add\0DEVPATH=/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/0003:11B7:2011.0001/hidraw/hidraw0\0"
    "SUBSYSTEM=hidraw\0MAJOR=243\0MINOR=0\0DEVNAME=hidraw0\0SEQNUM=2291\0"s;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first match changes, and `from` must occur: find would otherwise give npos and
  // replace would throw, here while kMessages is being initialized, before any test runs.
  text.replace(text.find(from), from.size(), to);
  return text;
}

struct MessageCase {
  const char* name;
  std::string message;
  bool announces;
  // Netlink port of the sender. The kernel sends from port 0, so the default stands for a genuine
  // message and 4242 for another process.
  std::uint32_t senderPort = 0;
  bool truncated = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the object's raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class KernelUeventMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(KernelUeventMessage, AnnouncesOnlyAHidrawNodeAddedOrRemoved) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(AnnouncesHidrawChange({c.senderPort, c.truncated, c.message}), c.announces);
}

// The action stands in both the header and ACTION, so a consistent variant needs two nested
// replacements; HeaderAndActionDisagree makes just one. JustWithinTheBound pads with the maximum
// minus the message's size minus 1, and the closing NUL brings the total to exactly
// kMaxUeventMessageBytes, which is still accepted. This needs kHidrawAdd to be shorter than the
// bound, or the unsigned subtraction would wrap.
const MessageCase kMessages[] = {
    {"HidrawAdded", kHidrawAdd, true},
    {"FromAProcessNotTheKernel", kHidrawAdd, false, 4242},
    {"CutShortByTheBuffer", kHidrawAdd, false, 0, true},
    {"HidrawRemoved", Replaced(Replaced(kHidrawAdd, "add@", "remove@"), "ACTION=add", "ACTION=remove"), true},
    {"HidrawChanged", Replaced(Replaced(kHidrawAdd, "add@", "change@"), "ACTION=add", "ACTION=change"), false},
    {"HidrawBound", Replaced(Replaced(kHidrawAdd, "add@", "bind@"), "ACTION=add", "ACTION=bind"), false},
    {"AnotherSubsystem", Replaced(kHidrawAdd, "SUBSYSTEM=hidraw", "SUBSYSTEM=usb"), false},
    {"ASubsystemThatOnlyBeginsLikeIt", Replaced(kHidrawAdd, "SUBSYSTEM=hidraw", "SUBSYSTEM=hidrawx"), false},
    {"HeaderAndActionDisagree", Replaced(kHidrawAdd, "add@", "remove@"), false},
    {"NoSubsystem", Replaced(kHidrawAdd, "SUBSYSTEM=hidraw", "X=y"), false},
    {"NoAction", Replaced(kHidrawAdd, "ACTION=add", "A=b"), false},
    {"NoTerminatorAfterTheSubsystem", "add@/devices/x/hidraw/hidraw0\0ACTION=add\0SUBSYSTEM=hidraw"s, false},
    {"NoTerminatorAtAll", "add@/devices/x/hidraw/hidraw0"s, false},
    {"OnlyAHeader", "add@/devices/x/hidraw/hidraw0\0"s, false},
    {"Empty", ""s, false},
    {"OnlyNuls", std::string(64, '\0'), false},
    {"HeaderWithoutAt", Replaced(kHidrawAdd, "add@", "add:"), false},
    {"HeaderStartingWithAt", Replaced(kHidrawAdd, "add@", "@"), false},
    {"UdevdsRebroadcast", "libudev\0\xfe\xed\xca\xfe\x28\0\0\0ACTION=add\0SUBSYSTEM=hidraw\0DEVNAME=hidraw0\0"s, false},
    {"UdevdsRebroadcastWithAnAtInItsHeader", "libudev@\0ACTION=add\0SUBSYSTEM=hidraw\0"s, false},
    {"Huge", kHidrawAdd + std::string(kMaxUeventMessageBytes, 'A') + "\0"s, false},
    {"JustWithinTheBound", kHidrawAdd + std::string(kMaxUeventMessageBytes - kHidrawAdd.size() - 1, 'A') + "\0"s, true},
    {"FieldsRepeatedTheFirstCounts", kHidrawAdd + "SUBSYSTEM=usb\0"s, true},
    {"EmptyValues", "add@/x\0ACTION=\0SUBSYSTEM=\0"s, false},
    {"BinaryNoise", "\xff\xfe@\x01\0\x80=\x81\0"s, false},
};

// The case name becomes the last part of the test's name, so it must be unique within the table
// and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, KernelUeventMessage, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// The one reader of KEY=VALUE fields serves the sysfs file and the messages.
struct FieldCase {
  const char* name;
  std::string fields;
  char separator;
  const char* key;
  // nullopt means no field has the key; an empty string means the field is there with nothing
  // after "=".
  std::optional<std::string> value;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class UeventFieldReading : public ::testing::TestWithParam<FieldCase> {};

TEST_P(UeventFieldReading, FindsTheFirstFieldWithTheKey) {
  const auto value = UeventValue(GetParam().fields, GetParam().key, GetParam().separator);
  // The found text is copied into a std::string so that both sides compare as the same optional
  // type, which keeps a missing field distinct from an empty value.
  EXPECT_EQ(value ? std::optional<std::string>(std::string(*value)) : std::nullopt, GetParam().value);
}

// "HID_UNIQUE=1" must not answer for HID_UNIQ: the key has to be followed directly by "=". A last
// line without its newline still yields its value here, whereas kMessages expects a message whose
// last field lacks its NUL to be refused.
const FieldCase kFields[] = {
    {"SysfsLine", "DRIVER=hid-generic\nHID_ID=0003:000011B7:00002011\nHID_UNIQ=VX1\n", '\n', "HID_ID",
     "0003:000011B7:00002011"},
    {"SysfsLastLineWithoutNewline", "HID_NAME=x\nHID_UNIQ=VX1", '\n', "HID_UNIQ", "VX1"},
    {"SysfsEmptyValue", "HID_UNIQ=\n", '\n', "HID_UNIQ", ""},
    {"SysfsKeyOnlyAsAPrefixOfAnother", "HID_UNIQUE=1\n", '\n', "HID_UNIQ", std::nullopt},
    {"SysfsKeyWithoutEquals", "HID_UNIQ\n", '\n', "HID_UNIQ", std::nullopt},
    {"NetlinkField", "ACTION=add\0SUBSYSTEM=hidraw\0"s, '\0', "SUBSYSTEM", "hidraw"},
    {"NetlinkNewlineIsPartOfTheValue", "SUBSYSTEM=hid\nraw\0"s, '\0', "SUBSYSTEM", "hid\nraw"},
    {"Missing", "A=1\0B=2\0"s, '\0', "C", std::nullopt},
    {"Empty", "", '\0', "A", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, UeventFieldReading, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::hidraw
