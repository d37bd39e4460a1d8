// The hot-plug benchmark, run in the kernel tests' guest by
// `scripts/kernel-test.sh --benchmark` (not a test: it measures and prints,
// and asserts nothing about speed). See docs/benchmark.md.
//
//   plug to programmed: a recorder's gadget is bound while `program --each`
//     waits, with announcements and with --poll; from the bind to the
//     kernel's hidraw node (seen by inotify on /dev), and from the bind to
//     the attempt's JSON line (written once the record was written).
//     From the attempt's --log record (its "ms"): the attempt's own search,
//     connect and write, and what is left of bind->programmed without them:
//     the time the bench spends noticing the recorder, from the bind and
//     from the node.
//   four at once: three good recorders and one that never takes the report
//     bound together while `program --each` waits; from the binds, and from
//     the moment every bound recorder's hidraw node exists, to each good
//     one's --log record, against one good recorder bound alone.
//   idle: searches in 59 s of `program` with nothing plugged in (each prints
//     its search line), announced and polling, and announced with another
//     maker's device (a keyboard) plugged in once.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel/Gadget.h"
#include "tests/kernel/Processes.h"

namespace vexa::kernel {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr int kPlugs = 12;

struct Plug {
  double toNode = -1;        // ms from the bind to /dev/hidrawN
  double toProgrammed = -1;  // ms from the bind to the attempt's line
  double ownStages = -1;     // the attempt's search, connect and write, from its log record
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A whole number after "key": in a log record; -1 without one.
double NumberAfter(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 3);
}

// The lines of a --log file.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadText(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A record's "time" (UTC, milliseconds) on the system clock; none without one.
std::optional<std::chrono::system_clock::time_point> TimeOf(const std::string& line) {
  const std::size_t at = line.find("\"time\":\"");
  std::tm fields{};
  int ms = 0;
  if (at == std::string::npos ||
      std::sscanf(line.c_str() + at + 8, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &fields.tm_year, &fields.tm_mon,
                  &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&fields)) + std::chrono::milliseconds(ms);
}

// Watches /dev for a hidraw node being created.
class NodeWatch {
 public:
  NodeWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { inotify_add_watch(fd_, "/dev", IN_CREATE); }
  ~NodeWatch() { ::close(fd_); }
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;
  // How many hidraw nodes were created since the last look.
  std::size_t HidrawsCreated() {
    alignas(inotify_event) char buffer[4096];
    std::size_t created = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return created;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).rfind("hidraw", 0) == 0) ++created;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// kPlugs recorders bound one after another while one program --each waits.
std::vector<Plug> PlugRecorders(bool poll) {
  const std::string output = poll ? "/tmp/bench-poll.out" : "/tmp/bench-announced.out";
  const std::string log = output + ".log";
  std::filesystem::remove(log);
  std::vector<std::string> arguments = {VEXA_UPDATE_PROGRAM,    "--json", "program", "--each", "--count",
                                        std::to_string(kPlugs), "--log",  log};
  if (poll) arguments.push_back("--poll");
  Background each(arguments, output);
  WaitUntil([&] { return ReadText(output + ".err").find("Searching for VEXA") != std::string::npos; }, 30s);
  std::this_thread::sleep_for(1s);
  std::vector<Plug> plugs;
  for (int i = 0; i < kPlugs; ++i) {
    // Spread over a polling interval, so that polling is met at every phase.
    std::this_thread::sleep_for(std::chrono::milliseconds((i * 379) % 1000));
    const std::string serial = std::string(poll ? "VXQ" : "VXA") + (i < 10 ? "0" : "") + std::to_string(i);
    Gadget recorder({.name = "bench" + std::to_string(i), .serial = serial});
    NodeWatch nodes;
    Plug plug;
    const auto bound = Clock::now();
    recorder.BindNoWait(0);
    const std::string line = "\"serial\":\"" + serial + "\"";
    while (Clock::now() - bound < 30s) {
      const double since = Ms(Clock::now() - bound).count();
      if (plug.toNode < 0 && nodes.HidrawsCreated() > 0) plug.toNode = since;
      if (ReadText(output).find(line) != std::string::npos) {
        plug.toProgrammed = since;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    plugs.push_back(plug);
    recorder.Unbind();
  }
  each.Wait();
  // The attempts' own stages, from their records, in the order plugged.
  const std::vector<std::string> records = LogLines(log);
  for (std::size_t i = 0; i < plugs.size() && i < records.size(); ++i) {
    const double search = NumberAfter(records[i], "search"), connect = NumberAfter(records[i], "connect"),
                 write = NumberAfter(records[i], "write");
    if (search >= 0 && connect >= 0 && write >= 0) plugs[i].ownStages = search + connect + write;
  }
  return plugs;
}

// Each good recorder's --log record, in ms from the binds and from the
// moment the kernel had made every bound recorder's hidraw node (the part
// of the wait that is the bench's, not the USB enumeration's).
struct Recorded {
  std::vector<double> fromBind, fromNodes;
};

// Binds recorders while `program --each` waits: three good ones with one
// that never takes the report (withStuck), or one good one alone.
Recorded BindToRecorded(bool withStuck, int round) {
  const std::string output = "/tmp/bench-atonce.out";
  const std::string log = output + ".log";
  std::filesystem::remove(log);
  const int good = withStuck ? 3 : 1;
  Background each(
      {VEXA_UPDATE_PROGRAM, "program", "--each", "--count", std::to_string(good + (withStuck ? 1 : 0)), "--log", log},
      output);
  WaitUntil([&] { return ReadText(output).find("not found.") != std::string::npos; }, 30s);
  std::vector<std::unique_ptr<Gadget>> recorders;
  const std::string tag = std::to_string(round);
  if (withStuck) {
    recorders.push_back(std::make_unique<Gadget>(
        GadgetPlan{.name = "stuck" + tag, .serial = "VXS" + tag, .interfaces = {Interface::FfsNeverTakes}}));
  }
  for (int i = 0; i < good; ++i) {
    recorders.push_back(std::make_unique<Gadget>(
        GadgetPlan{.name = "good" + tag + std::to_string(i), .serial = "VXG" + tag + std::to_string(i)}));
  }
  NodeWatch nodes;
  const auto bound = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < recorders.size(); ++i) recorders[i]->BindNoWait(static_cast<int>(i));
  std::optional<std::chrono::system_clock::time_point> allNodes;
  std::size_t made = 0;
  while (std::chrono::system_clock::now() - bound < 30s) {
    made += nodes.HidrawsCreated();
    if (made >= recorders.size()) {
      allNodes = std::chrono::system_clock::now();
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  each.Wait();
  Recorded recorded;
  for (const std::string& record : LogLines(log)) {
    const auto at = TimeOf(record);
    if (!at || record.find("\"result\":\"programmed\"") == std::string::npos) continue;
    recorded.fromBind.push_back(Ms(*at - bound).count());
    if (allNodes) recorded.fromNodes.push_back(Ms(*at - *allNodes).count());
  }
  return recorded;
}

void PrintAtOnce() {
  Recorded alone, beside;
  const auto add = [](Recorded& to, const Recorded& from) {
    to.fromBind.insert(to.fromBind.end(), from.fromBind.begin(), from.fromBind.end());
    to.fromNodes.insert(to.fromNodes.end(), from.fromNodes.begin(), from.fromNodes.end());
  };
  for (int round = 0; round < 5; ++round) {
    add(alone, BindToRecorded(false, round));
    add(beside, BindToRecorded(true, round));
  }
  const auto print = [](const char* from, const std::vector<double>& beside, const std::vector<double>& alone) {
    const double besideMedian = Median(beside), aloneMedian = Median(alone);
    std::printf(
        "four at once: %s->recorded of the three good ones median %.0f ms (%zu recorded), one good one alone "
        "median %.0f ms (%zu recorded): %.2f times\n",
        from, besideMedian, beside.size(), aloneMedian, alone.size(),
        aloneMedian > 0 ? besideMedian / aloneMedian : -1.0);
  };
  print("bind", beside.fromBind, alone.fromBind);
  print("all nodes made", beside.fromNodes, alone.fromNodes);
  std::fflush(stdout);
}

// Binds `count` good recorders at once while `program --each` waits: from
// the moment the kernel has made the last of their hidraw nodes to the last
// one's --log record; -1 when a node or a record did not come. The kernel's
// hid function serves four recorders; the others are ours over FunctionFS.
// Needs `count` dummy_hcd ports (the benchmark's guest loads sixteen).
double LastNodeToLastRecord(int count, int round) {
  // Kept in the results folder, where the host can read them after the run.
  const char* results = std::getenv("VEXA_KERNEL_RESULTS");
  const std::string output = std::string(results != nullptr ? results : "/tmp") + "/bench-many-" +
                             std::to_string(count) + "-" + std::to_string(round) + ".out";
  const std::string log = output + ".log";
  std::filesystem::remove(log);
  Background each({VEXA_UPDATE_PROGRAM, "program", "--each", "--count", std::to_string(count), "--log", log}, output,
                  {.hangGuard = std::chrono::seconds(120)});
  WaitUntil([&] { return ReadText(output).find("not found.") != std::string::npos; }, 30s);
  std::vector<std::unique_ptr<Gadget>> recorders;
  for (int i = 0; i < count; ++i) {
    const std::string tag = std::to_string(round) + "x" + std::to_string(i);
    recorders.push_back(std::make_unique<Gadget>(GadgetPlan{
        .name = "many" + tag,
        .serial = "VXM" + tag,
        .interfaces = {i < 4 ? Interface::KernelHid : Interface::FfsRecorder}}));
  }
  NodeWatch nodes;
  const auto bound = std::chrono::system_clock::now();
  for (int i = 0; i < count; ++i) recorders[static_cast<std::size_t>(i)]->BindNoWait(i);
  std::optional<std::chrono::system_clock::time_point> lastNode;
  std::size_t made = 0;
  while (std::chrono::system_clock::now() - bound < 60s) {
    made += nodes.HidrawsCreated();
    if (made >= static_cast<std::size_t>(count)) {
      lastNode = std::chrono::system_clock::now();
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  each.Wait();
  // A recorder is programmed at its "programmed" record, or at its
  // "programmed-late" one when the write went out after its verdict.
  std::optional<std::chrono::system_clock::time_point> lastRecord;
  std::size_t programmed = 0, late = 0;
  for (const std::string& record : LogLines(log)) {
    const auto at = TimeOf(record);
    const bool onTime = record.find("\"result\":\"programmed\"") != std::string::npos;
    const bool afterAll = record.find("\"result\":\"programmed-late\"") != std::string::npos;
    if (!at || (!onTime && !afterAll)) continue;
    ++programmed;
    late += afterAll;
    if (!lastRecord || *at > *lastRecord) lastRecord = at;
  }
  std::printf("  %d at once, round %d: %zu nodes, %zu programmed (%zu after their verdict)\n", count, round, made,
              programmed, late);
  if (!lastNode || !lastRecord || programmed != static_cast<std::size_t>(count)) return -1;
  return Ms(*lastRecord - *lastNode).count();
}

void PrintSixteenAtOnce() {
  std::vector<double> sixteen, alone;
  for (int round = 0; round < 3; ++round) {
    if (const double ms = LastNodeToLastRecord(16, round); ms >= 0) sixteen.push_back(ms);
    if (const double ms = LastNodeToLastRecord(1, round); ms >= 0) alone.push_back(ms);
  }
  for (const double ms : sixteen) std::printf("  sixteen at once: the last node to the last record %.0f ms\n", ms);
  for (const double ms : alone) std::printf("  one alone: its node to its record %.0f ms\n", ms);
  const double many = Median(sixteen), one = Median(alone);
  std::printf(
      "sixteen at once: the last node to the last record median %.0f ms (%zu rounds); one alone, its node to its "
      "record median %.0f ms (%zu rounds): %.2f times (target: at most 2)\n",
      many, sixteen.size(), one, alone.size(), one > 0 ? many / one : -1.0);
  std::fflush(stdout);
}

// Searches made by `program --wait 59` with nothing of ours plugged in.
std::size_t IdleSearches(bool poll, bool anotherMakersDevice) {
  const std::string output = "/tmp/bench-idle.out";
  std::vector<std::string> arguments = {VEXA_UPDATE_PROGRAM, "program", "--wait", "59"};
  if (poll) arguments.push_back("--poll");
  Background program(arguments, output);
  std::optional<Gadget> keyboard;
  if (anotherMakersDevice) {
    std::this_thread::sleep_for(20s);
    keyboard.emplace(
        GadgetPlan{.name = "kbd", .serial = "KBD1", .vendorId = 0x1d6b, .productId = 0x0104, .keyboard = true});
    keyboard->Bind(1);
  }
  const Finished finished = program.Wait();
  return Count(finished.out + finished.err, "Searching for VEXA");
}

void PrintPlugs(const char* mode, std::vector<Plug> plugs) {
  std::vector<double> node, programmed, nodeToProgrammed, noticing, noticingFromNode, stages;
  int missed = 0;
  for (const Plug& plug : plugs) {
    if (plug.toProgrammed < 0) {
      ++missed;
      continue;
    }
    programmed.push_back(plug.toProgrammed);
    if (plug.ownStages >= 0) {
      stages.push_back(plug.ownStages);
      noticing.push_back(plug.toProgrammed - plug.ownStages);
    }
    if (plug.toNode >= 0) {
      node.push_back(plug.toNode);
      nodeToProgrammed.push_back(plug.toProgrammed - plug.toNode);
      if (plug.ownStages >= 0) noticingFromNode.push_back(plug.toProgrammed - plug.toNode - plug.ownStages);
    }
  }
  const auto median = Median;
  const auto worst = [](const std::vector<double>& v) {
    return v.empty() ? -1.0 : *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "%-10s plugs %zu (missed %d): bind->node median %.0f worst %.0f ms; bind->programmed median %.0f worst "
      "%.0f ms; node->programmed median %.0f worst %.0f ms\n",
      mode, programmed.size(), missed, median(node), worst(node), median(programmed), worst(programmed),
      median(nodeToProgrammed), worst(nodeToProgrammed));
  std::printf(
      "%-10s the attempt's own search+connect+write median %.0f ms; bind->programmed without them "
      "(noticing) median %.0f worst %.0f ms; node->programmed without them (noticing once the kernel has made "
      "the node) median %.0f worst %.0f ms\n",
      mode, median(stages), median(noticing), worst(noticing), median(noticingFromNode), worst(noticingFromNode));
  for (const Plug& plug : plugs)
    std::printf("  %s bind->node %.0f bind->programmed %.0f\n", mode, plug.toNode, plug.toProgrammed);
  std::fflush(stdout);
}

}  // namespace
}  // namespace vexa::kernel

int main() {
  using namespace vexa::kernel;
  PrintPlugs("announced", PlugRecorders(false));
  PrintPlugs("polling", PlugRecorders(true));
  PrintAtOnce();
  PrintSixteenAtOnce();
  std::printf("idle searches in 59 s: announced %zu, polling %zu\n", IdleSearches(false, false),
              IdleSearches(true, false));
  std::fflush(stdout);
  std::printf("idle searches in 59 s, announced, a keyboard plugged in at 20 s: %zu\n", IdleSearches(false, true));
  std::printf("benchmark done\n");
  return 0;
}
