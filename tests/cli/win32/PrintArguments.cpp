// A child for the console tests: prints its arguments after the program's
// name, one a line, through the command line's own argument and output path.
#include "cli/Console.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = vexa::cli::ProgramArguments(argc, argv);
  std::ostream& out = vexa::cli::StandardOutput();
  for (std::size_t i = 1; i < arguments.size(); ++i) out << arguments[i] << '\n';
  return out.good() ? 0 : 1;
}
