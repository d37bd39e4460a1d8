#include "tests/kernel/KernelSupport.h"

#include <sstream>

namespace vexa::kernel {

Finished Vexa(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> command{VEXA_UPDATE_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, options);
}

// The last line of standard output, where each command puts its object.
nlohmann::json JsonOf(const Finished& finished) {
  std::istringstream lines(finished.out);
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = line;
  }
  return nlohmann::json::parse(last, nullptr, false);
}

// Written out byte by byte, not made by the code under test: report id 0x3F,
// the record's length, the 24-byte record of version 1.7.0.23 and package
// TORVA020, zeros to the report's 64 bytes.
std::string ExpectedFrame() {
  const std::string frame =
      "3f18"
      "0b001100890a"
      "0100070000001700"
      "544f525641303230"
      "0000";
  constexpr std::size_t kReportLength = 64;
  return frame + std::string(kReportLength * 2 - frame.size(), '0');
}

}  // namespace vexa::kernel
