// The built vexa-update as a process: its output, its exit codes, Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Finished {
  int exitCode = -1;
  std::string out;
};

// Runs vexa-update with `arguments`; sends SIGINT after `interruptAfter`
// when that is not zero.
Finished RunProgram(const std::vector<std::string>& arguments,
                    std::chrono::milliseconds interruptAfter = std::chrono::milliseconds(0)) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);

  std::vector<std::string> words = {VEXA_UPDATE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned = posix_spawn(&child, VEXA_UPDATE_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  Finished finished;
  if (spawned != 0) {
    close(pipeFds[0]);
    return finished;
  }
  std::thread interrupter;
  if (interruptAfter.count() > 0) {
    interrupter = std::thread([=] {
      std::this_thread::sleep_for(interruptAfter);
      kill(child, SIGINT);
    });
  }
  char buffer[4096];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) finished.out.append(buffer, got);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (interrupter.joinable()) interrupter.join();
  finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

TEST(VexaUpdateProcess, ProgramsTheSimulatedRecorderWithUnixLineEnds) {
  const Finished run = RunProgram({"program", "--simulate"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            "Searching for VEXA ... found SIM0001.\n"
            "\nConnecting to VEXA ... passed.\nProgramming TORVA Version...passed.\n"
            "The update operation was successful!\nPlease power cycle the device.\n");
}

TEST(VexaUpdateProcess, CtrlCEndsWatchingCleanly) {
  const Finished run = RunProgram({"--simulate", "watch"}, std::chrono::milliseconds(2500));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("Searching for VEXA ... found SIM0001.\n"), std::string::npos) << run.out;
}

TEST(VexaUpdateProcess, CtrlCWhileSearchingForARecorderEndsProgramAsInterrupted) {
  const Finished run = RunProgram({"--simulate=vid=046d", "program"}, std::chrono::milliseconds(1500));
  EXPECT_EQ(run.exitCode, 130);
}

TEST(VexaUpdateProcess, UsageErrorExitsWith64) {
  EXPECT_EQ(RunProgram({"--simulate=colour=red", "list"}).exitCode, 64);
}

}  // namespace
