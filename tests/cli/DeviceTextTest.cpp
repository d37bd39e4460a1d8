/*
 * Tests how a device's text is carried between UTF-16, UTF-8, the terminal and JSON, through
 * tables of named cases and loops over whole ranges of characters or bytes. UTF-16 units become
 * UTF-8, ShowForTerminal turns that into a form free of control characters, and
 * UndoTerminalEscapes or SerialUnitsFromArgument leads back. Ill-formed input becomes U+FFFD,
 * which cannot be undone, so round trips of such text are compared with its JsonSafe form. The
 * case tables are shared further down, where the serial and JSON tests run over them again.
 */
#include "cli/DeviceText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexa::cli {
namespace {

using namespace std::string_literals;
using Json = nlohmann::json;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string Replacements(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kReplacement;
  return out;
}

// The longest serial number a USB string descriptor can carry.
constexpr std::size_t kMaxDescriptorUnits = 126;

// The piece may be more than one unit long: the emoji is a surrogate pair, so the tables repeat it
// 126 / 2 = 63 times to fill a descriptor exactly.
std::u16string Repeated(std::u16string_view piece, std::size_t times) {
  std::u16string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// True when the text holds a byte or character a terminal acts on: a C0
// control, DEL, or a C1 control, whether as a raw byte or encoded.
bool HoldsTerminalControl(const std::string& text) {
  // Decoding comes first because an encoded C1 control such as C2 9B holds no byte that gives it
  // away: 9B is also an ordinary continuation byte.
  for (const std::u16string::value_type unit : Utf16FromUtf8(text)) {
    if (unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F)) return true;
  }
  // Bytes from 80 to 9F are left alone here, since valid characters contain them; the euro sign,
  // E2 82 AC, has 82 in the middle.
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value <= 0x1F || value == 0x7F) return true;
  }
  // Decoding turns a raw 9B into U+FFFD, so neither loop reports it. It is ill-formed on its own,
  // and this check catches it together with other broken sequences.
  return !IsValidUtf8(text);
}

// --- UTF-16 from the device to UTF-8 --------------------------------------------

