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
// It builds on the encodings of device/TextEncoding.h (UTF-16 and UTF-8,
// validity, JSON-safe text), and treats ill-formed input as they do.
//
// The shown form: each character as itself, except
// - the C0 controls U+0000 to U+001F, DEL U+007F and the C1 controls U+0080
//   to U+009F, written \xHH with two lower-case hex digits of the code
//   point (ESC is \x1b, a carriage return \x0d, U+0085 \x85);
// - the characters that show nothing or turn the text around: Unicode's
//   format characters (general category Cf, such as U+200B and U+202E) and
//   U+2028, U+2029, written \u{HHHH} (four to six lower-case hex digits);
// - spaces (general category Zs) before the first or after the last other
//   character, written \x20, \xa0 or \u{HHHH}, so that "VX0042 " and
//   "VX0042" never look alike;
// - the backslash, written \\.
// Nothing else is escaped, so a serial number of letters and digits is shown
// as it is, and UndoTerminalEscapes gives back the exact text from its
// shown form.

#include <optional>
#include <string>
#include <string_view>

#include "device/TextEncoding.h"

namespace vexa::cli {

// The shown form of the text, safe to write to a terminal.
std::string ShowForTerminal(std::string_view utf8);

// A serial number (the device's UTF-16 units) in its shown form, and as
// the UTF-8 JSON carries it.
std::string Shown(std::u16string_view deviceText);
std::string JsonText(std::u16string_view deviceText);

// A device path as the system gives it, for a terminal: only the controls
// (C0, DEL, C1) are escaped, as \xHH; backslashes stay single, so the path
// can be copied. Not meant to be typed back.
std::string ShowPathForTerminal(std::string_view utf8);

// Undoes the shown form: \\ is a backslash, \xHH (hex digits of either case)
// the character U+00HH as UTF-8, \u{HHHH} (four to six hex digits) that
// character; any other byte is kept as it is. Nothing for a backslash
// followed by anything else or by the end of the text, or for a surrogate.
std::optional<std::string> UndoTerminalEscapes(std::string_view shown);

// JSON text as nlohmann::json writes it (UTF-8, not ensure_ascii) with DEL
// and the C1 controls, which it leaves raw, written as \u00XX escapes too,
// so that no JSON output hands a terminal or a log viewer a control. Only
// strings can hold them, so the bytes are replaced wherever they stand.
std::string EscapeDelAndC1InJson(std::string_view json);

// A serial number as an operator types it (exact or shown form; a backslash
// of the serial number itself is typed \\), as the device's UTF-16 units.
// Nothing for a malformed escape or for text that is not UTF-8, which no
// device's serial number can equal.
std::optional<std::u16string> SerialUnitsFromArgument(std::string_view typed);

}  // namespace vexa::cli
