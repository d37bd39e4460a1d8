/*
 * Starts programs with fork and execv and turns how they end into a Finished. RunProgram does this
 * in one blocking call, while Background splits it into a constructor that starts the program and
 * a Wait that collects it. Both go through Spawn, Reap and Describe in that order, and each child
 * asks for its own process group so that a kill also reaches what it started. The remaining
 * helpers poll a condition and read or write whole files and kernel attributes.
 */
#include "tests/kernel/Processes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexa::kernel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void ExecAs(const std::vector<std::string>& arguments, const RunOptions& options) {
  for (const auto& setting : options.environment) ::putenv(const_cast<char*>(setting.c_str()));
  const bool asNobody = options.asNobody;
  if (asNobody) {
    // Groups are changed before the user, since once setuid has given up root the kernel would
    // refuse setgroups and setgid.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
      ::_exit(126);
    }
  }
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// If the target number was free, open returns it directly; closing it then would lose the stream
// just set up.
void Redirect(int from, int to) {
  if (from != to) {
    ::dup2(from, to);
    ::close(from);
  }
}

pid_t Spawn(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err,
            const RunOptions& options) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::setpgid(0, 0);
    // The outputs are opened before ExecAs can drop root, so a program run as nobody writes
    // through descriptors it inherits.
    Redirect(::open("/dev/null", O_RDONLY), 0);
    Redirect(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
    Redirect(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
    ExecAs(arguments, options);
  }
  return pid;
}

// Waits for the child, killing its process group past the guard.
int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // WNOHANG returns at once while the child still runs, which lets the loop check the deadline.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A program that returns 3 gets exitCode 3 and signal 0; one killed past its guard gets signal 9
// and keeps exitCode -1.
void Describe(int status, Finished& finished) {
  if (WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
}

// Outputs go to files on the guest's tmpfs: a child may write more than a
// pipe holds, and nothing has to drain it while the case waits.
fs::path ScratchFile(const char* what) {
  // Both streams share the counter: process 812 names its first pair vexa-kernel-812-1.out and
  // vexa-kernel-812-2.err.
  static int counter = 0;
  return fs::temp_directory_path() /
         ("vexa-kernel-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "." + what);
}

}  // namespace

Finished RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  const fs::path out = ScratchFile("out");
  const fs::path err = ScratchFile("err");
  const auto started = Clock::now();
  const pid_t pid = Spawn(arguments, out, err, options);
  const int status = Reap(pid, started + options.hangGuard);
  Finished finished;
  finished.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  Describe(status, finished);
  finished.out = ReadText(out);
  finished.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return finished;
}

Background::Background(const std::vector<std::string>& arguments, const fs::path& output, const RunOptions& options)
    : output_(output), options_(options), started_(Clock::now()) {
  pid_ = Spawn(arguments, output, fs::path(output).concat(".err"), options);
}

Background::~Background() {
  // Wait leaves pid_ at -1, which negated below would aim SIGTERM at process 1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  Reap(pid_, Clock::now() + std::chrono::seconds(10));
}

void Background::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

Finished Background::Wait() {
  Finished finished;
  if (pid_ <= 0) return finished;
  // The guard counts from the program's start, not from this call.
  const int status = Reap(pid_, started_ + options_.hangGuard);
  // The kernel may reuse a reaped pid, so it is forgotten here; a second Wait returns a default
  // Finished.
  pid_ = -1;
  finished.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  Describe(status, finished);
  finished.out = ReadText(output_);
  finished.err = ReadText(fs::path(output_).concat(".err"));
  return finished;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard) {
  const auto deadline = Clock::now() + guard;
  for (;;) {
    // Tested before the deadline, so even a zero guard checks the condition once.
    if (condition()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ReadText(const fs::path& file) {
  // A file that does not exist yet reads as empty text, so callers can poll an output before it
  // appears.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteAttribute(const fs::path& file, const std::string& value) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + file.string() + ": " + std::strerror(errno));
  // The value goes in one write, because an attribute handles each write as a complete value; a
  // short write therefore counts as a failure.
  const ssize_t written = ::write(fd, value.data(), value.size());
  // Saved first, as close may change errno.
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(value.size())) {
    throw std::runtime_error("write " + file.string() + ": " + std::strerror(error));
  }
}

}  // namespace vexa::kernel
