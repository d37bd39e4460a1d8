/*
 * Builds the JSON object that records one attempt, with its time as UTC text. AuditLine always
 * sets time, serial, result, package, version, tool and host, and adds the other keys only when
 * there is something to say, so a reader must test for them.
 */
#include "cli/AuditLog.h"

#include <cstdio>

#include "cli/DeviceText.h"
#include "cli/JsonForms.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {

std::string Rfc3339Utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounds towards the past, so the time of day is never negative: 1 ms before 1970 gives
  // 1969-12-31T23:59:59.999Z.
  const auto milliseconds = floor<std::chrono::milliseconds>(when);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss time{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

Json AuditLine(const AttemptResult& result, std::chrono::system_clock::time_point when, const std::string& host) {
  Json line{{"time", Rfc3339Utc(when)}, {"serial", JsonText(result.serial)}, {"result", ResultName(result)}};
  if (!result.port.empty()) line["port"] = result.port;
  if (result.cause) line["error"] = CauseJson(*result.cause);
  // The object lives just for this test and its use; when it is empty, "ms" is left out.
  if (const Json times = StageTimesJson(result.times); !times.empty()) line["ms"] = times;
  line["package"] = VEXA_PACKAGE_IDENTIFIER;
  line["version"] = VEXA_VERSION_TEXT;
  line["tool"] = "vexa-update " VEXA_VERSION_TEXT;
  line["host"] = host;
  return line;
}

}  // namespace vexa::cli
