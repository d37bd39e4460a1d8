// Opens refused by the node's file mode keep their meaning: access denied,
// told apart from a node that is absent and from one that another program
// holds. Root is never refused by a file mode, so each open is made by a
// child process that has given up root for nobody's ids, and the child
// reports what the provider said.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "device/dialog/RecorderLookup.h"
#include "device/linux/LinuxHidPlatform.h"
#include "device/linux/UniqueFd.h"
#include "tests/support/FakeHidrawTree.h"

namespace vexa {
namespace {

using namespace testing_hidraw;
using hidraw::UniqueFd;

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// nobody's ids, or the ones Debian gives it when the user database does not say.
UserIds Nobody() {
  if (const passwd* entry = ::getpwnam("nobody")) return {entry->pw_uid, entry->pw_gid};
  return {65534, 65534};
}

// What the child tells the parent.
struct OpenReport {
  std::int32_t dropped = 0;  // the child runs without root
  std::int32_t opened = 0;
  std::uint32_t lastError = 0;
};

// Gives up root for good: groups, then group, then user.
bool DropTo(const UserIds& ids) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(ids.gid) == 0 && ::setuid(ids.uid) == 0 && ::geteuid() != 0 &&
         ::setuid(0) != 0;
}

// In the child. The test has no other threads when it forks, so the child
// may use the provider as any process would.
[[noreturn]] void OpenInChild(int reportFd, const UserIds& ids, const FakeHidrawTree& tree, const std::string& path) {
  OpenReport report;
  report.dropped = DropTo(ids) ? 1 : 0;
  if (report.dropped != 0) {
    LinuxHidPlatform hid(tree.sysfs(), tree.dev());
    const PlatformHandle handle = hid.OpenDevice(path.c_str(), ShareMode::Exclusive);
    report.opened = handle != kInvalidHandle ? 1 : 0;
    report.lastError = hid.LastError();
    if (handle != kInvalidHandle) hid.CloseHandle(handle);
  }
  const bool sent = ::write(reportFd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::_exit(sent ? 0 : 1);
}

// Opens `path` through the provider as `ids`, in a child process.
std::optional<OpenReport> OpenAs(const UserIds& ids, const FakeHidrawTree& tree, const std::string& path) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) OpenInChild(writing.get(), ids, tree, path);
  writing = UniqueFd();

  OpenReport report;
  ssize_t got = 0;
  do {
    got = ::read(reading.get(), &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return report;
}

struct AccessCase {
  const char* name;
  NodeKind node;
  mode_t mode;       // the node's mode, owned by root
  bool heldByOther;  // another program holds the node without sharing
  bool opens;
  std::uint32_t lastError;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr mode_t kOthersRead = kOwnerOnly | S_IRGRP | S_IROTH;
constexpr mode_t kEveryone = kOthersRead | S_IWGRP | S_IWOTH;

const AccessCase kAccessCases[] = {
    {"NodeOnlyRootMayOpenIsAccessDenied", NodeKind::RegularFile, kOwnerOnly, false, false, kErrorAccessDenied},
    {"NodeOthersMayOnlyReadIsAccessDenied", NodeKind::RegularFile, kOthersRead, false, false, kErrorAccessDenied},
    // The refusals above are the mode's: the same user opens a node open to all.
    {"NodeOpenToEveryoneOpens", NodeKind::RegularFile, kEveryone, false, true, kErrorSuccess},
    {"NodeOpenToEveryoneButHeldIsSharingViolation", NodeKind::RegularFile, kEveryone, true, false,
     kErrorSharingViolation},
    {"NodeMissingIsFileNotFound", NodeKind::Missing, 0, false, false, kErrorFileNotFound},
    // A socket's file refuses every open with ENXIO, as a node does whose
    // device has gone: absent too.
    {"NodeWhoseDeviceHasGoneIsFileNotFound", NodeKind::Socket, kEveryone, false, false, kErrorFileNotFound},
};

class OpenAsNobody : public ::testing::TestWithParam<AccessCase> {};

TEST_P(OpenAsNobody, KeepsTheMeaningOfTheRefusal) {
  const AccessCase& c = GetParam();
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not root: cannot take nobody's ids, and the node would be the caller's own";
  }
  FakeHidrawTree tree;
  FakeHid recorder = RecorderHid(0, "A1");
  recorder.node = c.node;
  tree.AddUsbDevice({recorder});
  tree.LetOthersRead();
  if (c.node != NodeKind::Missing) {
    ASSERT_EQ(::chmod(tree.Node(0).c_str(), c.mode), 0);
  }

  LinuxHidPlatform hid(tree.sysfs(), tree.dev());
  DevicePathBuffer path;
  ASSERT_EQ(LookupRecorderPath(hid, 0, path), LookupResult::Found);
  UniqueFd holder;
  if (c.heldByOther) {
    holder = UniqueFd(::open(tree.Node(0).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  }

  const std::optional<OpenReport> report = OpenAs(Nobody(), tree, path);
  ASSERT_TRUE(report.has_value()) << "the child did not report";
  ASSERT_EQ(report->dropped, 1) << "the child could not take nobody's ids";
  EXPECT_EQ(report->opened, c.opens ? 1 : 0);
  EXPECT_EQ(report->lastError, c.lastError);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenAsNobody, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
