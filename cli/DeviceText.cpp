#include "cli/DeviceText.h"

#include <cstddef>

namespace vexa::cli {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code;
  std::size_t length;  // 0: the byte at the position is ill-formed
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The well-formed sequences of UTF-8: after each lead byte, the range its
// first continuation byte must lie in (this is what rules out overlong forms,
// surrogates and codes above U+10FFFF), then plain continuation bytes.
Decoded DecodeAt(std::string_view text, std::size_t position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 0};
  }
  if (text.size() - position < length) return {kReplacement, 0};
  const auto first = static_cast<unsigned char>(text[position + 1]);
  if (first < low || first > high) return {kReplacement, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[position + k]);
    if (!IsContinuation(next)) return {kReplacement, 0};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

// Calls `visit` with each character of the text, an ill-formed byte counting
// as one U+FFFD.
template <typename Visit>
void ForEachCharacter(std::string_view text, Visit&& visit) {
  for (std::size_t position = 0; position < text.size();) {
    const Decoded decoded = DecodeAt(text, position);
    visit(decoded.code);
    position += decoded.length == 0 ? 1 : decoded.length;
  }
}

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

void AppendUtf16(char32_t code, std::u16string& out) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
    return;
  }
  code -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool IsControl(char32_t code) { return code <= 0x1F || (code >= 0x7F && code <= 0x9F); }

void AppendHexEscape(char32_t code, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kDigits[(code >> 4) & 0xF]);
  out.push_back(kDigits[code & 0xF]);
}

std::optional<unsigned> HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<unsigned>(digit - '0');
  if (digit >= 'a' && digit <= 'f') return static_cast<unsigned>(digit - 'a' + 10);
  if (digit >= 'A' && digit <= 'F') return static_cast<unsigned>(digit - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      AppendUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00), out);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

std::string Utf8FromLatin1Bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) AppendUtf8(static_cast<unsigned char>(byte), out);
  return out;
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  ForEachCharacter(utf8, [&](char32_t code) { AppendUtf16(code, out); });
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = DecodeAt(text, position).length;
    if (length == 0) return false;
    position += length;
  }
  return true;
}

std::string JsonSafe(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  ForEachCharacter(text, [&](char32_t code) { AppendUtf8(code, out); });
  return out;
}

std::string ShowForTerminal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  ForEachCharacter(utf8, [&](char32_t code) {
    if (IsControl(code)) {
      AppendHexEscape(code, out);
    } else if (code == '\\') {
      out += "\\\\";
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
    const std::string_view rest = shown.substr(i + 1);
    if (!rest.empty() && rest[0] == '\\') {
      out.push_back('\\');
      i += 1;
      continue;
    }
    if (rest.size() < 3 || rest[0] != 'x') return std::nullopt;
    const std::optional<unsigned> high = HexDigitValue(rest[1]);
    const std::optional<unsigned> low = HexDigitValue(rest[2]);
    if (!high || !low) return std::nullopt;
    AppendUtf8(static_cast<char32_t>(*high * 16 + *low), out);
    i += 3;
  }
  return out;
}

std::optional<std::u16string> SerialUnitsFromArgument(std::string_view typed) {
  const std::optional<std::string> text = UndoTerminalEscapes(typed);
  if (!text || !IsValidUtf8(*text)) return std::nullopt;
  return Utf16FromUtf8(*text);
}

}  // namespace vexa::cli
