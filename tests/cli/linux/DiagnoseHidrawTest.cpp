// diagnose over hidraw trees laid out by the test, with the real provider:
// a node the user may not open is told apart from no recorder at all. Root
// is never refused by a file mode, so that case runs in a child process that
// has given up root for nobody's ids.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "device/linux/HidrawDevices.h"
#include "tests/support/FakeHidrawTree.h"

namespace vexa::cli {
namespace {

using Json = nlohmann::json;
using namespace testing_hidraw;

// The outcome of one run. The exit code starts at -1 so that a run that never happened cannot pass
// for a successful one.
struct Diagnosed {
  int exitCode = -1;
  Json report;
  std::string err;
};

// Runs the command line inside this process over the test's tree, using the real hidraw provider
// and capturing both output streams.
Diagnosed Diagnose(const FakeHidrawTree& tree, std::vector<std::string> arguments = {"--json", "diagnose"}) {
  arguments.insert(arguments.begin(), "vexa-update");
  std::vector<const char*> argv;
  // The pointers refer to the strings in the argument list, so they are collected only after the
  // program name has been inserted; an insertion afterwards could move the strings and leave the
  // pointers dangling.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream out, err;
  std::atomic<bool> interrupted{false};
  // Named locals, because the provider's factory captures them by reference and is called while
  // the command runs.
  const std::filesystem::path sysfs = tree.sysfs(), dev = tree.dev();
  CliEnvironment environment{
      out,     err,     interrupted, [&] { return std::unique_ptr<HidDevices>(new HidrawDevices(sysfs, dev)); },
      nullptr, "bench", {}};
  Diagnosed diagnosed;
  diagnosed.exitCode = RunCli(static_cast<int>(argv.size()), argv.data(), environment);
  // With exceptions switched off, output that is not JSON gives a discarded value instead of a
  // throw, so plain text commands can be run through here as well.
  diagnosed.report = Json::parse(out.str(), nullptr, false);
  diagnosed.err = err.str();
  return diagnosed;
}

TEST(DiagnoseHidraw, AReadyRecorderWithItsNode) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({KeyboardHid(0)});
  tree.AddUsbDevice({RecorderHid(3, "VX0042")});
  const Diagnosed diagnosed = Diagnose(tree);
  EXPECT_EQ(diagnosed.exitCode, kExitDone);
  EXPECT_EQ(diagnosed.report["verdict"], "ready");
  // The recorder is entry 1 although its node is number 3: entries follow the list, not the node
  // numbers.
  const Json& recorder = diagnosed.report["interfaces"][1];
  EXPECT_EQ(recorder["path"], tree.Node(3).string()) << "the node's own path";
  EXPECT_EQ(recorder["node"], tree.Node(3).string());
  EXPECT_EQ(recorder["serial"], "VX0042");
  EXPECT_EQ(recorder["recorder"], true);
  EXPECT_EQ(diagnosed.report["interfaces"][0]["recorder"], false);
}

TEST(DiagnoseHidraw, ANodeWithoutIdsIsNoInterfaceAtAll) {
  FakeHidrawTree tree;
  FakeHid noIds = RecorderHid(0, "A1");
  // The tree still has the node, but its description no longer says which device it belongs to.
  // The verdict is therefore "absent" and not "unusable", which is kept for a recorder that is
  // there but cannot be opened.
  noIds.uevent = UeventWithoutHidId("A1");
  tree.AddUsbDevice({noIds});
  const Diagnosed diagnosed = Diagnose(tree);
  EXPECT_EQ(diagnosed.exitCode, kExitNothingFound);
  EXPECT_EQ(diagnosed.report["verdict"], "absent");
  EXPECT_TRUE(diagnosed.report["interfaces"].empty());
}

// A file that cannot be opened reads as an empty string, so the caller's check fails on the
// content and nothing is thrown.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "hidraw3" of a node's path.
std::string NodeName(const Json& node) {
  // A null node gives an empty name. A path without a slash is returned whole, because the failed
  // search plus one wraps around to 0.
  const std::string path = node.is_string() ? node.get<std::string>() : std::string();
  return path.substr(path.rfind('/') + 1);
}

// A user's machine recorded, replayed here without the devices: the same
// list, the same verdict, the same entries for the recorder's interfaces
// (each replayed under a path in the Windows layout that names its node).
TEST(DiagnoseHidraw, ARecordingReplaysWhatTheTreeShowed) {
  FakeHidrawTree tree;
  tree.AddUsbDevice({KeyboardHid(0)});
  tree.AddUsbDevice({RecorderHid(2, "VX0042"), RecorderHid(3, "VX0042")}, 2);
  tree.AddUsbDevice({RecorderHid(4, std::nullopt)});
  const std::filesystem::path recording = tree.dev().parent_path() / "recorded.json";

  const Diagnosed listed = Diagnose(tree, {"--record", recording.string(), "--json", "list"});
  const Diagnosed diagnosed = Diagnose(tree, {"--record", recording.string(), "--json", "diagnose"});
  // Checked before the replay, so a recording without nodes is reported as such and not as a
  // puzzling difference further down.
  ASSERT_NE(ReadFile(recording).find("hidraw3"), std::string::npos) << "the nodes are recorded";

  // The replay gets a tree without devices, so whatever it reports can only come from the
  // recording.
  FakeHidrawTree empty;
  const Diagnosed relisted = Diagnose(empty, {"--simulate=@" + recording.string(), "--json", "list"});
  const Diagnosed rediagnosed = Diagnose(empty, {"--simulate=@" + recording.string(), "--json", "diagnose"});
  EXPECT_EQ(relisted.exitCode, listed.exitCode);
  EXPECT_EQ(relisted.report, listed.report);
  EXPECT_EQ(rediagnosed.exitCode, diagnosed.exitCode);
  EXPECT_EQ(rediagnosed.report["verdict"], diagnosed.report["verdict"]);
  // Three recorder interfaces are laid out, but two of them share one device and serial, so they
  // count as one recorder.
  EXPECT_EQ(rediagnosed.report["recorders"], 2);
  const Json& before = diagnosed.report["interfaces"];
  const Json& after = rediagnosed.report["interfaces"];
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i]["vendor_id"], before[i]["vendor_id"]) << i;
    // Other devices, such as the keyboard, are compared by vendor only; the full comparison is for
    // the recorder's interfaces.
    if (before[i]["recorder"] != true) continue;
    EXPECT_EQ(NodeName(after[i]["node"]), NodeName(before[i]["node"])) << i;
    for (const char* field : {"recorder", "open", "serial", "port", "input_report_length", "output_report_length"}) {
      EXPECT_EQ(after[i][field], before[i][field]) << i << " " << field;
    }
  }
}

