/*
 * Gives the command its arguments, its output streams and the size of its terminal, using the
 * standard streams as they are.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/Console.h"

namespace vexa::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::ostream& StandardOutput() { return std::cout; }

std::ostream& StandardError() { return std::cerr; }

std::optional<TerminalSize> OutputTerminal() {
  if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return std::nullopt;
  winsize size{};
  // A terminal that will not tell its size, or gives zero, is still a terminal: it gets the
  // default TerminalSize, not nullopt.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return TerminalSize{};
  return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace vexa::cli
