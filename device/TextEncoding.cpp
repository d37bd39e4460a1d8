/*
 * Converts text between UTF-16, UTF-8 and Latin-1 one code point at a time. DecodeUtf8At is the
 * single judge of well-formed UTF-8: validation calls it directly, while Utf16FromUtf8 and
 * JsonSafe reach it through ForEachCharacter and append each code point in the target encoding.
 * The append helpers do not check their input, so callers must pass a valid code point.
 */
#include "device/TextEncoding.h"

namespace vexa {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Codes above U+FFFF are split into a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
// 0xD83D and 0xDE00.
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

}  // namespace

// The well-formed sequences of UTF-8: after each lead byte, the range its
// first continuation byte must lie in (this is what rules out overlong forms,
// surrogates and codes above U+10FFFF), then plain continuation bytes.
DecodedCharacter DecodeUtf8At(std::string_view text, std::size_t position) {
  // Where char is signed, bytes from 0x80 up would be negative and pass for ASCII without this
  // cast.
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
    return {kReplacementCharacter, 0};
  }
  // Must precede the reads below, which would otherwise run past the view. As position is below
  // the size, the subtraction cannot wrap.
  if (text.size() - position < length) return {kReplacementCharacter, 0};
  const auto first = static_cast<unsigned char>(text[position + 1]);
  if (first < low || first > high) return {kReplacementCharacter, 0};
  // Starts at the first continuation byte again because its range is checked but its bits are not
  // yet added. E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[position + k]);
    if (!IsContinuation(next)) return {kReplacementCharacter, 0};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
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

std::string Utf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate consumes the next unit only when that is a low one; 0xD83D followed by 'A'
    // gives U+FFFD, then 'A'.
    if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      AppendUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00), out);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(kReplacementCharacter, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

std::string Utf8FromLatin1Bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Without the unsigned cast, 0xE9 could sign-extend into a huge code; with it, the output is C3
  // A9.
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
    const std::size_t length = DecodeUtf8At(text, position).length;
    // Tests the length, not the code, since a properly encoded U+FFFD in the text is valid.
    // Returning here also prevents an endless loop on a zero step.
    if (length == 0) return false;
    position += length;
  }
  return true;
}

std::string JsonSafe(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  // Each replacement turns one byte into three, so the spare 8 bytes cover four of them before the
  // string must grow.
  out.reserve(text.size() + 8);
  ForEachCharacter(text, [&](char32_t code) { AppendUtf8(code, out); });
  return out;
}

}  // namespace vexa
