#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/SearchTask.h"
#include "programming/TaskContext.h"
#include "app/WorkflowController.h"
#include "cli/ThreadWorkers.h"
#include "device/DeviceScan.h"
#include "device/sim/SimDeviceSet.h"
#include "framework/StringFormat.h"
#include "programming/LogSink.h"
#include "programming/PackageIdentity.h"
#include "programming/UpdateTask.h"

namespace vexa::cli {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxSerialLength = kSerialTextBytes - 1;

struct Options {
  std::optional<std::string> simulatedSet;  // set: the simulated bus
  bool json = false;
  unsigned count = 0;  // watch: 0 runs until interrupted
  std::optional<std::string> serial;
  unsigned waitSeconds = 30;
};

// --- devices ------------------------------------------------------------------

struct Devices {
  std::unique_ptr<HidPlatform> platform;
  sim::SimHidBus* simulated = nullptr;  // the same object, when simulated
};

std::optional<Devices> OpenDevices(const Options& options, const CliEnvironment& environment, std::string& problem) {
  Devices devices;
  if (!options.simulatedSet) {
    devices.platform = environment.systemDevices();
    if (devices.platform == nullptr) problem = "no HID services on this system";
    return devices.platform ? std::optional<Devices>(std::move(devices)) : std::nullopt;
  }
  std::vector<sim::SimInterface> interfaces = sim::DefaultSimulatedSet();
  if (!options.simulatedSet->empty()) {
    sim::SimSetParse parsed = sim::ParseSimulatedSet(*options.simulatedSet);
    if (!parsed.ok) {
      problem = "--simulate: " + parsed.error;
      return std::nullopt;
    }
    interfaces = std::move(parsed.interfaces);
  }
  auto bus = std::make_unique<sim::SimHidBus>(std::move(interfaces));
  devices.simulated = bus.get();
  devices.platform = std::move(bus);
  return devices;
}

// --- output ---------------------------------------------------------------------

// Log texts as the pane would receive them, with the line ends this platform
// expects: the stream's text mode makes "\n" the platform's own.
class TerminalLogSink final : public LogSink {
 public:
  explicit TerminalLogSink(std::ostream& out) : out_(out) {}
  void ClearPane() override {}  // a terminal keeps what it has shown
  void AppendText(const char* text) override {
    std::string line = text;
    for (std::size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) line.erase(at, 1);
    std::lock_guard lock(mutex_);
    out_ << line << std::flush;
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// The table as it was before a scan, filled with bytes no scan writes: an
// entry the scan wrote holds a terminated text, one it left keeps the filler.
constexpr char kUnwritten = '\xFF';

DeviceSerialTable TableToScan() {
  DeviceSerialTable table;
  for (auto& entry : table.entries) std::fill(std::begin(entry), std::end(entry), kUnwritten);
  return table;
}

std::vector<std::string> WrittenSerials(const DeviceSerialTable& table) {
  std::vector<std::string> serials;
  for (const auto& entry : table.entries) {
    if (std::find(std::begin(entry), std::end(entry), '\0') == std::end(entry)) break;
    serials.emplace_back(entry);
  }
  return serials;
}

// --- the workflow, ticking ----------------------------------------------------------

// Buttons nobody sees; the controller still decides about them.
class UnseenButton final : public Button {
 public:
  void Enable(bool) override {}
};

struct SearchResult {
  unsigned count;
  std::string firstSerial;
};

// The tasks' context, with what the command line learns from each search.
struct CliTaskContext : TaskContext {
  CliTaskContext(HidPlatform& hid, LogSink& log, DeviceSerialTable& table, UpdateOutcome* outcome,
                 std::optional<std::string> wanted)
      : TaskContext{hid, log, table, outcome}, wantedSerial(std::move(wanted)) {}

  std::optional<std::string> wantedSerial;
  mutable std::mutex mutex;
  std::vector<SearchResult> searches;

  std::size_t SearchCount() const {
    std::lock_guard lock(mutex);
    return searches.size();
  }
};

// Brings the wanted serial number to the table's first entry, where the
// update task takes it from; false when the search did not list it.
bool MoveSerialFirst(DeviceSerialTable& table, unsigned found, const std::string& serial) {
  const unsigned listed = std::min<unsigned>(found, kSerialTableEntries);
  for (unsigned i = 0; i < listed; ++i) {
    if (serial == table.entries[i]) {
      std::swap(table.entries[0], table.entries[i]);
      return true;
    }
  }
  return false;
}

unsigned CliSearchProc(void* param) {
  auto& context = static_cast<CliTaskContext&>(*static_cast<TaskContext*>(param));
  unsigned found = SearchThreadProc(param);
  {
    std::lock_guard lock(context.mutex);
    context.searches.push_back({found, found != 0 ? context.deviceSerials.entries[0] : ""});
  }
  if (found != 0 && context.wantedSerial && !MoveSerialFirst(context.deviceSerials, found, *context.wantedSerial)) {
    // The line above named the first recorder found; say that it is not the
    // one asked for, and keep searching.
    context.log.AppendText(
        FormatString("%s is not among the recorders found.\r\n", context.wantedSerial->c_str()).c_str());
    found = 0;
  }
  return found;
}

// Ticks the controller until `done` holds; false when interrupted first.
bool Drive(WorkflowController& controller, const CliEnvironment& environment, const std::function<bool()>& done) {
  constexpr auto kSlice = std::chrono::milliseconds(10);
  auto nextTick = std::chrono::steady_clock::now() + environment.tick;
  while (!done()) {
    if (environment.interrupted.load()) return false;
    if (std::chrono::steady_clock::now() >= nextTick) {
      controller.OnTimer(1);
      nextTick += environment.tick;
      continue;
    }
    std::this_thread::sleep_for(kSlice);
  }
  return true;
}

// --- commands ----------------------------------------------------------------------

int RunList(const Options& options, Devices& devices, const CliEnvironment& environment) {
  DeviceSerialTable table = TableToScan();
  const unsigned found = ScanRecorders(*devices.platform, table);
  const std::vector<std::string> serials = WrittenSerials(table);
  if (options.json) {
    environment.out << Json{{"count", found}, {"serials", serials}}.dump() << "\n";
  } else if (found == 0) {
    environment.out << "No VEXA recorder found.\n";
  } else {
    environment.out << found << (found == 1 ? " VEXA recorder found:\n" : " VEXA recorders found:\n");
    for (const std::string& serial : serials) {
      environment.out << "  " << (serial.empty() ? "(no serial number)" : serial) << "\n";
    }
  }
  return found != 0 ? kExitDone : kExitNothingFound;
}

int RunWatch(const Options& options, Devices& devices, const CliEnvironment& environment) {
  TerminalLogSink log(options.json ? environment.err : environment.out);
  DeviceSerialTable table;
  CliTaskContext context(*devices.platform, log, table, nullptr, std::nullopt);
  StdThreadLauncher launcher;
  UnseenButton update, close;
  WorkflowController controller(launcher, update, close, static_cast<TaskContext*>(&context), &CliSearchProc,
                                &UpdateThreadProc);

  // Watching ends after its count or when interrupted; both are a normal end.
  Drive(controller, environment, [&] { return options.count != 0 && context.SearchCount() >= options.count; });
  controller.Shutdown();

  if (options.json) {
    Json searches = Json::array();
    std::lock_guard lock(context.mutex);
    for (const SearchResult& search : context.searches) {
      searches.push_back({{"count", search.count}, {"serial", search.firstSerial}});
    }
    environment.out << Json{{"searches", searches}}.dump() << "\n";
  }
  return kExitDone;
}

const char* OutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::Programmed:
      return "programmed";
    case UpdateOutcome::ConnectFailed:
      return "connect-failed";
    case UpdateOutcome::WriteFailed:
      return "write-failed";
    case UpdateOutcome::NotRun:
      break;
  }
  return "not-found";
}

int RunProgram(const Options& options, Devices& devices, const CliEnvironment& environment) {
  TerminalLogSink log(options.json ? environment.err : environment.out);
  DeviceSerialTable table;
  UpdateOutcome outcome = UpdateOutcome::NotRun;
  CliTaskContext context(*devices.platform, log, table, &outcome, options.serial);
  StdThreadLauncher launcher;
  UnseenButton update, close;
  WorkflowController controller(launcher, update, close, static_cast<TaskContext*>(&context), &CliSearchProc,
                                &UpdateThreadProc);

  // As if the operator had pressed the button before the first search.
  controller.OnUpdateRequested();
  const auto searchUntil = std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
  // The wait ends the searching between searches, after at least one: a
  // search under way may still find the recorder.
  const bool completed = Drive(controller, environment, [&] {
    const WorkflowState state = controller.state();
    if (state == WorkflowState::Finished) return true;
    return state == WorkflowState::Idle && context.SearchCount() != 0 &&
           std::chrono::steady_clock::now() >= searchUntil;
  });
  // A search or an update still running ends on its own; the update closes
  // its connection before it does.
  controller.Shutdown();

  if (!completed && outcome == UpdateOutcome::NotRun) {
    environment.err << "vexa-update: interrupted\n";
    return kExitInterrupted;
  }
  const bool ran = outcome != UpdateOutcome::NotRun;
  const std::string serial = ran ? table.entries[0] : options.serial.value_or("");
  if (options.json) {
    Json reports = Json::array();
    if (devices.simulated != nullptr) {
      for (const sim::WriteRequest& request : devices.simulated->WriteRequests()) reports.push_back(Hex(request.bytes));
    }
    environment.out << Json{{"result", OutcomeName(outcome)}, {"serial", serial}, {"reports", reports}}.dump() << "\n";
  } else if (!ran) {
    environment.out << "\nNo VEXA recorder" << (options.serial ? " with serial number " + serial : std::string())
                    << " found within " << options.waitSeconds << " seconds.\n";
  }
  if (!ran) return kExitNothingFound;
  return outcome == UpdateOutcome::Programmed ? kExitDone : kExitFailed;
}

// --- parsing ---------------------------------------------------------------------------

// The arguments for the parser, in its reversed order, with "--simulate=SET"
// made a plain "--simulate" and SET kept aside.
std::vector<std::string> WithoutSimulatedSet(int argc, const char* const* argv, std::optional<std::string>& set) {
  constexpr std::string_view kWithSet = "--simulate=";
  std::vector<std::string> arguments;
  for (int i = argc - 1; i >= 1; --i) {
    std::string argument = argv[i];
    if (argument.rfind(kWithSet, 0) == 0) {
      if (!set) set = argument.substr(kWithSet.size());  // the last one given counts
      argument = "--simulate";
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// The first word that is not an option, when it names no command.
std::string UnknownCommand(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.empty() || argument[0] == '-') continue;
    if (argument == "list" || argument == "watch" || argument == "program") return {};
    return std::string(argument);
  }
  return {};
}

int UsageError(const CliEnvironment& environment, const std::string& message) {
  environment.err << "vexa-update: " << message << "\nRun with --help for more information.\n";
  return kExitUsage;
}

}  // namespace

int RunCli(int argc, const char* const* argv, const CliEnvironment& environment) {
  Options options;
  CLI::App app{"Writes the package number " VEXA_PACKAGE_IDENTIFIER " (version " VEXA_VERSION_TEXT
               ") to VEXA recorders.",
               "vexa-update"};
  app.set_version_flag("--version", "vexa-update " VEXA_VERSION_TEXT);
  // The set is only ever attached with '=', so a bare --simulate never
  // takes the next word for its set.
  std::vector<std::string> arguments = WithoutSimulatedSet(argc, argv, options.simulatedSet);
  bool simulate = false;
  app.add_flag("--simulate", simulate,
               "Work on a simulated bus instead of the real devices; --simulate=SET as in VEXA_SIMULATE "
               "(without SET: one recorder, serial number SIM0001)");
  app.add_flag("--json", options.json, "Print one JSON object at the end instead of the summary");
  app.require_subcommand(1, 1);
  app.fallthrough();

  app.add_subcommand("list", "Scan once; print the number of recorders and their serial numbers");
  CLI::App* watch = app.add_subcommand("watch", "Search again and again, printing each search's line");
  watch->add_option("--count", options.count, "Stop after N searches")->check(CLI::PositiveNumber);
  CLI::App* program = app.add_subcommand("program", "Search until a recorder is found, then program it");
  program->add_option("--serial", options.serial, "Program the recorder with this serial number")
      ->check([](const std::string& serial) {
        return serial.size() <= kMaxSerialLength ? std::string() : "at most 39 characters";
      });
  program->add_option("--wait", options.waitSeconds, "Give up searching after SECONDS (default 30)")
      ->check(CLI::Range(0u, 86400u));

  try {
    app.parse(std::move(arguments));
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, environment.out, environment.err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, environment.out, environment.err);
  } catch (const CLI::ParseError& e) {
    const std::string unknown = UnknownCommand(argc, argv);
    return UsageError(environment, unknown.empty() ? std::string(e.what())
                                                   : "unknown command '" + unknown + "' (commands: list, watch, program)");
  }
  if (simulate && !options.simulatedSet) options.simulatedSet = std::string();

  std::string problem;
  std::optional<Devices> devices = OpenDevices(options, environment, problem);
  if (!devices) return UsageError(environment, problem);

  const std::string command = app.get_subcommands().front()->get_name();
  const int exitCode = command == "list"    ? RunList(options, *devices, environment)
                       : command == "watch" ? RunWatch(options, *devices, environment)
                                            : RunProgram(options, *devices, environment);
  if (devices->simulated != nullptr && environment.simulatedLeftOpen != nullptr) {
    *environment.simulatedLeftOpen = devices->simulated->Resources();
  }
  return exitCode;
}

}  // namespace vexa::cli
