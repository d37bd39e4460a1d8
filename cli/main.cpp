#include <atomic>
#include <csignal>
#include <iostream>

#include "cli/Cli.h"
#include "device/HidPlatformFactory.h"

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, &OnInterrupt);
  std::signal(SIGTERM, &OnInterrupt);
  const vexa::cli::CliEnvironment environment{std::cout, std::cerr, g_interrupted, &vexa::CreateSystemHidPlatform};
  return vexa::cli::RunCli(argc, argv, environment);
}
