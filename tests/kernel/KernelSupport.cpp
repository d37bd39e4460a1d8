#include "tests/kernel/KernelSupport.h"

#include <cstdio>
#include <sstream>

#include "programming/PackageNumberRecord.h"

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

std::string ExpectedFrame() {
  constexpr std::size_t kReportLength = 64;
  std::string hex = "3f18";
  char pair[3];
  for (const std::uint8_t byte : MakePackageNumberRecord()) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  hex.resize(kReportLength * 2, '0');
  return hex;
}

}  // namespace vexa::kernel
