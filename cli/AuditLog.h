#pragma once
// The record of every programming (--log): one JSON line per attempt, on
// disk before the attempt's verdict is printed.

#include <chrono>
#include <string>

#include "cli/AttemptResult.h"
#include "cli/Terminal.h"

namespace vexa::cli {

// The line for one attempt, at `when`, on computer `host`.
Json AuditLine(const AttemptResult& result, std::chrono::system_clock::time_point when, const std::string& host);

// RFC 3339 in UTC with milliseconds: 2026-12-15T10:00:00.250Z.
std::string Rfc3339Utc(std::chrono::system_clock::time_point when);

}  // namespace vexa::cli