struct Utf16Case {
  const char* name;
  std::u16string units;
  std::string utf8;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

// The s suffix keeps the length of literals with a NUL inside. A literal is split where a hex
// digit follows a \x escape, because the escape would swallow it: \x9B followed by B would be read
// as 9BB. The surrogate rows show how pairing goes: in D800 D800 DC00 the first unit finds no low
// surrogate after it and is replaced, while the other two form U+10000, F0 90 80 80.
const Utf16Case kUtf16Cases[] = {
    {"Ascii", u"VX0042", "VX0042"},
    {"Empty", u"", ""},
    {"Cafe", u"caf\u00e9", "caf\xC3\xA9"},
    {"C1ControlKeptAsItsCharacter", u"A\u009bB",
     "A\xC2\x9B"
     "B"},
    {"EscapeKeptAsItsCharacter", u"\x1b[2J", "\x1b[2J"},
    {"NulUnitIsKept", u"A\0B"s, "A\0B"s},
    {"EuroSign", u"\u20ac", "\xE2\x82\xAC"},
    {"LastUnitBeforeSurrogates", u"\ud7ff", "\xED\x9F\xBF"},
    {"FirstUnitAfterSurrogates", u"\ue000", "\xEE\x80\x80"},
    {"UnitFFFF", u"\uffff", "\xEF\xBF\xBF"},
    {"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"HighestCodePoint", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"LoneHighSurrogateAtTheEnd", u"A\xD800"s, "A"s + kReplacement},
    {"LoneLowSurrogate",
     u"\xDC00"s
     u"B",
     kReplacement + "B"s},
    {"HighSurrogateBeforeAPair", u"\xD800\xD800\xDC00"s, kReplacement + "\xF0\x90\x80\x80"s},
    {"PairInTheWrongOrder", u"\xDC00\xD800"s, Replacements(2)},
    {"HighSurrogateBeforeAnAsciiUnit",
     u"\xDBFF"s
     u"A",
     kReplacement + "A"s},
    {"LongestDescriptorOfLetters", Repeated(u"Z", kMaxDescriptorUnits), Repeated("Z", kMaxDescriptorUnits)},
    {"LongestDescriptorOfLoneSurrogates", Repeated(u"\xDFFF"s, kMaxDescriptorUnits), Replacements(kMaxDescriptorUnits)},
    {"LongestDescriptorOfPairs", Repeated(u"\U0001F600", kMaxDescriptorUnits / 2),
     Repeated("\xF0\x9F\x98\x80", kMaxDescriptorUnits / 2)},
};

class Utf8FromDeviceUnits : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf8FromDeviceUnits, ConvertsExactlyWithLoneSurrogatesReplaced) {
  EXPECT_EQ(Utf8FromUtf16(GetParam().units), GetParam().utf8);
}

TEST_P(Utf8FromDeviceUnits, ResultIsAlwaysValidUtf8) { EXPECT_TRUE(IsValidUtf8(Utf8FromUtf16(GetParam().units))); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8FromDeviceUnits, ::testing::ValuesIn(kUtf16Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the suite's name because GoogleTest registers the table's cases under the
// prefix Cases/.
TEST(Utf8FromDeviceUnits, EveryUnitOutsideTheSurrogatesComesBackThroughUtf16) {
  // The counter is wider than a unit: a char16_t would wrap from FFFF to 0 and the loop would
  // never end.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    const std::u16string units(1, static_cast<char16_t>(unit));
    ASSERT_EQ(Utf16FromUtf8(Utf8FromUtf16(units)), units) << "unit " << static_cast<unsigned>(unit);
  }
}

TEST(Utf8FromDeviceUnits, EverySurrogateAloneBecomesOneReplacement) {
  for (char32_t unit = 0xD800; unit <= 0xDFFF; ++unit) {
    const std::u16string units(1, static_cast<char16_t>(unit));
    ASSERT_EQ(Utf8FromUtf16(units), kReplacement) << "unit " << static_cast<unsigned>(unit);
  }
}

// --- the dialog's 8-bit texts ------------------------------------------------------

struct Latin1Case {
  const char* name;
  std::string bytes;
  std::string utf8;
};

void PrintTo(const Latin1Case& c, std::ostream* os) { *os << c.name; }

// No guess is made about the encoding: C3 A9, which would be é in UTF-8, is taken as two
// characters and comes out as C3 83 C2 A9.
const Latin1Case kLatin1Cases[] = {
    {"Ascii", "SIM0001", "SIM0001"},
    {"Empty", "", ""},
    {"Cafe", "caf\xE9", "caf\xC3\xA9"},
    {"FirstC1Byte", "\x80", "\xC2\x80"},
    {"EightBitCsi", "\x9B", "\xC2\x9B"},
    {"LastByte", "\xFF", "\xC3\xBF"},
    {"BytesThatLookLikeUtf8AreStillLatin1", "\xC3\xA9", "\xC3\x83\xC2\xA9"},
    {"EscapeKept", "\x1b[2J", "\x1b[2J"},
};

class Utf8FromDialogText : public ::testing::TestWithParam<Latin1Case> {};

TEST_P(Utf8FromDialogText, EachByteIsTheCharacterOfItsCode) {
  EXPECT_EQ(Utf8FromLatin1Bytes(GetParam().bytes), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8FromDialogText, ::testing::ValuesIn(kLatin1Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8FromDialogText, EveryByteIsTheUnitOfTheSameValue) {
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    ASSERT_EQ(Utf16FromUtf8(Utf8FromLatin1Bytes(text)), std::u16string(1, static_cast<char16_t>(byte)))
        << "byte " << byte;
  }
}

// --- the shown form -----------------------------------------------------------------

struct ShowCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

const ShowCase kShowCases[] = {
    {"PlainSerial", "VX0042", "VX0042"},
    {"Empty", "", ""},
    {"Cafe", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"EmojiKept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"ReplacementCharacterKept", kReplacement, kReplacement},
    {"NoBreakSpaceAfterTheC1RangeKept",
     "A\xC2\xA0"
     "B",
     "A\xC2\xA0"
     "B"},
    {"LeadingSpaceTildeKept", " ~", "\\x20~"},
    {"InnerSpacesKept", "VX 00 42", "VX 00 42"},
    {"TrailingSpace", "VX0042 ", "VX0042\\x20"},
    {"LeadingAndTrailingSpaces", "  VX ", "\\x20\\x20VX\\x20"},
    {"OnlySpaces", "  ", "\\x20\\x20"},
    {"TrailingNoBreakSpace", "VX\xC2\xA0", "VX\\xa0"},
    {"TrailingIdeographicSpace", "VX\xE3\x80\x80", "VX\\u{3000}"},
    {"ZeroWidthSpace", "VX0042\xE2\x80\x8B", "VX0042\\u{200b}"},
    {"RightToLeftOverride",
     "\xE2\x80\xAE"
     "2400XV",
     "\\u{202e}2400XV"},
    {"SoftHyphen",
     "VX\xC2\xAD"
     "42",
     "VX\\xad42"},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "VX",
     "\\u{feff}VX"},
    {"LineSeparator",
     "A\xE2\x80\xA8"
     "B",
     "A\\u{2028}B"},
    {"ParagraphSeparator",
     "A\xE2\x80\xA9"
     "B",
     "A\\u{2029}B"},
    {"TagCharacterOutsideTheBmp", "VX\xF3\xA0\x81\x81", "VX\\u{e0041}"},
    {"ClearScreen", "\x1b[2J", "\\x1b[2J"},
    {"TitleChange", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"CarriageReturnOverwritingFailed", "A1\rpassed.", "A1\\x0dpassed."},
    {"NewLineStartingAFakeLine", "A1\nThe update operation was successful!",
     "A1\\x0aThe update operation was successful!"},
    {"Bell", "\a", "\\x07"},
    {"Backspace", "OK\b\b", "OK\\x08\\x08"},
    {"Tab", "A\tB", "A\\x09B"},
    {"Nul", "A\0B"s, "A\\x00B"},
    {"UnitSeparator", "\x1f", "\\x1f"},
    {"Del", "\x7f", "\\x7f"},
    {"FirstC1Character", "\xC2\x80", "\\x80"},
    {"NextLineC1", "\xC2\x85", "\\x85"},
    {"CsiC1",
     "\xC2\x9B"
     "2J",
     "\\x9b2J"},
    {"LastC1Character", "\xC2\x9F", "\\x9f"},
    {"Backslash", "A\\B", "A\\\\B"},
    {"BackslashThatLooksLikeAnEscape", "\\x1b", "\\\\x1b"},
    {"Latin1ByteIsNotUtf8", "caf\xE9", "caf"s + kReplacement},
    {"RawEightBitCsiByte",
     "\x9B"
     "2J",
     kReplacement + "2J"s},
    {"StrayContinuationByte", "\x80", kReplacement},
    {"TruncatedSequence", "\xE2\x82", Replacements(2)},
    {"TruncatedSequenceBeforeAscii",
     "\xE2\x82"
     "A",
     Replacements(2) + "A"},
    {"OverlongSlash", "\xC0\xAF", Replacements(2)},
    {"OverlongEscape", "\xE0\x80\x9B", Replacements(3)},
    {"EncodedSurrogate", "\xED\xA0\x80", Replacements(3)},
    {"AboveTheLastCodePoint", "\xF4\x90\x80\x80", Replacements(4)},
    {"ByteFF", "\xFF", kReplacement},
    {"LeadByteAtTheEnd", "A\xF0", "A"s + kReplacement},
    {"LongestDescriptorOfEscapes", Repeated("\x1b", kMaxDescriptorUnits), Repeated("\\x1b", kMaxDescriptorUnits)},
};

class TerminalForm : public ::testing::TestWithParam<ShowCase> {};

TEST_P(TerminalForm, ShowsControlsAndBackslashesEscaped) {
  EXPECT_EQ(ShowForTerminal(GetParam().text), GetParam().shown);
}

TEST_P(TerminalForm, HoldsNothingATerminalActsOn) {
  EXPECT_FALSE(HoldsTerminalControl(ShowForTerminal(GetParam().text)));
}

TEST_P(TerminalForm, UndoGivesBackTheTextOrItsReplacements) {
  // The expected side is JsonSafe because a replaced byte cannot be recovered: caf with a raw E9
  // is shown as caf and U+FFFD and stays so. Undo returns an optional, and an empty one equals no
  // string, so a refused escape fails here as well.
  EXPECT_EQ(UndoTerminalEscapes(ShowForTerminal(GetParam().text)), JsonSafe(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalForm, ::testing::ValuesIn(kShowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each code point stands alone in its text, so it is first and last at once and spaces take their
// escaped form here.
TEST(TerminalForm, EveryCharacterComesBackExactly) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    // Above FFFF the pair is built by hand. For U+1F600, subtracting 10000 leaves F600, whose
    // upper bits 3D give D83D; the low ten bits, 200, give DE00. The low half can be taken from
    // the code itself, since 10000 has none of those ten bits set.
    const std::u16string units = code < 0x10000
                                     ? std::u16string(1, static_cast<char16_t>(code))
                                     : std::u16string{static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)),
                                                      static_cast<char16_t>(0xDC00 + (code & 0x3FF))};
    const std::string text = Utf8FromUtf16(units);
    const std::string shown = ShowForTerminal(text);
    ASSERT_FALSE(HoldsTerminalControl(shown)) << "code " << static_cast<unsigned long>(code);
    ASSERT_EQ(UndoTerminalEscapes(shown), text) << "code " << static_cast<unsigned long>(code);
  }
}

TEST(TerminalForm, EveryPairOfBytesIsShownSafely) {
  // The 65536 pairs cover text both well and badly formed: C2 9B is a C1 control and is escaped,
  // while 9B C2 is two stray bytes and becomes two replacements.
  for (unsigned first = 0; first <= 0xFF; ++first) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      const std::string text{static_cast<char>(first), static_cast<char>(second)};
      const std::string shown = ShowForTerminal(text);
      ASSERT_FALSE(HoldsTerminalControl(shown)) << "bytes " << first << " " << second;
      ASSERT_EQ(UndoTerminalEscapes(shown), JsonSafe(text)) << "bytes " << first << " " << second;
    }
  }
}

// Serial numbers an operator cannot tell apart on a screen must not be shown alike.
TEST(TerminalForm, LookAlikeSerialNumbersAreShownApart) {
  // The entries differ by a space, an invisible character or a direction override, so on a screen
  // they could pass for the first one.
  const std::vector<std::string> lookAlikes = {"VX0042",
                                               "VX0042 ",
                                               "VX0042\xE2\x80\x8B",
                                               "\xE2\x80\xAE"
                                               "2400XV",
                                               " VX0042",
                                               "VX0042\xC2\xA0"};
  std::vector<std::string> shown;
  for (const auto& serial : lookAlikes) shown.push_back(ShowForTerminal(serial));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) EXPECT_NE(shown[i], shown[j]) << i << " and " << j;
  }
  EXPECT_EQ(shown[0], "VX0042");
}

