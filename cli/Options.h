#pragma once
// What the command line was asked to do, parsed from its arguments.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vexa::cli {

struct CommandEntry;

struct Options {
  const CommandEntry* command = nullptr;    // one of Commands()
  std::optional<std::string> simulatedSet;  // set: the simulated bus ("" = the default recorder)
  std::optional<std::string> recordFile;
  bool json = false;
  unsigned count = 0;  // watch: searches, program --each: attempts; 0 = until interrupted
  std::optional<std::string> serial;
  // program: the USB port the recorder is plugged into (one); program
  // --each: the ports whose recorders it programs (any number; none: all).
  std::vector<std::string> ports;
  unsigned waitSeconds = 30;
  std::optional<unsigned> intervalSeconds;
  bool poll = false;  // search only at the interval, without listening for announcements
  bool each = false;
  // program --each: every attachment is programmed, whatever its serial number.
  bool everyAttachment = false;
  std::optional<std::string> logFile;
  // program --each: what the log already records does not count.
  bool ignoreLog = false;
  // program --each on a terminal: lines instead of the station board.
  bool lines = false;
  // program --each's board: the terminal's bell at each failure.
  bool bell = true;
  // program --each: how many recorders are to be programmed (the board
  // counts down); none: no target.
  std::optional<unsigned> target;
  // program --log: where its records are made (the station: the host's
  // name when not given).
  std::optional<std::string> station;
  std::optional<std::string> operatorName;
  std::optional<std::string> order;
  // report: the logs to read (files, or folders of them), the span and the form.
  std::vector<std::string> reportLogs;
  std::optional<std::string> since;
  std::optional<std::string> until;
  bool csv = false;
};

struct ParseOutcome {
  std::optional<Options> options;  // none: exit with exitCode (help, version, usage error)
  int exitCode = 0;
};

// The program's options and each command's (one subcommand each, in the
// order of Commands()), bound to `options`, and `simulateFlag` for a bare
// --simulate: the one description that parsing, --help and the bash
// completion read.
void DescribeCommandLine(CLI::App& app, Options& options, bool& simulateFlag, std::vector<CLI::App*>& subcommands);

// Parses argv; help and version go to out, usage errors to err.
ParseOutcome ParseOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace vexa::cli
