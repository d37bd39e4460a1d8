#pragma once
// The commands of vexa-update, one file each under cli/commands/, behind one
// table: the option parser reads it for each command's name, help and
// options (and so does the manual page, made from --help), RunCli for what
// to run.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vexa::cli {

struct Options;
struct Run;

struct CommandEntry {
  const char* name;
  const char* help;
  // Adds the command's own options to its subcommand.
  void (*addOptions)(CLI::App& command, Options& options);
  // Words for a combination of the command's options it refuses; empty when
  // it takes them.
  std::string (*refusal)(const CLI::App& command, const Options& options);
  // Runs it; the exit code.
  int (*run)(Run& run);
  // False for a command that reads files only (report): no device source is
  // opened, nothing is searched, and Run's devices hold none.
  bool usesDevices = true;
};

// The commands, one file each under cli/commands/.
CommandEntry ListCommand();      // one search: every recorder present, with its serial number and port
CommandEntry WatchCommand();     // a search at once, then one every interval, each search's line
CommandEntry ProgramCommand();   // search until the recorder asked for is listed, program it, end
CommandEntry DiagnoseCommand();  // every HID interface as a search sees it, a verdict and the fix
CommandEntry ReportCommand();    // the production record of the stations' logs
// program --each (cli/commands/ProgramEach.cpp): watches for recorders and
// programs each once as it appears, the log its ledger.
int RunProgramEach(Run& run);

// Every command, in the order --help lists them.
const std::vector<CommandEntry>& Commands();

// The commands' names, "list, watch, program, diagnose, report", for messages.
std::string CommandNames();

}  // namespace vexa::cli
