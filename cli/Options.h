#pragma once
// What the command line was asked to do, parsed from its arguments.

#include <iosfwd>
#include <optional>
#include <string>

namespace vexa::cli {

struct CommandEntry;

struct Options {
  const CommandEntry* command = nullptr;    // one of Commands()
  std::optional<std::string> simulatedSet;  // set: the simulated bus ("" = the default recorder)
  std::optional<std::string> recordFile;
  bool json = false;
  unsigned count = 0;  // watch: searches, program --each: attempts; 0 = until interrupted
  std::optional<std::string> serial;
  std::optional<std::string> port;  // program: the USB port the recorder is plugged into
  unsigned waitSeconds = 30;
  std::optional<unsigned> intervalSeconds;
  bool poll = false;  // search only at the interval, without listening for announcements
  bool each = false;
  std::optional<std::string> logFile;
};

struct ParseOutcome {
  std::optional<Options> options;  // none: exit with exitCode (help, version, usage error)
  int exitCode = 0;
};

// Parses argv; help and version go to out, usage errors to err.
ParseOutcome ParseOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace vexa::cli
