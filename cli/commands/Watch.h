#pragma once
// The watch command: a search at once, then one every interval, each search's line.

#include "cli/Commands.h"

namespace vexa::cli {

CommandEntry WatchCommand();

}  // namespace vexa::cli
