#pragma once
// The diagnose command: every HID interface as a search sees it, a verdict and the fix.

#include "cli/Commands.h"

namespace vexa::cli {

CommandEntry DiagnoseCommand();

}  // namespace vexa::cli
