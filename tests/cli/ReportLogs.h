#pragma once
// Lines of stations' logs for the report's tests, as the log writes them
// (BenchLedger::LineOf's fields) or as an older version or another program
// left them.

#include <nlohmann/json.hpp>

#include <string>

#include "programming/PackageIdentity.h"

namespace vexa::cli::report_logs {

using Json = nlohmann::json;

struct Attempt {
  std::string time;  // "10:00:00.000" on 2026-12-15, or a whole RFC 3339 time
  std::string station;
  std::string serial;
  std::string result = "programmed";
  std::string port = "1-1";
  std::string message = "the recorder did not take the report";  // of a failure
};

inline std::string TimeOn(const std::string& time) { return time.size() == 12 ? "2026-12-15T" + time + "Z" : time; }

// One line, with its line end; `station` empty: an older line that names
// only its host.
inline std::string Line(const Attempt& attempt) {
  Json line{{"time", TimeOn(attempt.time)},
            {"serial", attempt.serial},
            {"result", attempt.result},
            {"package", VEXA_PACKAGE_IDENTIFIER},
            {"version", VEXA_VERSION_TEXT},
            {"tool", "vexa-update " VEXA_VERSION_TEXT},
            {"host", attempt.station.empty() ? "old-bench" : "pc-" + attempt.station},
            {"ms", {{"search", 4}, {"connect", 2}, {"write", 9}}}};
  if (!attempt.station.empty()) line["station"] = attempt.station, line["schema"] = 2;
  if (!attempt.port.empty()) line["port"] = attempt.port;
  if (attempt.result != "programmed") {
    line["error"] = {{"stage", attempt.result == "connect-failed" ? "connect" : "write"},
                     {"status", 5},
                     {"code", 71},
                     {"name", "EPROTO"},
                     {"text", "Protocol error"},
                     {"message", attempt.message}};
  }
  return line.dump() + "\n";
}

}  // namespace vexa::cli::report_logs
