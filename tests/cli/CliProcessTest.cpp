// The built vexa-update as a process: its output, its exit codes, Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "device/linux/UniqueFd.h"

extern char** environ;

namespace {

using vexa::hidraw::UniqueFd;

// How a child ended: its own exit code, or a signal it did not handle. The
// two are kept apart: a program killed by SIGINT must never pass for one that
// caught it and exited with 130.
struct Ending {
  std::optional<int> exitCode;
  std::optional<int> signal;
  bool operator==(const Ending&) const = default;
};
Ending Exited(int code) { return {code, std::nullopt}; }

void PrintTo(const Ending& ending, std::ostream* os) {
  if (ending.exitCode)
    *os << "exited with " << *ending.exitCode;
  else if (ending.signal)
    *os << "killed by signal " << *ending.signal << " (" << strsignal(*ending.signal) << ")";
  else
    *os << "never ended";
}

Ending EndingOf(int status) {
  if (WIFEXITED(status)) return Exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
  return {};
}

// A signal sent once the program's output holds `after`: the program is then
// known to be where the test wants it, whatever the machine's load.
struct Interrupt {
  std::string after;
  int signal = SIGINT;
};

struct Finished {
  Ending ending;
  std::string out;
  std::string err;
  bool interrupted = false;  // the signal was sent
};

// Only a guard against a program that hangs, never a measure: every test
// waits for an event of the program's own.
constexpr auto kHangGuard = std::chrono::seconds(60);

struct Pipe {
  UniqueFd read, write;
};
std::optional<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is ready on `fd` into `text`; false once the writer has gone.
bool Drain(const UniqueFd& fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;
  text.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// This process's environment with `extra` ("NAME=VALUE") in it, replacing
// any variable of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : extra) replaced = replaced || added.rfind(name, 0) == 0;
    if (!replaced) variables.push_back(text);
  }
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

pid_t Spawn(const std::vector<std::string>& arguments, const Pipe& out, const Pipe& err,
            const std::vector<std::string>& extraEnvironment = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  std::vector<std::string> words = {VEXA_UPDATE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = EnvironmentWith(extraEnvironment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, VEXA_UPDATE_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// Runs vexa-update with `arguments`, collecting both streams; sends
// `interrupt` once its text has appeared on standard output.
Finished RunProgram(const std::vector<std::string>& arguments, const std::optional<Interrupt>& interrupt = {},
                    const std::vector<std::string>& extraEnvironment = {}) {
  Finished finished;
  std::optional<Pipe> out = MakePipe(), err = MakePipe();
  if (!out || !err) return finished;
  const pid_t child = Spawn(arguments, *out, *err, extraEnvironment);
  out->write = UniqueFd();
  err->write = UniqueFd();
  if (child < 0) return finished;

  const auto giveUpAt = std::chrono::steady_clock::now() + kHangGuard;
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < giveUpAt) {
    pollfd fds[2] = {{outOpen ? out->read.get() : -1, POLLIN, 0}, {errOpen ? err->read.get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) outOpen = Drain(out->read, finished.out);
    if (fds[1].revents != 0) errOpen = Drain(err->read, finished.err);
    if (interrupt && !finished.interrupted && finished.out.find(interrupt->after) != std::string::npos) {
      finished.interrupted = ::kill(child, interrupt->signal) == 0;
    }
  }
  if (outOpen || errOpen) ::kill(child, SIGKILL);  // hung: the guard ends it
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  finished.ending = EndingOf(status);
  return finished;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(VexaUpdateProcess, ProgramsTheSimulatedRecorderWithUnixLineEnds) {
  const Finished run = RunProgram({"program", "--simulate"});
  EXPECT_EQ(run.ending, Exited(0));
  EXPECT_EQ(run.out,
            "Searching for VEXA ... found SIM0001.\n"
            "\nConnecting to VEXA ... passed.\nProgramming TORVA Version...passed.\n"
            "The update operation was successful!\nPlease power cycle the device.\n");
  EXPECT_EQ(run.err, "");
}

// A signal sent at a known point of a command, and how the command must
// handle it: the exit code it chooses and the last words it writes.
struct InterruptCase {
  const char* name;
  std::vector<std::string> arguments;
  Interrupt interrupt;
  int exitCode;
  const char* outContains;
  const char* errEndsWith;  // nullptr: nothing on stderr
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class VexaUpdateInterrupted : public ::testing::TestWithParam<InterruptCase> {};

constexpr const char* kNotFound = "Searching for VEXA ... not found.\n";
constexpr const char* kWriting = "Programming TORVA Version...";
constexpr const char* kInterrupted = "vexa-update: interrupted; nothing was programmed\n";

TEST_P(VexaUpdateInterrupted, HandlesTheSignalAndSaysSo) {
  const InterruptCase& c = GetParam();
  const Finished run = RunProgram(c.arguments, c.interrupt);
  ASSERT_TRUE(run.interrupted) << "never saw \"" << c.interrupt.after << "\"; the output was:\n" << run.out;
  EXPECT_EQ(run.ending, Exited(c.exitCode)) << run.out << run.err;
  EXPECT_NE(run.out.find(c.outContains), std::string::npos) << run.out;
  if (c.exitCode == 130) {
    EXPECT_EQ(run.out.find(kWriting), std::string::npos) << "nothing is written:\n" << run.out;
  }
  if (c.errEndsWith == nullptr) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_TRUE(EndsWith(run.err, c.errEndsWith)) << run.err;
  }
}

// The write cases interrupt while the write is pending (timeout, stuck, a
// slow one still under way): the command lets the writer settle it, reports
// the verdict and ends with it.
const InterruptCase kInterruptCases[] = {
    {"CtrlCWhileSearchingForARecorderIs130",
     {"--simulate=vid=046d", "program"},
     {kNotFound, SIGINT},
     130,
     kNotFound,
     kInterrupted},
    {"SigtermWhileSearchingForARecorderIs130",
     {"--simulate=vid=046d", "program"},
     {kNotFound, SIGTERM},
     130,
     kNotFound,
     kInterrupted},
    {"SighupWhileSearchingForARecorderIs130",
     {"--simulate=vid=046d", "program"},
     {kNotFound, SIGHUP},
     130,
     kNotFound,
     kInterrupted},
    // The connect's exclusive open is the slow one. The signal lands during
    // it, or on a busy machine before the connect begins (the command then
    // never starts it): either way nothing is programmed.
    {"CtrlCDuringASlowConnectProgramsNothing",
     {"--simulate=serial=A1,open=slow:2000", "program"},
     {"found A1.\n", SIGINT},
     130,
     "found A1.\n",
     kInterrupted},
    {"SighupDuringASlowWriteLetsItFinish",
     {"--simulate=serial=A1,write=slow:300", "program"},
     {kWriting, SIGHUP},
     0,
     "The update operation was successful!\n",
     nullptr},
    {"CtrlCEndsWatchingCleanly",
     {"--simulate", "watch"},
     {"Searching for VEXA ... found SIM0001.\n", SIGINT},
     0,
     "Searching for VEXA ... found SIM0001.\n",
     nullptr},
    {"CtrlCDuringAWriteThatTimesOutReportsTheFailure",
     {"--simulate=serial=A1,write=timeout", "program"},
     {kWriting, SIGINT},
     1,
     "Programming TORVA Version...failed.\n",
     "vexa-update: write failed: the recorder did not take the report within 500 ms\n"},
    {"CtrlCDuringAStuckWriteStillEnds",
     {"--simulate=serial=A1,write=stuck", "program"},
     {kWriting, SIGINT},
     1,
     "Programming TORVA Version...failed.\n",
     "vexa-update: write failed: the recorder never finished a cancelled write\n"},
    {"CtrlCDuringASlowWriteLetsItFinish",
     {"--simulate=serial=A1,write=slow:300", "program"},
     {kWriting, SIGINT},
     0,
     "The update operation was successful!\n",
     nullptr},
    // The writer gives up at 500 ms and waits 2 s for its cancel; the
    // system still holds the write, which goes out at 3.5 s. Ctrl-C during
    // that wait lets it come, and its outcome is what is recorded.
    {"CtrlCWhileALateWriteIsAwaitedRecordsItsOutcome",
     {"--simulate=serial=A1,write=late:3500", "program", "--each", "--count", "1"},
     {"Programming TORVA Version...failed.\n", SIGINT},
     0,
     "A1 (port not known): the recorder took the report after all; programmed.\n",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, VexaUpdateInterrupted, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VexaUpdateProcess, UsageErrorExitsWith64) {
  EXPECT_EQ(RunProgram({"--simulate=colour=red", "list"}).ending, Exited(64));
}

// Serial numbers with characters from U+0080 to U+00FF once made the JSON
// writer abort after the recorder had been programmed.
TEST(VexaUpdateProcess, JsonCarriesLatin1SerialNumbersExactly) {
  const Finished list = RunProgram({"--simulate=serial=caf\xc3\xa9;serial=\xc2\xa0\xc3\xbf", "--json", "list"});
  EXPECT_EQ(list.ending, Exited(0));
  EXPECT_EQ(list.out,
            "{\"count\":2,\"recorders\":[{\"port\":null,\"serial\":\"caf\xc3\xa9\"},{\"port\":null,\"serial\":"
            "\"\xc2\xa0\xc3\xbf\"}],\"serials\":[\"caf\xc3\xa9\",\"\xc2\xa0\xc3\xbf\"]}\n");
  const Finished program = RunProgram({"--simulate=serial=caf\xc3\xa9", "--json", "program"});
  EXPECT_EQ(program.ending, Exited(0));
  EXPECT_NE(program.out.find("\"result\":\"programmed\""), std::string::npos) << program.out;
  EXPECT_NE(program.out.find("\"serial\":\"caf\xc3\xa9\""), std::string::npos) << program.out;
}

// Where standard output goes: a file of the system, or nowhere at all.
Ending EndingWithOutputTo(const char* target, const std::vector<std::string>& arguments) {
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
  return EndingOf(status);
}

TEST(VexaUpdateProcess, AResultThatCannotBeWrittenExitsWith74) {
  EXPECT_EQ(EndingWithOutputTo("/dev/full", {"--simulate", "--json", "list"}), Exited(74)) << "a full disk";
  EXPECT_EQ(EndingWithOutputTo(nullptr, {"--simulate", "list"}), Exited(74)) << "standard output closed";
  for (const char* words : {"--version", "--help", "list --help"}) {
    std::vector<std::string> arguments;
    std::istringstream split(words);
    for (std::string word; split >> word;) arguments.push_back(word);
    EXPECT_EQ(EndingWithOutputTo("/dev/full", arguments), Exited(74)) << words << " into a full disk";
    EXPECT_EQ(EndingWithOutputTo(nullptr, arguments), Exited(74)) << words << " into a closed output";
  }
}

TEST(VexaUpdateProcess, ABrokenPipeIsAWriteErrorNotASignal) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);  // nobody will read
  char target[64];
  std::snprintf(target, sizeof target, "/dev/fd/%d", pipeFds[1]);
  const Ending ending = EndingWithOutputTo(target, {"--simulate", "list"});
  close(pipeFds[1]);
  EXPECT_EQ(ending, Exited(74));
}

// --- the log and the recording --------------------------------------------------------

class VexaUpdateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("vexa-files-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    log = (folder / "bench.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string Contents() const {
    std::ifstream in(log, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream text(Contents());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path folder;
  std::string log;
};

bool IsProgrammedRecord(const std::string& line) {
  return !line.empty() && line.front() == '{' && line.back() == '}' &&
         line.find("\"result\":\"programmed\"") != std::string::npos && line.find("\"time\":\"") != std::string::npos &&
         line.find("\"time\":\"") == line.rfind("\"time\":\"");
}

// Runs vexa-update with files limited to `limitBytes`, as a full disk would
// stop them; its ending and what it printed.
Finished RunWithFileSizeLimit(const std::vector<std::string>& arguments, rlim_t limitBytes) {
  Finished finished;
  std::optional<Pipe> out = MakePipe();
  if (!out) return finished;
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{limitBytes, limitBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::dup2(out->write.get(), STDOUT_FILENO);
    ::dup2(out->write.get(), STDERR_FILENO);
    std::vector<std::string> words = {VEXA_UPDATE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(VEXA_UPDATE_PROGRAM, argv.data());
    ::_exit(121);
  }
  out->write = UniqueFd();
  while (Drain(out->read, finished.out)) {
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  finished.ending = EndingOf(status);
  return finished;
}

// A record cut short by another run (a full disk) ends within a line: the
// next record starts on a line of its own, so only the fragment is lost.
TEST_F(VexaUpdateFiles, ARecordAfterAFragmentStartsOnANewLine) {
  std::ofstream(log, std::ios::binary) << "{\"earlier\":true}\n{\"time\":\"2026-12-";
  const Finished run = RunProgram({"--simulate", "program", "--log", log});
  EXPECT_EQ(run.ending, Exited(0)) << run.err;
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << Contents();
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  EXPECT_TRUE(IsProgrammedRecord(lines[2])) << lines[2];
}

// A line the log takes only in part stops the command (74) before anything
// more is programmed (B2 arrives after it), and the next run's record is whole.
TEST_F(VexaUpdateFiles, ALineCutByAFullDiskStopsTheBenchAndTheNextRecordIsWhole) {
  const Finished cut =
      RunWithFileSizeLimit({"--simulate=serial=A1;serial=B2,arrive=300", "program", "--each", "--log", log}, 40);
  EXPECT_EQ(cut.ending, Exited(74)) << cut.out;
  const std::size_t said = cut.out.find("vexa-update: cannot write to the log " + log);
  ASSERT_NE(said, std::string::npos) << cut.out;
  EXPECT_TRUE(said == 0 || cut.out[said - 1] == '\n') << "the message on a line of its own:\n" << cut.out;
  std::size_t programmings = 0;
  for (auto at = cut.out.find("Programming TORVA"); at != std::string::npos;
       at = cut.out.find("Programming TORVA", at + 1)) {
    ++programmings;
  }
  EXPECT_EQ(programmings, 1u) << "a recorder was programmed after the log failed";
  EXPECT_LE(Contents().size(), 40u);

  const Finished next = RunProgram({"--simulate", "program", "--log", log});
  EXPECT_EQ(next.ending, Exited(0)) << next.err;
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u) << Contents();
  EXPECT_TRUE(IsProgrammedRecord(lines[1])) << lines[1];
}

// --- the log's promises, seen from outside the process -----------------------------------

struct TracedCase {
  const char* name;
  std::vector<std::string> arguments;  // the log's option is added
  std::size_t records;
};

void PrintTo(const TracedCase& c, std::ostream* os) { *os << c.name; }

class VexaUpdateTraced : public VexaUpdateFiles, public ::testing::WithParamInterface<TracedCase> {};

// What the preloaded tracer noted, a line each.
std::vector<std::string> TraceLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool EndsAVerdict(const std::string& text) { return EndsWith(text, "passed.\\n") || EndsWith(text, "failed.\\n"); }

// Each record goes to the file in one write() of one whole line, is synced,
// and only then is the write's verdict printed: the page cache would hide a
// record written in pieces or never synced from a test that reads the file.
TEST_P(VexaUpdateTraced, EachRecordIsOneWriteSyncedBeforeItsVerdict) {
  const TracedCase& c = GetParam();
  const std::string trace = (folder / "trace").string();
  const std::string logPath = std::filesystem::weakly_canonical(log).string();
  std::vector<std::string> arguments = c.arguments;
  arguments.insert(arguments.end(), {"--log", log});
  const char* asan = std::getenv("ASAN_OPTIONS");
  const Finished run =
      RunProgram(arguments, std::nullopt,
                 {"LD_PRELOAD=" VEXA_WRITE_TRACE_LIBRARY, "VEXA_TRACE_FILE=" + trace, "VEXA_TRACE_LOG=" + logPath,
                  // The tracer comes before the sanitizer's runtime in the list of libraries.
                  "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
  ASSERT_TRUE(run.ending.exitCode.has_value()) << run.err;
  const std::vector<std::string> lines = TraceLines(trace);
  std::size_t records = 0, synced = 0, verdicts = 0;
  std::string previousOut;
  for (const std::string& line : lines) {
    if (line.rfind("write log ", 0) == 0) {
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "1") << "one whole line in one write: " << line;
      EXPECT_GE(synced + 1, records + 1) << "the record before it was synced first";
      ++records;
    } else if (line == "fsync log") {
      ++synced;
    } else if (line.rfind("write stdout ", 0) == 0) {
      const std::string text = line.substr(13);
      const bool writeVerdict =
          EndsAVerdict(text) && (text.find("Version...") != std::string::npos || EndsWith(previousOut, "Version..."));
      if (writeVerdict) {
        ++verdicts;
        EXPECT_GE(synced, verdicts) << "verdict " << verdicts << " printed before its record was synced";
      }
      previousOut = text;
    }
  }
  EXPECT_EQ(records, c.records) << run.out;
  EXPECT_EQ(synced, c.records);
  EXPECT_EQ(verdicts, c.records) << run.out;
  EXPECT_EQ(Lines().size(), c.records) << Contents();
}

INSTANTIATE_TEST_SUITE_P(Cases, VexaUpdateTraced,
                         ::testing::Values(TracedCase{"ProgramOne", {"--simulate", "program"}, 1},
                                           TracedCase{
                                               "AFailedOne", {"--simulate=serial=A1,write=refuse", "program"}, 1},
                                           TracedCase{"TwoAtOnce",
                                                      {"--simulate=serial=A1,port=1-1;serial=B2,port=1-2", "program",
                                                       "--each", "--count", "2"},
                                                      2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedFileCase {
  const char* name;
  const char* option;
  bool fifo;             // a FIFO; else the system file below
  bool readerPresent;    // someone reads the FIFO
  const char* existing;  // a system file that is not a regular file
};

void PrintTo(const RefusedFileCase& c, std::ostream* os) { *os << c.name; }

class VexaUpdateRefusedFile : public VexaUpdateFiles, public ::testing::WithParamInterface<RefusedFileCase> {};

// Never waits in open for a reader, and writes nothing but a regular file.
TEST_P(VexaUpdateRefusedFile, IsRefusedBeforeAnyDeviceWith73) {
  const RefusedFileCase& c = GetParam();
  std::string target = c.existing != nullptr ? c.existing : (folder / "fifo").string();
  UniqueFd reader;
  if (c.fifo) {
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
    if (c.readerPresent) reader = UniqueFd(::open(target.c_str(), O_RDONLY | O_NONBLOCK));
  }
  const Finished run = std::string(c.option) == "--log" ? RunProgram({"--simulate", "program", "--log", target})
                                                        : RunProgram({"--simulate", "--record", target, "program"});
  EXPECT_EQ(run.ending, Exited(73)) << run.err;
  EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Programming"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, VexaUpdateRefusedFile,
                         ::testing::Values(RefusedFileCase{"LogFifoWithoutReader", "--log", true, false, nullptr},
                                           RefusedFileCase{"LogFifoWithReader", "--log", true, true, nullptr},
                                           RefusedFileCase{"RecordFifoWithoutReader", "--record", true, false, nullptr},
                                           RefusedFileCase{"RecordFifoWithReader", "--record", true, true, nullptr},
                                           RefusedFileCase{"LogOnACharacterDevice", "--log", false, false, "/dev/null"},
                                           RefusedFileCase{"RecordOnACharacterDevice", "--record", false, false,
                                                           "/dev/full"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