// --- as nobody --------------------------------------------------------------------------

bool DropToNobody() {
  // Fallback ids for a system whose user database has no entry for nobody.
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* entry = ::getpwnam("nobody")) uid = entry->pw_uid, gid = entry->pw_gid;
  // The order is essential: once the user id is given up, the process may no longer change its
  // groups. The last test confirms that root is really gone, since the case proves nothing
  // otherwise.
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::geteuid() != 0;
}

// Runs the command in a child that has given up root; what it printed and
// its exit code come back through a pipe.
std::optional<std::string> RunAsNobody(const FakeHidrawTree& tree, const std::vector<std::string>& arguments,
                                       int& exitCode) {
  // Returns nothing if the pipe or the fork fails or the child is killed by a signal; the exit
  // code is set only when the child ended by itself.
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(ends[0]);
    // Leaving with _exit skips destructors and exit handlers, so the child cannot clean up the
    // tree that the parent still uses. Codes 120 and 121 mark failures of this helper, not of the
    // command.
    if (!DropToNobody()) ::_exit(120);
    const Diagnosed diagnosed = Diagnose(tree, arguments);
    // The report is dumped without indentation and so takes exactly one line; the first newline
    // separates it from the error output.
    const std::string text = diagnosed.report.dump() + "\n" + diagnosed.err;
    const bool sent = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? diagnosed.exitCode : 121);
  }
  ::close(ends[1]);
  // The parent has closed its own writing end by now; while that stayed open, the loop below would
  // never see the end of the data. Reading comes before waiting, because a child blocked on a full
  // pipe would never exit.
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    // A signal may interrupt the read without any data being lost, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return std::nullopt;
  exitCode = WEXITSTATUS(status);
  return text;
}

TEST(DiagnoseHidraw, ANodeTheUserMayNotOpenGetsTheUdevRule) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not root: cannot take nobody's ids, and the node would be the caller's own";
  }
  FakeHidrawTree tree;
  tree.AddUsbDevice({RecorderHid(5, "A1")});
  tree.LetOthersRead();
  // Set last, so that this is the mode the child meets: the rest of the tree is readable and only
  // the node itself is closed to it.
  ASSERT_EQ(::chmod(tree.Node(5).c_str(), S_IRUSR | S_IWUSR), 0);

  int exitCode = -1;
  const std::optional<std::string> output = RunAsNobody(tree, {"--json", "diagnose"}, exitCode);
  ASSERT_TRUE(output.has_value());
  // Tells a failure to change ids apart from a wrong result of the command.
  ASSERT_NE(exitCode, 120) << "could not drop to nobody";
  EXPECT_EQ(exitCode, kExitFailed);
  const Json report = Json::parse(output->substr(0, output->find('\n')), nullptr, false);
  EXPECT_EQ(report["verdict"], "unusable");
  // The refusal has to arrive with its system error intact, since that is what separates a missing
  // permission from a missing recorder.
  EXPECT_EQ(report["interfaces"][0]["open"],
            Json::parse(R"({"code":13,"name":"EACCES","text":"Permission denied","message":"permission denied"})"));
  EXPECT_EQ(report["interfaces"][0]["node"], tree.Node(5).string());
  EXPECT_NE(report["hint"].get<std::string>().find("70-vexa-recorder.rules"), std::string::npos) << report["hint"];

  // list says the same once, instead of a bare "not found".
  const std::optional<std::string> listed = RunAsNobody(tree, {"list"}, exitCode);
  ASSERT_TRUE(listed.has_value());
  // The exit codes differ for the same node: diagnose found a recorder it cannot use, while list
  // has none to show.
  EXPECT_EQ(exitCode, kExitNothingFound);
  // Without --json the report line is only a placeholder for unparsable text, so the match has to
  // come from the error output.
  EXPECT_NE(listed->find("70-vexa-recorder.rules"), std::string::npos) << *listed;
}

}  // namespace
}  // namespace vexa::cli
