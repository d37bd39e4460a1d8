#pragma once
// Text between the encodings devices and people use: a device reports UTF-16
// units, people and files speak UTF-8. None of these functions throws or
// aborts, whatever the input.
//
// Ill-formed input is treated the same way everywhere:
// - UTF-16: a surrogate without its partner becomes U+FFFD.
// - UTF-8: every byte that does not belong to a well-formed sequence (a stray
//   continuation byte, a lead byte without enough continuation bytes, an
//   overlong form, an encoded surrogate, a code above U+10FFFF, the bytes
//   0xC0, 0xC1 and 0xF5 to 0xFF) becomes one U+FFFD of its own; decoding goes
//   on with the next byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCharacter {
  char32_t code;
  std::size_t length;  // 0: the byte at the position is ill-formed (code is U+FFFD)
};

// The character whose UTF-8 sequence starts at `position` (< text.size()).
DecodedCharacter DecodeUtf8At(std::string_view text, std::size_t position);

// Calls `visit` with each character of the text, an ill-formed byte counting
// as one U+FFFD.
template <typename Visit>
void ForEachCharacter(std::string_view text, Visit&& visit) {
  for (std::size_t position = 0; position < text.size();) {
    const DecodedCharacter decoded = DecodeUtf8At(text, position);
    visit(decoded.code);
    position += decoded.length == 0 ? 1 : decoded.length;
  }
}

void AppendUtf8(char32_t code, std::string& out);

// UTF-16 units to UTF-8, every unit of the view, U+0000 included.
std::string Utf8FromUtf16(std::u16string_view units);

// 8-bit text in which each byte is the character of that code (the dialog's
// serial texts: units 0x01 to 0xFF kept as their bytes) to UTF-8.
std::string Utf8FromLatin1Bytes(std::string_view bytes);

// UTF-8 to UTF-16 units; each ill-formed byte becomes U+FFFD. Use
// IsValidUtf8 first where a replacement must not count as a match.
std::u16string Utf16FromUtf8(std::string_view utf8);

// True when the text is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

// The text as well-formed UTF-8: unchanged when it already is, else each
// ill-formed byte replaced by U+FFFD. What nlohmann::json may dump.
std::string JsonSafe(std::string_view text);

}  // namespace vexa
