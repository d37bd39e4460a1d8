#pragma once
// How many threads this process has, as /proc/self/task lists them (Linux).
// A thread that pthread_join has seen end is released by the kernel a moment
// later and stays listed until then, so a count that expects threads gone
// waits for them, with a bound that only a thread still running reaches.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vexa::testing {

inline int ThreadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// The count once at most `expected` threads are listed, or after 5 s.
inline int ThreadCountOnceAtMost(int expected) {
  int count = ThreadCount();
  for (int i = 0; i < 1000 && count > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

// The count before a test starts threads. A sanitizer runtime starts a helper
// thread at the first thread created: one thread made and joined first puts
// it in the baseline, which is taken once the joined thread is no longer listed.
inline int ThreadBaseline() {
  pid_t joined = 0;
  std::thread([&joined] { joined = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  const std::string entry = "/proc/self/task/" + std::to_string(joined);
  for (int i = 0; i < 1000 && ::access(entry.c_str(), F_OK) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ThreadCount();
}

}  // namespace vexa::testing
