/*
 * Runs the command line from start to exit code. The interrupt handlers set a flag that RunCli
 * receives through its environment, along with the streams and device functions.
 */
#include <atomic>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Console.h"
#include "cli/PlatformServices.h"

namespace {

std::atomic<bool> g_interrupted{false};

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so that an interrupt during the start is recorded too.
  vexa::cli::InstallInterruptHandlers(g_interrupted);
  const std::vector<std::string> arguments = vexa::cli::ProgramArguments(argc, argv);
  const std::vector<const char*> pointers = vexa::cli::ArgumentPointers(arguments);
  const vexa::cli::CliEnvironment environment{vexa::cli::StandardOutput(),
                                              vexa::cli::StandardError(),
                                              g_interrupted,
                                              &vexa::cli::SystemHidDevices,
                                              nullptr,
                                              {},
                                              &vexa::ListenForHidAnnouncements,
                                              &vexa::cli::OutputTerminal};
  const int exitCode = vexa::cli::RunCli(static_cast<int>(pointers.size()), pointers.data(), environment);
  // On Windows the handler of a closing console waits for this signal before it lets the process
  // end.
  vexa::cli::SignalCommandEnded();
  return exitCode;
}
