// Runs a fuzz harness without libFuzzer: every input named on the command
// line, or found in a folder named there, once, in name order. This is how
// the corpus is a regression test in the g++ trees, and how one input a
// fuzzer found is replayed under a debugger.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"

namespace {

namespace fs = std::filesystem;

// The files to replay for one argument: the file it names, or those in the folder it names.
std::vector<fs::path> InputsNamedBy(const fs::path& place) {
  std::error_code error;
  if (fs::is_regular_file(place, error)) return {place};
  std::vector<fs::path> files;
  if (!fs::is_directory(place, error)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(place, error)) {
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool ReadWhole(const fs::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::vector<fs::path> named = InputsNamedBy(argv[i]);
    if (named.empty()) {  // a missing or empty corpus is no pass
      std::fprintf(stderr, "%s: no input there\n", argv[i]);
      return 1;
    }
    inputs.insert(inputs.end(), named.begin(), named.end());
  }
  std::string bytes;
  for (const fs::path& input : inputs) {
    if (!ReadWhole(input, bytes)) {
      std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
      return 1;
    }
    vexa::fuzz::RunHarness(bytes, input.string());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
