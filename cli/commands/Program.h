#pragma once
// The program command: search until the recorder asked for is listed, program it, end;
// with --each, the bench (cli/commands/Bench.h).

#include "cli/Commands.h"

namespace vexa::cli {

CommandEntry ProgramCommand();

}  // namespace vexa::cli
