// How long one search takes: the command line's inventory, which enumerates
// the HID interfaces once, against the dialog's scan, which enumerates them
// afresh for every member index from 0 to 127. Each machine holds one
// recorder among 1 to 127 interfaces of another device, on the simulated bus
// (what the seam itself costs), and for the inventory on hidraw trees laid
// out on disk too (what reading sysfs costs, which is what a real search
// pays on Linux; the dialog's scan runs on Windows only).
//
// And how long a replay of a recorded device set takes, up to the largest
// the reader accepts (65536 interfaces): reading the document, the simulated
// bus over it and one inventory, as --simulate=@FILE does.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/SeamInventory.h"
#include "device/dialog/DeviceScan.h"
#include "device/RecorderInventory.h"
#include "device/linux/HidrawDevices.h"
#include "device/sim/DeviceRecording.h"
#include "device/sim/SimHidBus.h"
#include "tests/support/FakeHidrawTree.h"
#include "tests/support/SimRecorders.h"

namespace vexa {
namespace {

constexpr int kOtherInterfaces[] = {1, 8, 32, 127};
const std::u16string kSerial = u"BENCH001";

enum class Search { Inventory, Scan };

// One search; true when it found the one recorder there is. A search that
// misses it would be timing something else.
bool FindsTheRecorder(Search search, HidPlatform& hid) {
  if (search == Search::Inventory) {
    const Inventory inventory = vexa::testing::TakeSeamInventory(hid);
    return inventory.recorders.size() == 1 && inventory.recorders.front().serial == kSerial;
  }
  DeviceSerialTable table;
  return ScanRecorders(hid, table) == 1;
}

void ReportPerInterface(benchmark::State& state, int interfaces) {
  state.counters["interfaces"] = interfaces;
  // Seconds per interface and search: flat across sizes when a search is linear.
  state.counters["per_interface"] =
      benchmark::Counter(interfaces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Platform>
void TimeSearches(benchmark::State& state, Search search, Platform&& platformForNextSearch) {
  for (auto _ : state) {
    if (!FindsTheRecorder(search, platformForNextSearch())) {
      state.SkipWithError("the search did not find the recorder");
      break;
    }
  }
}

// --- the simulated bus --------------------------------------------------------

std::vector<sim::SimInterface> SimMachine(int others) {
  std::vector<sim::SimInterface> interfaces(static_cast<std::size_t>(others), testing_sim::Keyboard());
  interfaces.push_back(testing_sim::Recorder(kSerial));
  return interfaces;
}

// The bus records every call it serves; a fresh one every few hundred
// searches keeps that record from growing through the whole run. Building
// it is not timed.
class SimBusSupply {
 public:
  explicit SimBusSupply(benchmark::State& state, int others) : state_(state), others_(others) { Renew(); }

  HidPlatform& Next() {
    if (++searches_ > kSearchesPerBus) {
      state_.PauseTiming();
      Renew();
      state_.ResumeTiming();
    }
    return *bus_;
  }

 private:
  static constexpr int kSearchesPerBus = 256;

  void Renew() {
    bus_ = std::make_unique<sim::SimHidBus>(SimMachine(others_));
    searches_ = 1;
  }

  benchmark::State& state_;
  const int others_;
  std::unique_ptr<sim::SimHidBus> bus_;
  int searches_ = 0;
};

void SimSearch(benchmark::State& state, Search search) {
  const int others = static_cast<int>(state.range(0));
  SimBusSupply buses(state, others);
  TimeSearches(state, search, [&]() -> HidPlatform& { return buses.Next(); });
  ReportPerInterface(state, others + 1);
}

// --- hidraw over a tree on disk -------------------------------------------------

// hidraw0 .. hidraw(others-1) are keyboards, each a USB device of its own;
// the recorder comes last, as the one plugged in last.
void LayOutMachine(testing_hidraw::FakeHidrawTree& tree, int others) {
  for (int i = 0; i < others; ++i) tree.AddUsbDevice({testing_hidraw::KeyboardHid(static_cast<unsigned>(i))});
  tree.AddUsbDevice({testing_hidraw::RecorderHid(static_cast<unsigned>(others), "BENCH001")});
}

void HidrawSearch(benchmark::State& state, Search) {
  const int others = static_cast<int>(state.range(0));
  testing_hidraw::FakeHidrawTree tree;
  LayOutMachine(tree, others);
  HidrawDevices devices(tree.sysfs(), tree.dev());
  for (auto _ : state) {
    const Inventory inventory = TakeInventory(devices);
    if (inventory.recorders.size() != 1 || inventory.recorders.front().serial != kSerial) {
      state.SkipWithError("the search did not find the recorder");
      break;
    }
  }
  ReportPerInterface(state, others + 1);
}

// --- replaying a recorded device set ---------------------------------------------

constexpr int kRecordedInterfaces[] = {2048, 8192, 32768, 65536};

// A recording of `count` recorder interfaces, written as a search writes one:
// each its own serial number ("distinct"), or all one serial number on two
// interfaces each ("one-serial", a serial number of one character so that
// 65536 interfaces fit within the reader's 16 MiB), the case where the recorders with one serial
// number are told apart by their markers.
std::string RecordingOf(int count, bool oneSerial) {
  std::vector<sim::SimInterface> interfaces;
  interfaces.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string digits = std::to_string(i);
    interfaces.push_back(oneSerial ? testing_sim::Recorder(u"B", i % 2)
                                   : testing_sim::Recorder(u"R" + std::u16string(digits.begin(), digits.end())));
  }
  sim::SimHidBus bus(std::move(interfaces));
  return sim::WriteRecording(vexa::testing::TakeSeamInventory(bus), {});
}

void Replay(benchmark::State& state, bool oneSerial) {
  const int count = static_cast<int>(state.range(0));
  const std::string document = RecordingOf(count, oneSerial);
  const std::size_t expected = oneSerial ? static_cast<std::size_t>(count / 2) : static_cast<std::size_t>(count);
  for (auto _ : state) {
    const sim::SimSetParse parsed = sim::ParseRecording(document, "bench.json");
    if (!parsed.ok) {
      state.SkipWithError(parsed.error.c_str());
      break;
    }
    sim::SimHidBus bus(parsed.interfaces);
    const Inventory inventory = vexa::testing::TakeSeamInventory(bus);
    if (inventory.recorders.size() != expected) {
      state.SkipWithError("the replay did not list every recorder");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(document.size());
  ReportPerInterface(state, count);
}

void RegisterReplays() {
  for (const bool oneSerial : {false, true}) {
    const std::string name = std::string("replay/") + (oneSerial ? "one-serial" : "distinct");
    auto* registered = benchmark::RegisterBenchmark(name.c_str(), Replay, oneSerial);
    for (const int count : kRecordedInterfaces) registered->Arg(count);
    registered->ArgName("interfaces")->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

struct Provider {
  const char* name;
  void (*run)(benchmark::State&, Search);
  bool scans;  // the dialog's scan runs there too
};

constexpr Provider kProviders[] = {{"sim", SimSearch, true}, {"hidraw", HidrawSearch, false}};

void RegisterSearches() {
  for (const Provider& provider : kProviders) {
    for (const Search search : {Search::Inventory, Search::Scan}) {
      if (search == Search::Scan && !provider.scans) continue;
      const std::string name = std::string(provider.name) + (search == Search::Inventory ? "/inventory" : "/scan");
      auto* registered = benchmark::RegisterBenchmark(name.c_str(), provider.run, search);
      for (const int others : kOtherInterfaces) registered->Arg(others);
      registered->ArgName("others")->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace vexa

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vexa::RegisterSearches();
  vexa::RegisterReplays();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
