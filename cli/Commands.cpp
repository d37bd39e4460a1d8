/*
 * Builds the table of commands once, on the first call, and joins their names from that same
 * table, so both keep one order.
 */
#include "cli/Commands.h"

namespace vexa::cli {

const std::vector<CommandEntry>& Commands() {
  static const std::vector<CommandEntry> commands = {ListCommand(), WatchCommand(), ProgramCommand(), DiagnoseCommand(),
                                                     ReportCommand()};
  return commands;
}

std::string CommandNames() {
  std::string names;
  for (const CommandEntry& command : Commands()) names += (names.empty() ? "" : ", ") + std::string(command.name);
  return names;
}

}  // namespace vexa::cli
