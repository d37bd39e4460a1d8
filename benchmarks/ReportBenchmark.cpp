// How long `vexa-update report` takes over a line's logs of a million
// records: four stations' logs written by the log's own writer
// (BenchLedger::LineOf) into build/bench/report-logs/, with the failures,
// reseated units and late completions of a shift, then the whole command
// (reading, the figures and the report's form, written to nowhere) as text,
// JSON and CSV. The logs stay, so that the command itself can be timed too:
//
//     time build/bench/cli/vexa-update report build/bench/report-logs

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/BenchLedger.h"
#include "cli/Cli.h"

namespace vexa::cli {
namespace {

constexpr int kStations = 4;
constexpr int kRecordsPerStation = 250000;

// Discards what it is given: the report's output is not what is timed.
class Nowhere final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
};

AttemptResult AttemptOf(int unit, int station, int kind) {
  AttemptResult result;
  const std::string serial = "VX" + std::to_string(1000000 + unit);
  result.serial = std::u16string(serial.begin(), serial.end());
  result.port = std::to_string(station + 1) + "-1." + std::to_string(unit % 4 + 1);
  result.times = {40, 3, 18};
  result.outcome = UpdateOutcome::Programmed;
  if (kind != 0) {
    result.outcome = kind == 1 ? UpdateOutcome::WriteFailed : UpdateOutcome::ConnectFailed;
    result.cause =
        AttemptCause{kind == 1 ? "write" : "connect", TransferStatus::Failed,
                     PlatformError{"write", 71, "EPROTO", "Protocol error"}, "the recorder did not take the report"};
  }
  return result;
}

// One station's shift: a unit every 100 ms; one in 50 fails its write and
// is programmed when reseated, one in 200 goes out late, one in 500 fails to
// connect and is never programmed.
void WriteStationLog(const std::filesystem::path& file, int station) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797303600000));  // 03:00Z
  const RecordPlace place{"pc-" + std::to_string(station), "line1-st" + std::to_string(station), "Ana", "WO-7"};
  int written = 0;
  for (int unit = station * kRecordsPerStation; written < kRecordsPerStation; ++unit) {
    const auto when = start + std::chrono::milliseconds(100) * written;
    const int kind = unit % 500 == 7 ? 2 : unit % 50 == 3 || unit % 200 == 11 ? 1 : 0;
    AttemptResult result = AttemptOf(unit, station, kind);
    out << BenchLedger::LineOf(result, when, place);
    ++written;
    if (unit % 200 == 11 && written < kRecordsPerStation) {
      result.programmedLate = true;
      out << BenchLedger::LineOf(result, when + std::chrono::milliseconds(4500), place);
      ++written;
    } else if (unit % 50 == 3 && written < kRecordsPerStation) {
      out << BenchLedger::LineOf(AttemptOf(unit, station, 0), when + std::chrono::seconds(20), place);
      ++written;
    }
  }
}

const std::filesystem::path& Logs() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path logs = std::filesystem::path("build") / "bench" / "report-logs";
    std::filesystem::create_directories(logs);
    for (int station = 0; station < kStations; ++station) {
      WriteStationLog(logs / ("line1-st" + std::to_string(station) + ".log"), station);
    }
    return logs;
  }();
  return folder;
}

void TimeReport(benchmark::State& state, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "vexa-update");
  arguments.push_back(Logs().string());
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  Nowhere nowhere;
  std::ostream out(&nowhere), err(&nowhere);
  const std::atomic<bool> interrupted{false};
  const CliEnvironment environment{out, err, interrupted, nullptr, nullptr, {}, {}};
  for (auto _ : state) {
    if (RunCli(static_cast<int>(argv.size()), argv.data(), environment) != kExitDone) {
      state.SkipWithError("the report did not end done");
      break;
    }
  }
  state.counters["records"] = kStations * kRecordsPerStation;
}

}  // namespace
}  // namespace vexa::cli

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"report/text", {"report"}}, {"report/json", {"--json", "report"}}, {"report/csv", {"report", "--csv"}}}) {
    benchmark::RegisterBenchmark(name.c_str(), vexa::cli::TimeReport, arguments)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
