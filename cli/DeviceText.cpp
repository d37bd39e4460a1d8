/*
 * Converts between a device's text and forms that are fit for a terminal, for JSON and for typing
 * on a command line. ShowForTerminal and UndoTerminalEscapes are a pair: whatever the first
 * escapes, the second must read back, so a change to one escape needs the same change in
 * ReadEscape. The path and JSON functions stand apart from that pair and have escapes of their
 * own.
 */
#include "cli/DeviceText.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace vexa::cli {
namespace {

bool IsControl(char32_t code) { return code <= 0x1F || (code >= 0x7F && code <= 0x9F); }

// Unicode's format characters (general category Cf, Unicode 15.0): they show
// nothing, or turn the text around them, so two serial numbers that differ by
// one would look the same.
bool IsFormatCharacter(char32_t code) {
  // Both ends of a range are included; a single character is a range with equal ends.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& [first, last] : kRanges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

bool IsLineOrParagraphSeparator(char32_t code) { return code == 0x2028 || code == 0x2029; }

// Space separators (general category Zs): invisible at either end of a text.
bool IsSpace(char32_t code) {
  return code == 0x20 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

void AppendHexDigits(char32_t code, int digits, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Starts at the highest digit: 0x1B in two digits takes shift 4 for "1", then shift 0 for "b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(code >> shift) & 0xF]);
}

// \xHH up to U+00FF, \u{HHHH} (four to six digits) above.
void AppendEscape(char32_t code, std::string& out) {
  if (code <= 0xFF) {
    out += "\\x";
    AppendHexDigits(code, 2, out);
    return;
  }
  out += "\\u{";
  // Pads to four digits and grows only when needed: U+200B gives 200b, U+110BD gives 110bd,
  // U+10FFFF gives 10ffff. ReadEscape accepts just these lengths.
  AppendHexDigits(code, code > 0xFFFFF ? 6 : code > 0xFFFF ? 5 : 4, out);
  out += "}";
}

std::optional<unsigned> HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<unsigned>(digit - '0');
  if (digit >= 'a' && digit <= 'f') return static_cast<unsigned>(digit - 'a' + 10);
  if (digit >= 'A' && digit <= 'F') return static_cast<unsigned>(digit - 'A' + 10);
  return std::nullopt;
}

// The hex digits of `digits`, all of them; nothing for an empty text or a non-digit.
std::optional<char32_t> HexValue(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  char32_t value = 0;
  for (const char digit : digits) {
    const std::optional<unsigned> next = HexDigitValue(digit);
    if (!next) return std::nullopt;
    // There is no overflow check: the callers pass at most six digits, which fit in 32 bits. "85"
    // becomes 8 * 16 + 5 = 0x85.
    value = value * 16 + *next;
  }
  return value;
}

// The length lets the caller skip the escape: 3 for x1b, 7 for u{200b}.
struct Escape {
  char32_t code = 0;
  std::size_t length = 0;  // of the escape after its backslash
};

// The escape after a backslash: x and two hex digits, or u{ four to six hex
// digits } naming a character (no surrogate).
std::optional<Escape> ReadEscape(std::string_view rest) {
  if (rest.size() >= 3 && rest[0] == 'x') {
    const std::optional<char32_t> code = HexValue(rest.substr(1, 2));
    if (code) return Escape{*code, 3};
    return std::nullopt;
  }
  if (rest.size() >= 2 && rest[0] == 'u' && rest[1] == '{') {
    const std::size_t close = rest.find('}');
    // The digits start at index 2, so a closing brace at 6 means four digits and one at 8 means
    // six.
    if (close == std::string_view::npos || close < 6 || close > 8) return std::nullopt;
    const std::optional<char32_t> code = HexValue(rest.substr(2, close - 2));
    if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
    return Escape{*code, close + 1};
  }
  return std::nullopt;
}

}  // namespace

// Decodes the whole text first, because whether a space is at an edge depends on what follows it.
// For "VX0042 " first is 0 and end is 6, so the space at index 6 becomes \x20 while one in the
// middle would stay. In a text of spaces alone first reaches the end, and each of them is escaped.
std::string ShowForTerminal(std::string_view utf8) {
  std::vector<char32_t> codes;
  ForEachCharacter(utf8, [&](char32_t code) { codes.push_back(code); });
  std::size_t first = 0;
  while (first < codes.size() && IsSpace(codes[first])) ++first;
  std::size_t end = codes.size();
  while (end > first && IsSpace(codes[end - 1])) --end;

  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char32_t code = codes[i];
    const bool atAnEdge = i < first || i >= end;
    if (IsControl(code) || IsFormatCharacter(code) || IsLineOrParagraphSeparator(code) || (atAnEdge && IsSpace(code))) {
      AppendEscape(code, out);
    } else if (code == '\\') {
      // Doubled so that a device's own backslash cannot be taken for the start of an escape: a
      // literal \x1b is shown as \\x1b.
      out += "\\\\";
    } else {
      AppendUtf8(code, out);
    }
  }
  return out;
}

std::string Shown(std::u16string_view deviceText) { return ShowForTerminal(Utf8FromUtf16(deviceText)); }

std::string JsonText(std::u16string_view deviceText) { return Utf8FromUtf16(deviceText); }

std::string ShowPathForTerminal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  ForEachCharacter(utf8, [&](char32_t code) {
    if (IsControl(code)) {
      AppendEscape(code, out);
    } else {
      AppendUtf8(code, out);
    }
  });
  return out;
}

std::optional<std::string> UndoTerminalEscapes(std::string_view shown) {
  std::string out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out.push_back(shown[i]);
      continue;
    }
    // For a backslash at the very end this is an empty view, which ReadEscape refuses.
    const std::string_view rest = shown.substr(i + 1);
    if (!rest.empty() && rest[0] == '\\') {
      out.push_back('\\');
      i += 1;
      continue;
    }
    const std::optional<Escape> escape = ReadEscape(rest);
    if (!escape) return std::nullopt;
    AppendUtf8(escape->code, out);
    // The length leaves out the backslash, which the loop's own step passes: in \x41B, i goes from
    // 0 to 3, then to 4, the B.
    i += escape->length;
  }
  return out;
}

std::string EscapeDelAndC1InJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    // UTF-8 writes U+0080 to U+009F as the byte C2 and a second byte equal to the code point. C2
    // A0 is a no-break space and stays.
    const bool c1 = byte == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(json[i + 1]) <= 0x9F;
    if (byte != 0x7F && !c1) {
      out.push_back(json[i]);
      continue;
    }
    const char32_t code = c1 ? static_cast<unsigned char>(json[++i]) : 0x7F;
    out += "\\u00";
    AppendHexDigits(code, 2, out);
  }
  return out;
}

std::optional<std::u16string> SerialUnitsFromArgument(std::string_view typed) {
  const std::optional<std::string> text = UndoTerminalEscapes(typed);
  // Validity is checked after the escapes are undone, since UndoTerminalEscapes passes other bytes
  // through unexamined.
  if (!text || !IsValidUtf8(*text)) return std::nullopt;
  return Utf16FromUtf8(*text);
}

}  // namespace vexa::cli
