#pragma once
// The JSON forms docs/command-line.md promises: a search's listing (list, watch), an
// attempt and its cause (program, the log), a diagnosis.

#include <optional>
#include <string>
#include <vector>

#include "cli/AttemptResult.h"
#include "cli/Diagnosis.h"
#include "cli/Terminal.h"
#include "device/RecorderInventory.h"

namespace vexa::cli {

// The serial numbers a search listed, in order, as JSON carries them.
std::vector<std::string> JsonSerials(const Inventory& inventory);
// A port, or null when the system names none.
Json PortJson(const std::string& port);
// {"count", "serials", "recorders": [{"serial", "port"}]}.
Json ListingJson(const Inventory& inventory);
// {"code", "name", "text"}: the platform's error code, its symbolic name
// (errno's on Linux) and its own words; each null where it has none.
Json PlatformErrorJson(const std::optional<PlatformError>& error);
// {"stage", "status", "code", "name", "text", "message"}.
Json CauseJson(const AttemptCause& cause);
// {"result", "serial", "port" when known, "error" when it failed, "ms": the
// stages' times when any was taken}.
Json AttemptJson(const AttemptResult& result);
// {"search", "wait", "connect", "write"}: each stage's milliseconds, those taken.
Json StageTimesJson(const StageTimes& times);
// {"interfaces": [...], "recorders", "verdict", "hint"}.
Json DiagnosisJson(const Inventory& inventory, const Assessment& assessment);

}  // namespace vexa::cli
