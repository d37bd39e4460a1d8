// The built vexa-update as a process: its output, its exit codes, Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
                    std::chrono::milliseconds interruptAfter = std::chrono::milliseconds(0), int signal = SIGINT) {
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
      kill(child, signal);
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

// Serial numbers with characters from U+0080 to U+00FF once made the JSON
// writer abort after the recorder had been programmed.
TEST(VexaUpdateProcess, JsonCarriesLatin1SerialNumbersExactly) {
  const Finished list = RunProgram({"--simulate=serial=caf\xc3\xa9;serial=\xc2\xa0\xc3\xbf", "--json", "list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out, "{\"count\":2,\"serials\":[\"caf\xc3\xa9\",\"\xc2\xa0\xc3\xbf\"]}\n");
  const Finished program = RunProgram({"--simulate=serial=caf\xc3\xa9", "--json", "program"});
  EXPECT_EQ(program.exitCode, 0);
  EXPECT_NE(program.out.find("\"result\":\"programmed\""), std::string::npos) << program.out;
  EXPECT_NE(program.out.find("\"serial\":\"caf\xc3\xa9\""), std::string::npos) << program.out;
}

TEST(VexaUpdateProcess, SigtermEndsProgramAsInterrupted) {
  const Finished run = RunProgram({"--simulate=vid=046d", "program"}, std::chrono::milliseconds(700), SIGTERM);
  EXPECT_EQ(run.exitCode, 130);
}

// Where standard output goes: a file of the system, or nowhere at all.
int ExitCodeWithOutputTo(const char* target, const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
    if (target == nullptr) {
      close(STDOUT_FILENO);
    } else {
      const int fd = open(target, O_WRONLY);
      if (fd < 0) _exit(120);
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
    std::vector<std::string> words = {VEXA_UPDATE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(VEXA_UPDATE_PROGRAM, argv.data());
    _exit(121);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(VexaUpdateProcess, AResultThatCannotBeWrittenExitsWith74) {
  EXPECT_EQ(ExitCodeWithOutputTo("/dev/full", {"--simulate", "--json", "list"}), 74) << "a full disk";
  EXPECT_EQ(ExitCodeWithOutputTo(nullptr, {"--simulate", "list"}), 74) << "standard output closed";
}

TEST(VexaUpdateProcess, ABrokenPipeIsAWriteErrorNotASignal) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);  // nobody will read
  char target[64];
  std::snprintf(target, sizeof target, "/dev/fd/%d", pipeFds[1]);
  const int exitCode = ExitCodeWithOutputTo(target, {"--simulate", "list"});
  close(pipeFds[1]);
  EXPECT_EQ(exitCode, 74);
}

}  // namespace
