#pragma once
// Text that a device reports, carried exactly and shown safely.
//
// A recorder's serial number is whatever the device chose to report: up to
// 126 UTF-16 units, any of which may be a control character, a lone
// surrogate or a character above Latin-1. The command line keeps it as
// UTF-8, writes it to a terminal only in its shown form (below), and hands
// JSON only valid UTF-8. None of these functions throws or aborts, whatever
// the input.
//
// Ill-formed input is treated the same way everywhere:
// - UTF-16: a surrogate without its partner becomes U+FFFD.
// - UTF-8: every byte that does not belong to a well-formed sequence (a stray
//   continuation byte, a lead byte without enough continuation bytes, an
//   overlong form, an encoded surrogate, a code above U+10FFFF, the bytes
//   0xC0, 0xC1 and 0xF5 to 0xFF) becomes one U+FFFD of its own; decoding goes
//   on with the next byte.
//
// The shown form: each character as itself, except
// - the C0 controls U+0000 to U+001F, DEL U+007F and the C1 controls U+0080
//   to U+009F, written \xHH with two lower-case hex digits of the code
//   point (ESC is \x1b, a carriage return \x0d, U+0085 \x85);
// - the backslash, written \\.
// Nothing else is escaped, so a serial number of letters and digits is shown
// as it is, and UndoTerminalEscapes gives back the exact text from its
// shown form.

#include <optional>
#include <string>
#include <string_view>

namespace vexa::cli {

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

// The shown form of the text, safe to write to a terminal.
std::string ShowForTerminal(std::string_view utf8);

// Undoes the shown form: \\ is a backslash, \xHH (hex digits of either case)
// the character U+00HH as UTF-8; any other byte is kept as it is. Nothing
// for a backslash followed by anything else or by the end of the text.
std::optional<std::string> UndoTerminalEscapes(std::string_view shown);

// A serial number as an operator types it (exact or shown form; a backslash
// of the serial number itself is typed \\), as the device's UTF-16 units.
// Nothing for a malformed escape or for text that is not UTF-8, which no
// device's serial number can equal.
std::optional<std::u16string> SerialUnitsFromArgument(std::string_view typed);

}  // namespace vexa::cli