TEST(TerminalForm, ShowsEachControlByItsCodePoint) {
  for (char32_t code = 0; code <= 0x9F; ++code) {
    if (code >= 0x20 && code <= 0x7E) continue;
    // Four characters and the terminating NUL; no code here exceeds 9F, so two digits suffice.
    char expected[5];
    std::snprintf(expected, sizeof expected, "\\x%02x", static_cast<unsigned>(code));
    // Going through Latin-1 encodes the code as a character. A raw byte from 80 up would be
    // ill-formed and be shown as U+FFFD instead of its code.
    ASSERT_EQ(ShowForTerminal(Utf8FromLatin1Bytes(std::string(1, static_cast<char>(code)))), expected);
  }
}

// --- paths ---------------------------------------------------------------------------------

TEST(PathForm, KeepsBackslashesAndEscapesOnlyControls) {
  // Backslashes stay single here, so the result is not fit for UndoTerminalEscapes, which refuses
  // a lone backslash before an ordinary letter.
  EXPECT_EQ(ShowPathForTerminal("\\\\?\\hid#vid_11b7&pid_2011&mi_01#7&1a2b3c00&0&0000#{4d1e55b2}"),
            "\\\\?\\hid#vid_11b7&pid_2011&mi_01#7&1a2b3c00&0&0000#{4d1e55b2}");
  EXPECT_EQ(ShowPathForTerminal("\\\\?\\hid#\x1b[2J\xC2\x9B#caf\xC3\xA9\xE2\x80\x8B"),
            "\\\\?\\hid#\\x1b[2J\\x9b#caf\xC3\xA9\xE2\x80\x8B");
  // HoldsTerminalControl also rejects ill-formed text, so the raw FF has to be gone from the
  // result too.
  EXPECT_FALSE(HoldsTerminalControl(ShowPathForTerminal("a\rb\x7f\xFF")));
}

