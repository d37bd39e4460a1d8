// Writes vexa-update's bash completion to the file named by its argument;
// run by the build.

#include <cstdio>
#include <fstream>
#include <string>

#include "cli/BashCompletion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 64;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << vexa::cli::BashCompletion();
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[1]);
    return 73;
  }
  return 0;
}
