#pragma once
// One search with the dialog's line ("Searching for VEXA ... found VX0042."),
// naming the first recorder listed or the first of those asked for.

#include "cli/RecorderChoice.h"
#include "cli/Run.h"

namespace vexa::cli {

Inventory Search(Run& run, const RecorderChoice& choice);

}  // namespace vexa::cli
