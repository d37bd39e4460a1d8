// The udev rule the Debian package installs: it must name the recorder by the
// ids the code looks for, so the two cannot drift apart, and let the user at
// the machine in through the seat's uaccess tag, never by opening the node to
// every user.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "device/Recorder.h"

namespace vexa {
namespace {

// One KEY OP "VALUE" of a rule, e.g. ATTRS{idVendor} == 11b7.
struct Assignment {
  std::string key;
  std::string op;
  std::string value;
};
using Rule = std::vector<Assignment>;

constexpr std::string_view kOperators[] = {"==", "!=", "+=", "-=", ":=", "="};

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

std::optional<Assignment> TakeAssignment(std::string_view& text) {
  Assignment assignment;
  std::size_t keyEnd = 0;
  while (keyEnd < text.size() && (std::isalnum(static_cast<unsigned char>(text[keyEnd])) || text[keyEnd] == '_')) {
    ++keyEnd;
  }
  if (keyEnd == 0) return std::nullopt;
  if (keyEnd < text.size() && text[keyEnd] == '{') {
    const auto close = text.find('}', keyEnd);
    if (close == std::string_view::npos) return std::nullopt;
    keyEnd = close + 1;
  }
  assignment.key = std::string(text.substr(0, keyEnd));
  text.remove_prefix(keyEnd);
  SkipBlanks(text);
  for (const std::string_view op : kOperators) {
    if (text.substr(0, op.size()) == op) {
      assignment.op = std::string(op);
      break;
    }
  }
  if (assignment.op.empty()) return std::nullopt;
  text.remove_prefix(assignment.op.size());
  SkipBlanks(text);
  if (text.empty() || text.front() != '"') return std::nullopt;
  const auto close = text.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  assignment.value = std::string(text.substr(1, close - 1));
  text.remove_prefix(close + 1);
  return assignment;
}

// A rule line: assignments separated by commas; nothing when anything else is in it.
std::optional<Rule> ParseRule(std::string_view line) {
  Rule rule;
  for (;;) {
    SkipBlanks(line);
    auto assignment = TakeAssignment(line);
    if (!assignment) return std::nullopt;
    rule.push_back(std::move(*assignment));
    SkipBlanks(line);
    if (line.empty()) return rule;
    if (line.front() != ',') return std::nullopt;
    line.remove_prefix(1);
  }
}

struct RuleFile {
  std::vector<Rule> rules;
  std::vector<std::string> unreadable;  // lines that are no rule
};

// Blank lines and comments skipped; a backslash at the end continues a line.
RuleFile ReadRuleFile(const char* file) {
  std::ifstream in(file);
  RuleFile read;
  std::string line;
  std::string pending;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    line = pending + line;
    pending.clear();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (auto rule = ParseRule(line)) {
      read.rules.push_back(std::move(*rule));
    } else {
      read.unreadable.push_back(line);
    }
  }
  return read;
}

// The values the rule gives `key` with `op`.
std::vector<std::string> ValuesOf(const Rule& rule, std::string_view key, std::string_view op) {
  std::vector<std::string> values;
  for (const Assignment& assignment : rule) {
    if (assignment.key == key && assignment.op == op) values.push_back(assignment.value);
  }
  return values;
}

// sysfs writes USB ids as four lower-case hex digits, and udev compares text.
std::string SysfsId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

using Values = std::vector<std::string>;

class UdevRule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::ifstream(VEXA_UDEV_RULE_FILE).good()) << VEXA_UDEV_RULE_FILE;
    ASSERT_FALSE(file.rules.empty()) << "no rule in " << VEXA_UDEV_RULE_FILE;
  }

  const RuleFile file = ReadRuleFile(VEXA_UDEV_RULE_FILE);
};

TEST_F(UdevRule, EveryLineIsARule) { EXPECT_EQ(file.unreadable, Values{}); }

// Every rule is for the recorder's hidraw nodes, named by the ids the code
// looks for, and tags them for the user at the seat.
TEST_F(UdevRule, TagsTheRecordersHidrawNodesForTheSeatUser) {
  for (const Rule& rule : file.rules) {
    EXPECT_EQ(ValuesOf(rule, "SUBSYSTEM", "=="), Values{"hidraw"});
    EXPECT_EQ(ValuesOf(rule, "ATTRS{idVendor}", "=="), Values{SysfsId(RecorderVendorId)});
    EXPECT_EQ(ValuesOf(rule, "ATTRS{idProduct}", "=="), Values{SysfsId(RecorderProductId)});
    EXPECT_EQ(ValuesOf(rule, "TAG", "+="), Values{"uaccess"});
  }
}

// uaccess gives the node to the user at the machine; a mode for everyone
// would give it to every local account and service as well.
TEST_F(UdevRule, OpensTheNodeToNoOtherUser) {
  for (const Rule& rule : file.rules) {
    for (const Assignment& assignment : rule) {
      if (assignment.key != "MODE") continue;
      char* end = nullptr;
      const unsigned long mode = std::strtoul(assignment.value.c_str(), &end, 8);
      EXPECT_TRUE(!assignment.value.empty() && *end == '\0') << "MODE=\"" << assignment.value << "\" is no mode";
      EXPECT_EQ(mode & 07, 0u) << "MODE=\"" << assignment.value << "\" lets every user in";
    }
  }
}

}  // namespace
}  // namespace vexa
