#pragma once
// One programming attempt of a command, with what it leaves behind: the
// audit log's line (on disk before the verdict), the cause on the error
// stream, the write kept for --record, and on the simulated bus the reports.

#include "cli/Attempt.h"
#include "cli/Run.h"

namespace vexa::cli {

// Programs `recorder`; its JSON object (program, program --each) in attemptJson.
AttemptResult ProgramAndRecord(Run& run, const Inventory& inventory, const InventoryRecorder& recorder,
                               Json& attemptJson);
// The same for a recorder held already, with its operator text going to
// `text`; safe to run for several recorders at once.
AttemptResult ProgramHeldAndRecord(Run& run, HeldRecorder& held, const OperatorText& text, Json& attemptJson);

}  // namespace vexa::cli
