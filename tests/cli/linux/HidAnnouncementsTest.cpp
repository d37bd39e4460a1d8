// The Linux listener: the kernel's uevent socket is opened, listened to on a
// thread of its own, and every descriptor and the thread are gone once it is
// let go. (What it hears from a real kernel is the kernel tests' HotPlug
// case; which messages count is tests/device/linux/KernelUeventTest.cpp.)

#include "cli/HidAnnouncements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/SkipOrFailOnCi.h"

namespace vexa::cli {
namespace {

std::size_t EntriesOf(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// ThreadSanitizer starts a thread of its own when the process starts its
// first: one started and joined before counting lets that happen first.
void LetSanitizersStartTheirThreads() {
  std::thread([] {}).join();
}

TEST(LinuxHidAnnouncements, ListensOnAThreadAndLeavesNothingBehind) {
  LetSanitizersStartTheirThreads();
  const std::size_t threadsBefore = EntriesOf("/proc/self/task");
  const std::size_t descriptorsBefore = EntriesOf("/proc/self/fd");
  Doorbell bell;
  auto listener = ListenForHidAnnouncements(bell);
  if (listener == nullptr) VEXA_SKIP_OR_FAIL_ON_CI("the kernel's uevent socket cannot be opened here");
  EXPECT_EQ(EntriesOf("/proc/self/task"), threadsBefore + 1) << "one listening thread";
  EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptorsBefore + 2) << "the socket and the stop signal";
  listener.reset();
  EXPECT_EQ(EntriesOf("/proc/self/task"), threadsBefore) << "the thread is joined";
  EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptorsBefore) << "both descriptors are closed";
}

TEST(LinuxHidAnnouncements, ListenersComeAndGoOneAfterAnother) {
  LetSanitizersStartTheirThreads();
  const std::size_t threadsBefore = EntriesOf("/proc/self/task");
  Doorbell bell;
  for (int i = 0; i < 20; ++i) {
    auto listener = ListenForHidAnnouncements(bell);
    if (listener == nullptr) VEXA_SKIP_OR_FAIL_ON_CI("the kernel's uevent socket cannot be opened here");
  }
  EXPECT_EQ(EntriesOf("/proc/self/task"), threadsBefore) << "every thread joined";
}

}  // namespace
}  // namespace vexa::cli