// --- the shown form typed back -------------------------------------------------------

struct UndoCase {
  const char* name;
  std::string shown;
  std::optional<std::string> text;
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

const UndoCase kUndoCases[] = {
    {"Plain", "VX0042", "VX0042"},
    {"Empty", "", ""},
    {"Escape", "\\x1b[2J", "\x1b[2J"},
    {"UpperCaseHexDigits", "\\x1B\\x9F", "\x1b\xC2\x9F"},
    {"EscapedByteIsItsCodePoint", "caf\\xe9", "caf\xC3\xA9"},
    {"Backslash", "A\\\\B", "A\\B"},
    {"EscapedBackslashBeforeX", "\\\\x41", "\\x41"},
    {"RawControlsPassThrough", "A\rB", "A\rB"},
    {"RawUtf8PassesThrough", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"LoneBackslash", "\\", std::nullopt},
    {"BackslashAtTheEnd", "A\\", std::nullopt},
    {"XWithoutDigits", "\\x", std::nullopt},
    {"XWithOneDigit", "\\x1", std::nullopt},
    {"XWithOneDigitBeforeText", "\\x1g", std::nullopt},
    {"NonHexDigit", "\\xg0", std::nullopt},
    {"UpperCaseX", "\\X41", std::nullopt},
    {"CStyleNewLine", "\\n", std::nullopt},
    {"UnicodeStyleEscapeWithoutBraces", "\\u0041", std::nullopt},
    {"BracedEscape", "VX\\u{200b}", "VX\xE2\x80\x8B"},
    {"BracedEscapeUpperCase", "\\u{202E}", "\xE2\x80\xAE"},
    {"BracedEscapeOutsideTheBmp", "\\u{e0041}", "\xF3\xA0\x81\x81"},
    {"BracedEscapeOfSixDigits", "\\u{10ffff}", "\xF4\x8F\xBF\xBF"},
    {"BracedEscapeEmpty", "\\u{}", std::nullopt},
    {"BracedEscapeOfThreeDigits", "\\u{20b}", std::nullopt},
    {"BracedEscapeOfSevenDigits", "\\u{0010fff}", std::nullopt},
    {"BracedEscapeUnclosed", "\\u{200b", std::nullopt},
    {"BracedEscapeNonHex", "\\u{20g0}", std::nullopt},
    {"BracedEscapeOfASurrogate", "\\u{d800}", std::nullopt},
    {"BracedEscapeBeyondUnicode", "\\u{110000}", std::nullopt},
    {"EscapedSpace", "VX\\x20", "VX "},
    {"ThreeBackslashes", "\\\\\\", std::nullopt},
};

class UndoEscapes : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoEscapes, GivesTheTextOrNothingForAMalformedEscape) {
  EXPECT_EQ(UndoTerminalEscapes(GetParam().shown), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, UndoEscapes, ::testing::ValuesIn(kUndoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- UTF-8 to the device's units --------------------------------------------------

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string units;
  // A column of its own because the units cannot tell: a properly encoded U+FFFD decodes to the
  // same unit as a broken byte.
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// An overlong or surrogate encoding must not slip through as the character it imitates: C0 80
// gives two U+FFFD and no NUL, and ED A0 80 gives three and no D800.
const Utf8Case kUtf8Cases[] = {
    {"Ascii", "VX0042", u"VX0042", true},
    {"Empty", "", u"", true},
    {"Cafe", "caf\xC3\xA9", u"caf\u00e9", true},
    {"Nul", "A\0B"s, u"A\0B"s, true},
    {"ThreeByteSequence", "\xE2\x82\xAC", u"\u20ac", true},
    {"FourByteSequenceBecomesAPair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
    {"Latin1ByteReplaced", "caf\xE9", u"caf\ufffd", false},
    {"EachByteOfATruncatedSequenceReplaced",
     "\xE2\x82"
     "A",
     u"\ufffd\ufffdA", false},
    {"EncodedSurrogateNeverBecomesASurrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd", false},
    {"OverlongNulNeverBecomesNul", "\xC0\x80", u"\ufffd\ufffd", false},
    {"AboveTheLastCodePoint", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", false},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
};

class Utf16FromText : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf16FromText, ConvertsWithEachIllFormedByteReplaced) {
  EXPECT_EQ(Utf16FromUtf8(GetParam().utf8), GetParam().units);
}

TEST_P(Utf16FromText, TellsWellFormedText) { EXPECT_EQ(IsValidUtf8(GetParam().utf8), GetParam().valid); }

TEST_P(Utf16FromText, JsonSafeKeepsWellFormedTextAndReplacesTheRest) {
  EXPECT_EQ(JsonSafe(GetParam().utf8), Utf8FromUtf16(GetParam().units));
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf16FromText, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a serial number as typed after --serial -----------------------------------------

struct ArgumentCase {
  const char* name;
  std::string typed;
  std::optional<std::u16string> units;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Both the shown form and the raw characters are accepted, so caf\xe9 and é typed as UTF-8 give
// the same units. An ill-formed byte is refused instead of replaced: as U+FFFD it could match a
// device whose serial really holds that character, which the ReplacementCharacter row allows to be
// typed.
const ArgumentCase kArgumentCases[] = {
    {"Plain", "VX0042", u"VX0042"},
    {"ShownEscape", "\\x1b[2J", u"\x1b[2J"},
    {"RawEscape", "\x1b[2J", u"\x1b[2J"},
    {"ShownBackslash", "A\\\\B", u"A\\B"},
    {"CafeAsUtf8", "caf\xC3\xA9", u"caf\u00e9"},
    {"CafeShown", "caf\\xe9", u"caf\u00e9"},
    {"ShownC1", "\\x9b", u"\u009b"},
    {"ReplacementCharacter", kReplacement, u"\ufffd"},
    {"Latin1ByteMatchesNothing", "caf\xE9", std::nullopt},
    {"MalformedEscape", "A\\", std::nullopt},
    {"SingleBackslashBeforeALetter", "A\\B", std::nullopt},
};

class SerialArgument : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(SerialArgument, GivesTheDeviceUnitsOrNothing) {
  EXPECT_EQ(SerialUnitsFromArgument(GetParam().typed), GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialArgument, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialArgument, TheShownFormOfEveryDeviceSerialSelectsIt) {
  // Takes the path an operator takes: the serial is read in its shown form and typed back after
  // --serial.
  for (const Utf16Case& device : kUtf16Cases) {
    const std::string text = Utf8FromUtf16(device.units);
    if (Utf16FromUtf8(text) != device.units) continue;  // lone surrogates: shown replaced
    EXPECT_EQ(SerialUnitsFromArgument(ShowForTerminal(text)), device.units) << device.name;
  }
}

TEST(SerialArgument, AReplacedLoneSurrogateNeverSelectsTheDevice) {
  // The serial is shown as A and U+FFFD, so what is typed back asks for the unit FFFD and not
  // D800.
  const std::u16string device = u"A\xD800"s;
  EXPECT_NE(SerialUnitsFromArgument(ShowForTerminal(Utf8FromUtf16(device))), device);
}

// --- JSON ------------------------------------------------------------------------------

std::vector<std::string> HostileTexts() {
  std::vector<std::string> texts;
  for (const ShowCase& c : kShowCases) texts.push_back(c.text);
  for (const Utf8Case& c : kUtf8Cases) texts.push_back(c.utf8);
  for (const Latin1Case& c : kLatin1Cases) texts.push_back(c.bytes);
  for (const Utf16Case& c : kUtf16Cases) texts.push_back(Utf8FromUtf16(c.units));
  return texts;
}

TEST(JsonText, RawLatin1TextIsWhatMakesDumpThrow) {
  // The hazard JsonSafe exists for: nlohmann::json refuses ill-formed UTF-8.
  const Json raw = {{"serial", "caf\xE9"}};
  const Json safe = {{"serial", JsonSafe("caf\xE9")}};
  // Building the object accepts the bytes; the exception comes when it is written out.
  EXPECT_THROW(raw.dump(), Json::type_error);
  EXPECT_NO_THROW(safe.dump());
}

TEST(JsonText, EveryHostileTextDumpsAndParsesBackToItsSafeForm) {
  for (const std::string& text : HostileTexts()) {
    const Json object = {{"serial", JsonSafe(text)}};
    std::string dumped;
    ASSERT_NO_THROW(dumped = object.dump()) << ShowForTerminal(text);
    const Json parsed = Json::parse(dumped, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << dumped;
    EXPECT_EQ(parsed["serial"].get<std::string>(), JsonSafe(text)) << ShowForTerminal(text);
    if (IsValidUtf8(text)) {
      EXPECT_EQ(parsed["serial"].get<std::string>(), text) << "not carried exactly";
    }
  }
}

TEST(JsonText, DelAndEveryC1ControlAreEscapedAndReadBackExactly) {
  for (char32_t code = 0x7F; code <= 0x9F; ++code) {
    std::string text = "A";
    AppendUtf8(code, text);
    text += "2J";
    // The last argument turns off ASCII-only output, so C1 controls reach EscapeDelAndC1InJson
    // unescaped; otherwise the library would have escaped them itself.
    const std::string dumped = EscapeDelAndC1InJson(Json{{"serial", text}}.dump(-1, ' ', false));
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
    EXPECT_NE(dumped.find(escape), std::string::npos) << dumped;
    EXPECT_FALSE(HoldsTerminalControl(dumped)) << "code " << static_cast<unsigned>(code);
    EXPECT_EQ(Json::parse(dumped)["serial"], text);
  }
}

TEST(JsonText, EscapingKeepsEveryOtherCharacter) {
  // The characters sit close to the escaped range or share bytes with it: ~ is one below DEL, the
  // no-break space C2 A0 has the same lead byte as the C1 controls, and the emoji, F0 9F 98 80,
  // contains 9F, 98 and 80. Escaping byte by byte would break them.
  const std::string text = "caf\xC3\xA9 \xC2\xA0\xC3\xBF\xE2\x82\xAC\xF0\x9F\x98\x80 ~";
  const std::string dumped = Json{{"serial", text}}.dump(-1, ' ', false);
  EXPECT_EQ(EscapeDelAndC1InJson(dumped), dumped);
}

TEST(JsonText, EveryPairOfBytesDumps) {
  for (unsigned first = 0; first <= 0xFF; ++first) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      const std::string text{static_cast<char>(first), static_cast<char>(second)};
      ASSERT_NO_THROW(Json(JsonSafe(text)).dump()) << "bytes " << first << " " << second;
    }
  }
}

}  // namespace
}  // namespace vexa::cli
