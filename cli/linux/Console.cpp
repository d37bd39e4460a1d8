/*
 * Passes arguments and standard streams through unchanged; the argument list includes the program
 * name at index 0.
 */
#include <iostream>

#include "cli/Console.h"

namespace vexa::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::ostream& StandardOutput() { return std::cout; }

std::ostream& StandardError() { return std::cerr; }

}  // namespace vexa::cli
