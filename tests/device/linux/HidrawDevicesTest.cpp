// The command line's devices on hidraw, over fake sysfs and /dev trees: each
// node's facts as sysfs gives them, and opens refused for each of their
// reasons with errno's name and words (writes: HidrawWriteTest.cpp). What a
// real recorder does is the kernel run's to show (tests/kernel).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/Recorder.h"
#include "device/linux/Errno.h"
#include "device/linux/HidrawDevices.h"
#include "device/linux/UniqueFd.h"
#include "tests/support/FakeHidrawTree.h"

namespace vexa {

// These two stand outside the unnamed namespace because GoogleTest finds them by
// argument-dependent lookup, which does not search an unnamed namespace nested in the type's own.
void PrintTo(OpenFailure failure, std::ostream* os) { *os << static_cast<int>(failure); }
void PrintTo(WriteVerdict verdict, std::ostream* os) { *os << static_cast<int>(verdict); }

namespace {

using namespace testing_hidraw;
using hidraw::UniqueFd;
using namespace std::chrono_literals;

// The pointer leads into the enumeration passed in, so that must outlive it and must not be a
// temporary. Looking up by path keeps the tests independent of the order in which nodes are
// listed.
const HidInterfaceFacts* FindPath(const HidEnumeration& enumeration, const std::filesystem::path& path) {
  for (const HidInterfaceFacts& facts : enumeration.interfaces) {
    if (facts.path == path.string()) return &facts;
  }
  return nullptr;
}

TEST(HidrawDevicesEnumeration, GivesEachNodeItsOwnPathAndTheFactsSysfsHolds) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "VX1")});
  tree.AddUsbDevice({KeyboardHid(1)});
  // One USB device with two interfaces, each with its own node. As the third device added it is
  // expected as "1/4" below, the first being "1/2".
  tree.AddUsbDevice({RecorderHid(2, "VX2"), RecorderHid(3, "VX2")}, 2);
  HidrawDevices devices(tree.sysfs(), tree.dev());

  const HidEnumeration enumeration = devices.Enumerate(nullptr);
  ASSERT_TRUE(enumeration.listed);
  ASSERT_EQ(enumeration.interfaces.size(), 4u);

  const HidInterfaceFacts* recorder = FindPath(enumeration, tree.Node(0));
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(recorder->vendorId, RecorderVendorId);
  EXPECT_EQ(recorder->productId, RecorderProductId);
  EXPECT_EQ(recorder->interfaceNumber, 0);
  EXPECT_EQ(recorder->usbDevice, "1/2");
  EXPECT_EQ(recorder->port, "1-1");
  EXPECT_EQ(recorder->serial, u"VX1");
  // The inner parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ(recorder->reportLengths, (HidReportLengths{64, 64}));
  EXPECT_EQ(recorder->openFailure, OpenFailure::None);
  EXPECT_FALSE(recorder->openError.has_value());

  // Another maker's device gives its ids and place, and is not opened.
  const HidInterfaceFacts* keyboard = FindPath(enumeration, tree.Node(1));
  ASSERT_NE(keyboard, nullptr);
  EXPECT_NE(keyboard->vendorId, RecorderVendorId);
  EXPECT_EQ(keyboard->port, "1-2");
  EXPECT_FALSE(keyboard->serial.has_value());

  // Both interfaces of one USB device name that device.
  const HidInterfaceFacts* first = FindPath(enumeration, tree.Node(2));
  const HidInterfaceFacts* second = FindPath(enumeration, tree.Node(3));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->usbDevice, "1/4");
  EXPECT_EQ(second->usbDevice, first->usbDevice);
  EXPECT_EQ(first->interfaceNumber, 0);
  EXPECT_EQ(second->interfaceNumber, 1);
  EXPECT_EQ(second->serial, u"VX2");
}

