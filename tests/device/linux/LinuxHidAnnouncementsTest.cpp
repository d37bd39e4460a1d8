// The Linux listener: the kernel's uevent socket is opened, listened to on a
// thread of its own, and every descriptor and the thread are gone once it is
// let go. (What it hears from a real kernel is the kernel tests' HotPlug
// case; which messages count is tests/device/linux/KernelUeventTest.cpp.)

#include "device/HidAnnouncements.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/ThreadCount.h"

namespace vexa {
namespace {

std::size_t EntriesOf(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(LinuxHidAnnouncements, ListensOnAThreadAndLeavesNothingBehind) {
  const int threadsBefore = testing::ThreadBaseline();
  const std::size_t descriptorsBefore = EntriesOf("/proc/self/fd");
  Doorbell bell;
  auto listener = ListenForHidAnnouncements(bell);
  if (listener == nullptr) GTEST_SKIP() << "the kernel's uevent socket cannot be opened here";
  EXPECT_EQ(testing::ThreadCount(), threadsBefore + 1) << "one listening thread";
  EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptorsBefore + 2) << "the socket and the stop signal";
  listener.reset();
  EXPECT_EQ(testing::ThreadCountOnceAtMost(threadsBefore), threadsBefore) << "the thread is joined";
  EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptorsBefore) << "both descriptors are closed";
}

TEST(LinuxHidAnnouncements, ListenersComeAndGoOneAfterAnother) {
  const int threadsBefore = testing::ThreadBaseline();
  Doorbell bell;
  for (int i = 0; i < 20; ++i) {
    auto listener = ListenForHidAnnouncements(bell);
    if (listener == nullptr) GTEST_SKIP() << "the kernel's uevent socket cannot be opened here";
  }
  EXPECT_EQ(testing::ThreadCountOnceAtMost(threadsBefore), threadsBefore) << "every thread joined";
}

}  // namespace
}  // namespace vexa
