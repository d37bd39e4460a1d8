#pragma once
// The diagnose command: every HID interface as a search sees it, a verdict and the fix.

#include "cli/Commands.h"

namespace vexa::cli {

CommandSpec DiagnoseCommand();

}  // namespace vexa::cli