TEST(HidrawDevicesEnumeration, StopsBetweenNodesWhenAsked) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "VX1")});
  HidrawDevices devices(tree.sysfs(), tree.dev());
  // Set before the call, so the enumeration ends ahead of its first node and the recorder in the
  // tree is not listed.
  const std::atomic<bool> stop{true};
  const HidEnumeration enumeration = devices.Enumerate(&stop);
  EXPECT_TRUE(enumeration.interrupted);
  EXPECT_TRUE(enumeration.interfaces.empty());
}

// --- errno in the platform's own words ------------------------------------------------

struct ErrnoCase {
  int error;
  const char* name;
  const char* text;
  OpenFailure failure;   // met by an open
  WriteVerdict verdict;  // met by a write
};

void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << c.name; }

// EWOULDBLOCK and EAGAIN are the same number on Linux, hence the name EAGAIN in that row. Opening
// and writing are judged separately: ESHUTDOWN is Other for an open but Gone for a write. The
// texts are the C library's untranslated ones, so another library or locale would word them
// differently.
const ErrnoCase kErrnoCases[] = {
    {EACCES, "EACCES", "Permission denied", OpenFailure::Refused, WriteVerdict::Failed},
    {EPERM, "EPERM", "Operation not permitted", OpenFailure::Refused, WriteVerdict::Failed},
    {EBUSY, "EBUSY", "Device or resource busy", OpenFailure::InUse, WriteVerdict::Failed},
    {EWOULDBLOCK, "EAGAIN", "Resource temporarily unavailable", OpenFailure::InUse, WriteVerdict::Failed},
    {ENODEV, "ENODEV", "No such device", OpenFailure::Gone, WriteVerdict::Gone},
    {ENOENT, "ENOENT", "No such file or directory", OpenFailure::Gone, WriteVerdict::Gone},
    {ENXIO, "ENXIO", "No such device or address", OpenFailure::Gone, WriteVerdict::Gone},
    {EIO, "EIO", "Input/output error", OpenFailure::Other, WriteVerdict::Failed},
    {EPIPE, "EPIPE", "Broken pipe", OpenFailure::Other, WriteVerdict::Failed},
    {ETIMEDOUT, "ETIMEDOUT", "Connection timed out", OpenFailure::Other, WriteVerdict::Failed},
    {ESHUTDOWN, "ESHUTDOWN", "Cannot send after transport endpoint shutdown", OpenFailure::Other, WriteVerdict::Gone},
    {EINVAL, "EINVAL", "Invalid argument", OpenFailure::Other, WriteVerdict::Failed},
    {EPROTO, "EPROTO", "Protocol error", OpenFailure::Other, WriteVerdict::Failed},
};

