#pragma once
// The operator's exact lines, as the dialog's pane shows them and the
// command line prints them. Operators and field procedures read these words
// (docs/record-and-rules.md), so they are written once, here, byte for byte;
// callers write them as they are and add nothing but the serial number.

#include <string>
#include <string_view>

namespace vexa {

// The search: "Searching for VEXA ... " and then either "not found.\r\n" or
// "found " SERIAL ".\r\n".
inline constexpr char kSearchingLine[] = "Searching for VEXA ... ";
inline constexpr char kNotFoundVerdict[] = "not found.\r\n";
inline constexpr char kFoundVerdictStart[] = "found ";
inline constexpr char kFoundVerdictEnd[] = ".\r\n";

inline std::string FoundVerdict(std::string_view serial) {
  std::string line(kFoundVerdictStart);
  line.append(serial);
  line += kFoundVerdictEnd;
  return line;
}

// The programming: each stage's line, then its verdict.
inline constexpr char kConnectingLine[] = "\r\nConnecting to VEXA ... ";
inline constexpr char kProgrammingLine[] = "Programming TORVA Version...";
inline constexpr char kPassedVerdict[] = "passed.\r\n";
inline constexpr char kFailedVerdict[] = "failed.\r\n";
// After the programming's "passed.": what the operator does next.
inline constexpr char kUpdateSuccessLines[] =
    "The update operation was successful!\r\nPlease power cycle the device.\r\n";

}  // namespace vexa
