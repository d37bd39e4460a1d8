#include "cli/DeviceText.h"

#include <cstddef>

namespace vexa::cli {
namespace {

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
