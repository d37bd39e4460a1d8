#pragma once
// The list command: one search, every recorder present with its serial number and port.

#include "cli/Commands.h"

namespace vexa::cli {

CommandEntry ListCommand();

}  // namespace vexa::cli