class ErrnoWords : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoWords, AreTheKernelsNameAndTheCLibrarysText) {
  const ErrnoCase& c = GetParam();
  const PlatformError error = hidraw::ErrnoError("write", c.error);
  EXPECT_EQ(error.call, "write");
  EXPECT_EQ(error.code, c.error);
  EXPECT_EQ(error.name, c.name);
  EXPECT_EQ(error.text, c.text);
  EXPECT_EQ(hidraw::OpenFailureOfErrno(c.error), c.failure);
  EXPECT_EQ(hidraw::WriteVerdictOfErrno(c.error), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrnoWords, ::testing::ValuesIn(kErrnoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For a number with no symbolic name, the name field carries the number itself and so is not left
// empty.
TEST(ErrnoWords, AnErrnoWithoutANameStillSaysItsNumber) {
  const PlatformError error = hidraw::ErrnoError("write", 4000);
  EXPECT_EQ(error.name, "errno 4000");
  EXPECT_EQ(error.text, "Unknown error 4000");
}

// --- opens, as a user who is not root --------------------------------------------------

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// The ids are copied out because getpwnam returns storage that a later call may overwrite. 65534
// is the customary id where the system has no such entry.
UserIds Nobody() {
  if (const passwd* entry = ::getpwnam("nobody")) return {entry->pw_uid, entry->pw_gid};
  return {65534, 65534};
}

// The order matters: clearing the groups and setting the group id need root, so the user id goes
// last. For root, setuid changes the real, effective and saved ids together, so the closing
// setuid(0) must fail, which proves that the way back is shut. The process cannot regain root
// afterwards, so call this only in a child.
bool DropTo(const UserIds& ids) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(ids.gid) == 0 && ::setuid(ids.uid) == 0 && ::geteuid() != 0 &&
         ::setuid(0) != 0;
}

// What the child tells the parent.
struct OpenReport {
  std::int32_t dropped = 0;
  std::int32_t opened = 0;
  std::int32_t failure = 0;
  std::int64_t code = 0;
  char call[16] = {};
  char name[24] = {};
};

// Runs in the forked child and must not return, or the child would carry on with the parent's
// test. It leaves by _exit, so neither destructors nor exit handlers run on the child's copies of
// the parent's objects.
[[noreturn]] void OpenInChild(int reportFd, const FakeHidrawTree& tree, const HidInterfaceFacts& facts) {
  OpenReport report;
  report.dropped = DropTo(Nobody()) ? 1 : 0;
  // When the ids could not be dropped, no open is tried and the report goes back with dropped at
  // 0, so that an open made as root is not taken for a result.
  if (report.dropped != 0) {
    HidrawDevices devices(tree.sysfs(), tree.dev());
    const HidOpenResult result = devices.OpenExclusive(facts);
    report.opened = result.device != nullptr ? 1 : 0;
    report.failure = static_cast<std::int32_t>(result.failure);
    if (result.error) {
      report.code = result.error->code;
      // Copies at most one byte less than the array holds; the array starts zeroed, so a longer
      // name is cut but stays terminated.
      std::strncpy(report.call, result.error->call.c_str(), sizeof report.call - 1);
      std::strncpy(report.name, result.error->name.c_str(), sizeof report.name - 1);
    }
  }
  // The report is far smaller than PIPE_BUF, so it goes into the pipe in one piece and the parent
  // can take it with a single read.
  const bool sent = ::write(reportFd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::_exit(sent ? 0 : 1);
}

// An empty result means that the pipe, the fork or the child itself failed. An open that was
// refused is a normal report.
std::optional<OpenReport> OpenAsNobody(const FakeHidrawTree& tree, const HidInterfaceFacts& facts) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) OpenInChild(writing.get(), tree, facts);
  // The parent has to let go of its writing end. While it stays open, a child that dies without
  // reporting would give no end of file, and the read below would wait forever.
  writing = UniqueFd();
  OpenReport report;
  ssize_t got = 0;
  do {
    got = ::read(reading.get(), &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  int status = 0;
  // Reached whatever the read gave, so the child is reaped even when it sent nothing.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A read of 0 bytes, from a child that ended early, fails the size check here.
  if (got != static_cast<ssize_t>(sizeof report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return report;
}

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// 0666: read and write for owner, group and others, so that the mode does not stand in the way of
// the child's open.
constexpr mode_t kEveryone = kOwnerOnly | S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH;

struct OpenCase {
  const char* name;
  NodeKind node;
  mode_t mode;
  bool heldByOther;
  bool renumbered;  // the node now belongs to another USB device
  OpenFailure failure;
  const char* call;       // of the error; empty: none
  const char* errorName;  // errno's name
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// The last row expects Gone with no call and no name, because no system call fails there: the node
// opens, but belongs to a USB device other than the one the facts name. The mode of the missing
// node is not used.
const OpenCase kOpenCases[] = {
    {"FreeNodeOpens", NodeKind::RegularFile, kEveryone, false, false, OpenFailure::None, "", ""},
    {"NodeOnlyRootMayOpenIsRefused", NodeKind::RegularFile, kOwnerOnly, false, false, OpenFailure::Refused, "open",
     "EACCES"},
    {"NodeHeldByAnotherIsInUse", NodeKind::RegularFile, kEveryone, true, false, OpenFailure::InUse, "flock", "EAGAIN"},
    {"MissingNodeIsGone", NodeKind::Missing, 0, false, false, OpenFailure::Gone, "open", "ENOENT"},
    // A socket's file refuses every open with ENXIO, as a node whose device left it does.
    {"NodeWhoseDeviceLeftIsGone", NodeKind::Socket, kEveryone, false, false, OpenFailure::Gone, "open", "ENXIO"},
    {"NodeTakenByAnotherDeviceIsGone", NodeKind::RegularFile, kEveryone, false, true, OpenFailure::Gone, "", ""},
};

class HidrawOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(HidrawOpen, TellsWhyItFailedInErrnosOwnName) {
  const OpenCase& c = GetParam();
  // Both halves need root: only root can take another user's ids, and the 0600 node must belong to
  // someone other than the user opening it. Root itself passes permission checks whatever the
  // mode, so the open happens in a child.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not root: cannot take nobody's ids, and the node would be the caller's own";
  }
  FakeHidrawTree tree;
  FakeHid recorder = RecorderHid(0, "A1");
  recorder.node = c.node;
  tree.AddUsbDevice({recorder});
  tree.LetOthersRead();
  if (c.node != NodeKind::Missing) {
    // Set after LetOthersRead, so that the case's own mode is the one the child meets. A chmod is
    // also not subject to the umask.
    ASSERT_EQ(::chmod(tree.Node(0).c_str(), c.mode), 0);
  }

  HidrawDevices devices(tree.sysfs(), tree.dev());
  // Done by the parent as root and before any hold is taken, so the facts are the same whoever
  // opens the node later.
  const HidEnumeration enumeration = devices.Enumerate(nullptr);
  // The interface is listed even when its node is missing or is a socket, which leaves the failure
  // for the open to find.
  ASSERT_EQ(enumeration.interfaces.size(), 1u);
  HidInterfaceFacts facts = enumeration.interfaces[0];
  // The facts are changed instead of the tree: the node still belongs to the first device added,
  // 1/2, so the open finds a mismatch with 1/99.
  if (c.renumbered) facts.usbDevice = "1/99";
  // Declared outside the branch so that the lock lasts until the child has tried its open.
  UniqueFd holder;
  if (c.heldByOther) {
    holder = UniqueFd(::open(tree.Node(0).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    // A flock belongs to the open file description. The child inherits this one through fork, but
    // its own open makes a new description, which conflicts with the lock.
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  }

  const std::optional<OpenReport> report = OpenAsNobody(tree, facts);
  ASSERT_TRUE(report.has_value()) << "the child did not report";
  // Checked before the rest, since the zeros of a report without an open would read as a code and
  // a result.
  ASSERT_EQ(report->dropped, 1) << "the child could not take nobody's ids";
  EXPECT_EQ(report->opened, c.failure == OpenFailure::None ? 1 : 0);
  EXPECT_EQ(static_cast<OpenFailure>(report->failure), c.failure);
  EXPECT_STREQ(report->call, c.call);
  EXPECT_STREQ(report->name, c.errorName);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidrawOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs neither root nor a child, because two opens of one node conflict even within a single
// process.
TEST(HidrawOpen, ASecondExclusiveOpenOfOneNodeIsInUse) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(0, "A1")});
  HidrawDevices devices(tree.sysfs(), tree.dev());
  // Copies the facts out, as the enumeration is a temporary that ends with this statement.
  const HidInterfaceFacts facts = devices.Enumerate(nullptr).interfaces.at(0);
  // Must stay alive to the end of the test: its device keeps the hold that the second open and the
  // last search run into.
  const HidOpenResult first = devices.OpenExclusive(facts);
  ASSERT_NE(first.device, nullptr);
  EXPECT_EQ(first.serial, u"A1");
  const HidOpenResult second = devices.OpenExclusive(facts);
  EXPECT_EQ(second.device, nullptr);
  EXPECT_EQ(second.failure, OpenFailure::InUse);
  // A search meets the hold too.
  EXPECT_EQ(devices.Enumerate(nullptr).interfaces.at(0).openFailure, OpenFailure::InUse);
}

}  // namespace
}  // namespace vexa
