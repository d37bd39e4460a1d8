// Access to the recorder's node: as the kernel makes it (root only), and as
// the package's udev rule, applied by a real udevd, leaves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/kernel/Gadget.h"
#include "tests/kernel/KernelSupport.h"

namespace vexa::kernel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kRunRules = "/run/udev/rules.d";

std::string PackagedRule() { return ReadText(VEXA_SOURCE_DIR "/packaging/udev/70-vexa-recorder.rules"); }

// Debian's udevd with its own rules and one of ours in /run/udev/rules.d,
// for as long as a case needs it. It starts with the rule in place, then
// replays the hidraw nodes' add events and waits until it has handled them.
class Udevd {
 public:
  explicit Udevd(const std::string& rule) : daemon_(StartWithRule(rule)) {
    if (!WaitUntil([] { return fs::exists("/run/udev/control"); }, 30s)) {
      throw std::runtime_error("udevd did not start: " + ReadText("/tmp/udevd.log.err"));
    }
    Udevadm({"trigger", "--action=add", "--subsystem-match=hidraw"});
    Udevadm({"settle", "--timeout=30"});
  }

  ~Udevd() {
    daemon_.reset();
    std::error_code ignored;
    fs::remove_all(kRunRules, ignored);
    fs::remove("/run/udev/control", ignored);
  }

  static Finished Udevadm(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/udevadm");
    return RunProgram(arguments);
  }

 private:
  static std::unique_ptr<Background> StartWithRule(const std::string& rule) {
    fs::create_directories(kRunRules);
    WriteText(kRunRules / "70-vexa-recorder.rules", rule);
    return std::make_unique<Background>(std::vector<std::string>{"/lib/systemd/systemd-udevd"}, "/tmp/udevd.log",
                                        RunOptions{.hangGuard = std::chrono::hours(1)});
  }

  std::unique_ptr<Background> daemon_;
};

std::string TagsOf(const std::string& node) {
  const Finished info = Udevd::Udevadm({"info", "--query=property", "--name=" + node});
  std::smatch match;
  const std::regex tags("(^|\n)TAGS=([^\n]*)");
  return std::regex_search(info.out, match, tags) ? match[2].str() : std::string();
}

struct stat StatusOf(const std::string& node) {
  struct stat status {};
  ::stat(node.c_str(), &status);
  return status;
}

TEST(Access, TheKernelsNodeRefusesAUserWhoIsToldAboutTheRule) {
  Gadget recorder({.name = "locked", .serial = "VXLOCK"});
  recorder.Bind(0);
  const std::string node = recorder.HostNodes().at(0);
  EXPECT_EQ(StatusOf(node).st_mode & 07777, 0600u);
  EXPECT_EQ(StatusOf(node).st_uid, 0u);

  const Finished diagnose = Vexa({"--json", "diagnose"}, {.asNobody = true});
  EXPECT_EQ(diagnose.exitCode, 1) << diagnose.out << diagnose.err;
  const auto diagnosis = JsonOf(diagnose);
  EXPECT_EQ(diagnosis["verdict"], "unusable");
  EXPECT_THAT(diagnosis["hint"].dump(), HasSubstr("udev"));

  const Finished list = Vexa({"list"}, {.asNobody = true});
  EXPECT_EQ(list.exitCode, 2);
  EXPECT_THAT(list.err, HasSubstr("udev"));
}

TEST(Access, ThePackagedRuleTagsTheRecordersNodesAndNoOther) {
  Gadget recorder({.name = "tagged", .serial = "VXTAG", .interfaces = {Interface::KernelHid, Interface::KernelHid}});
  Gadget keyboard({.name = "kbd", .serial = "KBD", .vendorId = 0x1d6b, .productId = 0x0104, .keyboard = true});
  Gadget sameVendor({.name = "sibling", .serial = "SIB", .productId = 0x2012});
  recorder.Bind(0);
  keyboard.Bind(1);
  sameVendor.Bind(2);
  Udevd udevd(PackagedRule());

  const auto recorderNodes = recorder.HostNodes();
  ASSERT_EQ(recorderNodes.size(), 2u);
  for (const auto& node : recorderNodes) EXPECT_THAT(TagsOf(node), HasSubstr(":uaccess:")) << node;
  EXPECT_THAT(TagsOf(keyboard.HostNodes().at(0)), Not(HasSubstr("uaccess")));
  EXPECT_THAT(TagsOf(sameVendor.HostNodes().at(0)), Not(HasSubstr("uaccess")));
}

// The packaged rule with GROUP and MODE in place of the seat's tag: what a
// bench without a seat (an SSH session, a service) installs.
std::string GroupRule() {
  std::string rule = PackagedRule();
  const auto tag = rule.find("TAG+=\"uaccess\"");
  if (tag == std::string::npos) throw std::runtime_error("the packaged rule has no uaccess tag: " + rule);
  rule.replace(tag, std::string("TAG+=\"uaccess\"").size(), "GROUP=\"nogroup\", MODE=\"0660\"");
  return rule;
}

// A bench without a seat (an SSH session, a service) needs GROUP and MODE in
// place of the seat's tag: the packaged rule's match with them lets the user
// program.
TEST(Access, AGroupAndModeVariantOfTheRuleLetsTheUserProgram) {
  Gadget recorder({.name = "bench", .serial = "VXGRP"});
  Gadget sameVendor({.name = "sibling", .serial = "SIB", .productId = 0x2012});
  recorder.Bind(0);
  sameVendor.Bind(1);
  const std::string node = recorder.HostNodes().at(0);
  Udevd udevd(GroupRule());

  EXPECT_EQ(StatusOf(node).st_mode & 07777, 0660u);
  EXPECT_EQ(StatusOf(node).st_gid, ::getgrnam("nogroup")->gr_gid);
  EXPECT_EQ(StatusOf(sameVendor.HostNodes().at(0)).st_mode & 07777, 0600u) << "another device was opened up";

  const Finished program = Vexa({"program", "--wait", "5", "--serial", "VXGRP"}, {.asNobody = true});
  EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()});
}

// A bench run as the user, with udevd opening each of a recorder's nodes on
// its own as the recorder arrives: bound while the bench waits, a recorder of
// two interfaces is programmed once, whichever node the rule reached first.
TEST(Access, ABenchAsTheUserProgramsARecorderOfTwoInterfacesOnceAsUdevOpensItsNodes) {
  Udevd udevd(GroupRule());
  const std::string output = "/tmp/udev-bench.out";
  Background bench({VEXA_UPDATE_PROGRAM, "program", "--each", "--count", "1"}, output, {.asNobody = true});
  ASSERT_TRUE(WaitUntil([&] { return ReadText(output).find("not found.") != std::string::npos; }, 30s))
      << ReadText(output) << ReadText(output + ".err");
  Gadget recorder(
      {.name = "udevbench", .serial = "VXUDEV", .interfaces = {Interface::KernelHid, Interface::KernelHid}});
  recorder.BindNoWait(0);
  const Finished finished = bench.Wait();
  EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
  EXPECT_EQ(recorder.ReceivedReports(), std::vector<std::string>{ExpectedFrame()}) << "once, through one interface";
  EXPECT_EQ(finished.out.find("successful"), finished.out.rfind("successful")) << finished.out;
}

}  // namespace
}  // namespace vexa::kernel
