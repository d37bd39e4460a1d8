// Command lines as a shell or a script may give them: the input's
// NUL-separated pieces are the arguments after the program's name. Parsing
// ends in options to run, help or the version (exit 0), or a usage error
// (exit 64) that says what is wrong, and never in anything else.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Options.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using vexa::fuzz::Require;

// More arguments than any command takes; the rest of the input is ignored.
constexpr std::size_t kMaxArguments = 64;

std::vector<std::string> Arguments(std::string_view input) {
  std::vector<std::string> arguments = {"vexa-update"};
  while (!input.empty() && arguments.size() <= kMaxArguments) {
    const std::size_t end = input.find('\0');
    arguments.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = Arguments(vexa::fuzz::AsText(data, size));
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  std::ostringstream out, err;
  const vexa::cli::ParseOutcome outcome =
      vexa::cli::ParseOptions(static_cast<int>(arguments.size()), argv.data(), out, err);
  if (outcome.options) {
    Require(outcome.exitCode == 0, "options to run come with exit 0");
    Require(outcome.options->command != nullptr, "options to run name a command");
    Require(err.str().empty(), "options to run come with no complaint");
    return 0;
  }
  Require(outcome.exitCode == 0 || outcome.exitCode == 64, "parsing ends in help, the version or a usage error");
  if (outcome.exitCode == 0) Require(!out.str().empty(), "help and the version are printed");
  if (outcome.exitCode == 64) Require(!err.str().empty(), "a usage error says what is wrong");
  return 0;
}
