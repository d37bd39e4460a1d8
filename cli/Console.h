#pragma once
// The command line's arguments and standard streams, as UTF-8 on every
// platform.
//
// Linux passes its arguments and writes its streams as they are: the terminal
// and the locale deal in UTF-8 already. Windows hands a narrow main() its
// arguments in the ANSI code page, where most characters a serial number may
// hold do not exist, and a console shows narrow output in its own code page.
// There the arguments are taken from the wide command line, and text written
// to a console goes through WriteConsoleW; text written to a pipe or a file
// stays the UTF-8 bytes it is, so scripts and JSON readers get UTF-8 (and
// Unix line ends) from every platform.
//
// main() uses them so:
//
//   const std::vector<std::string> arguments = vexa::cli::ProgramArguments(argc, argv);
//   const std::vector<const char*> pointers = vexa::cli::ArgumentPointers(arguments);
//   CliEnvironment environment{vexa::cli::StandardOutput(), vexa::cli::StandardError(), ...};
//   return RunCli(static_cast<int>(pointers.size()), pointers.data(), environment);

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/TerminalSize.h"

namespace vexa::cli {

// The program's arguments, argv[0] first, each as UTF-8. On Windows argc and
// argv are used only when the wide command line cannot be had.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Pointers to the arguments' texts, as a main() would have them; valid as
// long as `arguments` lives unchanged.
inline std::vector<const char*> ArgumentPointers(const std::vector<std::string>& arguments) {
  std::vector<const char*> pointers;
  pointers.reserve(arguments.size());
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  return pointers;
}

// The standard output and error streams; write UTF-8 to them. Each write goes
// out at once, so the two streams interleave as they are written.
std::ostream& StandardOutput();
std::ostream& StandardError();

// The size of the terminal standard output is, once it takes the
// terminals' control sequences (on Windows a console is put into its
// virtual-terminal mode for them); none when standard output is no
// terminal, a terminal that says it is "dumb", or a console without that mode.
std::optional<TerminalSize> OutputTerminal();

}  // namespace vexa::cli
