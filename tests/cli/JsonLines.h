#pragma once
// A command's JSON output, one value per line; a line that is not JSON
// becomes a discarded value, which no expected value equals.

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace vexa::cli {

inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

}  // namespace vexa::cli
