/*
 * Checks how a device's 16-bit serial units become a SerialText, and how a leading decimal number
 * is read from text. The table of serials goes the whole way, from a simulated recorder through an
 * open handle to ReadSerialText, while two tests hand units straight to ConvertSerialUnits to
 * control what follows or replaces the terminator. Buffers are mostly filled beforehand, so that a
 * terminator found later was written by the code under test. The decimal cases need no bus.
 */
#include "device/dialog/SerialText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "device/dialog/DecimalText.h"
#include "tests/support/SimRecorders.h"

namespace vexa {
namespace {

using namespace testing_sim;
using sim::SimHidBus;

// The text up to its terminator; all of the buffer when there is none.
std::string TextIn(const SerialText& text) {
  // The search is bounded by the buffer, so text without a terminator is returned whole instead of
  // being read past its end.
  const void* end = std::memchr(text, '\0', sizeof text);
  return std::string(text, end == nullptr ? sizeof text : static_cast<const char*>(end) - text);
}

// --- serial numbers as read from an open interface ------------------------------

struct SerialCase {
  const char* name;
  std::u16string reported;
  std::string expected;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

// Units up to 0xFF become one byte of the same value; a single larger one, such as 0x20AC for the
// euro sign, empties the whole text, even what came before it. 39 units and a terminator are 40
// units of 2 bytes, which is the 80 bytes named below. The literal for 0xFF is split because the
// digit 1 would otherwise be taken into the hex escape.
const SerialCase kSerialCases[] = {
    {"Ascii", u"SN-0042", "SN-0042"},
    {"Empty", u"", ""},
    {"Latin1UnitsBecomeTheirBytes", u"Caf\u00e9", "Caf\xE9"},
    {"Unit0xFFIsKept", u"\u00ff1",
     "\xFF"
     "1"},
    {"Unit0x100EmptiesTheText", u"AB\u0100C", ""},
    {"EuroSignAtTheEndEmptiesTheText", u"ABC\u20ac", ""},
    {"SurrogatePairEmptiesTheText", u"A\U0001F600", ""},
    {"ThirtyEightUnits", LongSerial(38), Narrow(LongSerial(38))},
    {"ThirtyNineUnitsAndTerminatorFill80Bytes", LongSerial(39), Narrow(LongSerial(39))},
    // The device fills all 80 bytes and leaves no terminator.
    {"FortyUnitsGiveThirtyNineCharacters", LongSerial(40), Narrow(LongSerial(39))},
    {"LongerSerialGivesThirtyNineCharacters", LongSerial(60), Narrow(LongSerial(39))},
};

class SerialRead : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialRead, ConvertsTheReportedText) {
  SimHidBus bus({Recorder(GetParam().reported)});
  const PlatformHandle device = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Shared);
  ASSERT_NE(device, kInvalidHandle);
  SerialText text;
  std::memset(text, 'Z', sizeof text);

  // True also where the text ends up empty: a unit that does not fit is not reported as a failed
  // read.
  EXPECT_TRUE(ReadSerialText(bus, device, text));

  EXPECT_EQ(TextIn(text), GetParam().expected);
  // TextIn accepts a missing terminator, so it is checked on its own.
  EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr) << "text not terminated";
  bus.CloseHandle(device);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialRead, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialRead, FailedReadLeavesTheTextAsItWas) {
  SimHidBus bus({SerialUnreadable(Recorder(u"A1"))});
  const PlatformHandle device = bus.OpenDevice(bus.PathOf(0).c_str(), ShareMode::Shared);
  SerialText text = "previous";

  EXPECT_FALSE(ReadSerialText(bus, device, text));

  EXPECT_STREQ(text, "previous");
  bus.CloseHandle(device);
}

TEST(SerialConversion, UnitsWithoutAnyTerminatorStopBeforeTheLastUnit) {
  char16_t units[kSerialUnits];
  for (char16_t& unit : units) unit = u'x';
  SerialText text;
  std::memset(text, 'Z', sizeof text);

  ConvertSerialUnits(units, text);

  // The last unit is given up for the terminator.
  EXPECT_EQ(std::string(text), std::string(kSerialUnits - 1, 'x'));
}

TEST(SerialConversion, WideUnitAfterTheTerminatorIsNotLookedAt) {
  // 0x4E2D is above 0xFF and would empty the text if the conversion went on past the zero.
  char16_t units[kSerialUnits] = {u'A', u'7', 0, 0x4E2D};
  SerialText text;

  ConvertSerialUnits(units, text);

  EXPECT_STREQ(text, "A7");
}

// --- leading decimal numbers ------------------------------------------------------

struct DecimalCase {
  const char* name;
  const char* text;
  std::int32_t expected;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

// A result of 0 means either the number zero or no number at all. The saturating inputs have
// twenty digits, more than 64 bits can hold, so the limit has to be applied while the digits are
// read and not to a finished sum.
const DecimalCase kDecimalCases[] = {
    {"Zero", "0", 0},
    {"Digit", "7", 7},
    {"StopsAtNonDigit", "1#7&1a2b", 1},
    {"LeadingWhiteSpace", " \t\n12x", 12},
    {"Minus", "-3", -3},
    {"Plus", "+5", 5},
    {"Letter", "x", 0},
    {"Empty", "", 0},
    {"SignAlone", "-", 0},
    {"SignThenSpace", "- 4", 0},
    {"LargestValue", "2147483647", std::numeric_limits<std::int32_t>::max()},
    {"SmallestValue", "-2147483648", std::numeric_limits<std::int32_t>::min()},
    {"TooLargeSaturates", "99999999999999999999", std::numeric_limits<std::int32_t>::max()},
    {"TooSmallSaturates", "-99999999999999999999", std::numeric_limits<std::int32_t>::min()},
};

class Decimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, ReadsTheLeadingNumber) { EXPECT_EQ(LeadingDecimal(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, Decimal, ::testing::ValuesIn(kDecimalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
