// The hot-plug benchmark, run in the kernel tests' guest by
// `scripts/kernel-test.sh --benchmark` (not a test: it measures and prints,
// and asserts nothing about speed). See docs/benchmark.md.
//
//   plug to programmed: a recorder's gadget is bound while `program --each`
//     waits, with announcements and with --poll; from the bind to the
//     kernel's hidraw node (seen by inotify on /dev), and from the bind to
//     the attempt's JSON line (written once the record was written).
//   idle: searches in 59 s of `program` with nothing plugged in (each prints
//     its search line), announced and polling, and announced with another
//     maker's device (a keyboard) plugged in once.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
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
};

// Watches /dev for a hidraw node being created.
class NodeWatch {
 public:
  NodeWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { inotify_add_watch(fd_, "/dev", IN_CREATE); }
  ~NodeWatch() { ::close(fd_); }
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;
  bool HidrawCreated() {
    alignas(inotify_event) char buffer[4096];
    bool created = false;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return created;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).rfind("hidraw", 0) == 0) created = true;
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
  std::vector<std::string> arguments = {VEXA_UPDATE_PROGRAM,   "--json", "program", "--each", "--count",
                                        std::to_string(kPlugs)};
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
      if (plug.toNode < 0 && nodes.HidrawCreated()) plug.toNode = since;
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
  return plugs;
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
  std::vector<double> node, programmed, nodeToProgrammed;
  int missed = 0;
  for (const Plug& plug : plugs) {
    if (plug.toProgrammed < 0) {
      ++missed;
      continue;
    }
    programmed.push_back(plug.toProgrammed);
    if (plug.toNode >= 0) {
      node.push_back(plug.toNode);
      nodeToProgrammed.push_back(plug.toProgrammed - plug.toNode);
    }
  }
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const auto worst = [](const std::vector<double>& v) {
    return v.empty() ? -1.0 : *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "%-10s plugs %zu (missed %d): bind->node median %.0f worst %.0f ms; bind->programmed median %.0f worst "
      "%.0f ms; node->programmed median %.0f worst %.0f ms\n",
      mode, programmed.size(), missed, median(node), worst(node), median(programmed), worst(programmed),
      median(nodeToProgrammed), worst(nodeToProgrammed));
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
  std::printf("idle searches in 59 s: announced %zu, polling %zu\n", IdleSearches(false, false),
              IdleSearches(true, false));
  std::fflush(stdout);
  std::printf("idle searches in 59 s, announced, a keyboard plugged in at 20 s: %zu\n", IdleSearches(false, true));
  std::printf("benchmark done\n");
  return 0;
}
