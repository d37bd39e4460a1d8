#pragma once
// What the commands share while one runs: the options, the devices, where
// words go, the clock and the log.

#include <chrono>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "cli/BenchLedger.h"
#include "cli/Cli.h"
#include "cli/Clock.h"
#include "cli/DeviceSource.h"
#include "cli/Options.h"
#include "cli/PlatformServices.h"
#include "cli/Terminal.h"
#include "device/RecorderInventory.h"

namespace vexa::cli {

struct Run {
  const Options& options;
  const CliEnvironment& environment;
  Devices& devices;
  Terminal& terminal;
  CliClock& clock;
  AppendOnlyFile* auditLog = nullptr;
  // A line the log could not keep: nothing more is programmed.
  std::atomic<bool> auditFailed{false};
  // Taken by attempts running at once for what they share: the log's lines.
  std::mutex attemptsMutex{};
  // Several recorders are attempted at once (program --each): every line
  // about one names it.
  bool namesRecorders = false;
  // Which recorder interfaces a search opens, by port (program --each
  // --port: this station's); every one when empty.
  PortChoice examined{};

  bool Interrupted() const { return environment.interrupted.load(); }
  // Where the log's records are made: the computer's name (the
  // environment's, else the system's), the station (--station, else that
  // name), the operator and the work order (--operator, --order).
  RecordPlace Place() const {
    const std::string host = environment.hostName.empty() ? HostName() : environment.hostName;
    return {host, options.station.value_or(host), options.operatorName.value_or(std::string()),
            options.order.value_or(std::string())};
  }
  // How long the last search took, in milliseconds.
  std::int64_t lastSearchMs = 0;

  Inventory Take() {
    const auto started = clock.Now();
    Inventory inventory = TakeInventory(*devices.devices, &environment.interrupted, examined);
    lastSearchMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - started).count();
    return inventory;
  }
  CliClock::Steady::duration Interval(unsigned defaultSeconds) const {
    return std::chrono::seconds(options.intervalSeconds.value_or(defaultSeconds));
  }
};

}  // namespace vexa::cli
