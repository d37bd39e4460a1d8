#pragma once
// Programs run by the kernel cases: to their end with their output, or in the
// background for as long as a case needs them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexa::kernel {

struct Finished {
  int exitCode = -1;  // -1 when it did not exit by itself
  int signal = 0;     // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

struct RunOptions {
  bool asNobody = false;  // drops root for the user nobody before it starts
  // Only a guard against a hang: past it the program is killed.
  std::chrono::seconds hangGuard{60};
  std::vector<std::string> environment;  // NAME=VALUE added to the program's environment
};

Finished RunProgram(const std::vector<std::string>& arguments, const RunOptions& options = {});

// A program in the background, its output going to a file. Ended with
// SIGTERM (then SIGKILL) when it goes out of scope unless it has been waited for.
class Background {
 public:
  Background(const std::vector<std::string>& arguments, const std::filesystem::path& output,
             const RunOptions& options = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits for its end (killed past the hang guard).
  Finished Wait();

 private:
  pid_t pid_ = -1;
  std::filesystem::path output_;
  RunOptions options_;
  std::chrono::steady_clock::time_point started_;
};

// True as soon as `condition` holds, false when the guard runs out first.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard);

std::string ReadText(const std::filesystem::path& file);
// Creates or replaces a whole file.
void WriteText(const std::filesystem::path& file, const std::string& text);
// Writes to a sysfs or configfs attribute; throws with the path and errno on failure.
void WriteAttribute(const std::filesystem::path& file, const std::string& value);

}  // namespace vexa::kernel
