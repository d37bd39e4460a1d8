#include "cli/Cli.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/Attempt.h"
#include "cli/DeviceText.h"
#include "cli/Diagnosis.h"
#include "cli/Options.h"
#include "cli/PlatformServices.h"
#include "device/RecorderInventory.h"
#include "device/sim/DeviceRecording.h"
#include "device/sim/SimDeviceSet.h"
#include "device/sim/SimHidBus.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {
namespace {

using Json = nlohmann::json;
using std::chrono::seconds;

// --- output ----------------------------------------------------------------------

// Device text can never make the JSON writer throw: it is valid UTF-8 by
// construction, and anything else would be replaced, not refused. Every
// control comes out escaped, C1 and DEL included.
std::string Dump(const Json& value) {
  return EscapeDelAndC1InJson(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string JsonText(const std::u16string& deviceText) { return Utf8FromUtf16(deviceText); }
std::string Shown(const std::u16string& deviceText) { return ShowForTerminal(Utf8FromUtf16(deviceText)); }
std::string Utf8Of(char32_t code) {
  std::string text;
  AppendUtf8(code, text);
  return text;
}

// Where the command's words go: the operator's lines to the output in text
// mode and to the error stream in JSON mode, where the output carries only
// JSON.
class Terminal {
 public:
  Terminal(const CliEnvironment& environment, bool json) : environment_(environment), json_(json) {}

  // Operator text as the dialog's pane would receive it, with the line ends
  // of a terminal.
  void Operator(const std::string& text) {
    std::string lines = text;
    lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
    (json_ ? environment_.err : environment_.out) << lines << std::flush;
  }
  void Result(const std::string& text) { environment_.out << text << std::flush; }
  void JsonLine(const Json& value) { environment_.out << Dump(value) << "\n" << std::flush; }
  void Error(const std::string& text) { environment_.err << "vexa-update: " << text << "\n" << std::flush; }
  bool json() const { return json_; }
  bool OutputBroken() const { return !environment_.out.good(); }

 private:
  const CliEnvironment& environment_;
  bool json_;
};

// --- devices -----------------------------------------------------------------------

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
  if (!options.simulatedSet->empty() && options.simulatedSet->front() == '@') {
    const std::string file = options.simulatedSet->substr(1);
    std::string document, reason;
    if (!ReadWholeFile(file, sim::kMaxRecordingBytes, document, reason)) {
      problem = "--simulate: cannot read the recording " + file + ": " + reason;
      return std::nullopt;
    }
    sim::SimSetParse parsed = sim::ParseRecording(document, file);
    if (!parsed.ok) {
      problem = "--simulate: " + parsed.error;
      return std::nullopt;
    }
    interfaces = std::move(parsed.interfaces);
  } else if (!options.simulatedSet->empty()) {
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

// --- what a command shares ------------------------------------------------------------

struct Run {
  const Options& options;
  const CliEnvironment& environment;
  Devices& devices;
  Terminal& terminal;
  CliClock& clock;
  AppendOnlyFile* auditLog = nullptr;
  // A line the log could not keep: nothing more is programmed.
  bool auditFailed = false;
  // What --record keeps: the last search, and what each write did, by the
  // path it went to (a later search may list other interfaces at its index).
  std::optional<Inventory> lastSearch;
  std::map<std::string, sim::RecordedWrite> writes;

  bool Interrupted() const { return environment.interrupted.load(); }
  Inventory Take() {
    Inventory inventory = TakeInventory(*devices.platform, &environment.interrupted);
    if (!inventory.interrupted) lastSearch = inventory;
    return inventory;
  }
  CliClock::Steady::duration Interval(unsigned defaultSeconds) const {
    return seconds(options.intervalSeconds.value_or(defaultSeconds));
  }
};

using RecorderList = std::vector<const InventoryRecorder*>;

// The recorder program is asked for, by --serial (the text exactly as typed,
// or as the text output shows it, escapes undone) and by --port. When the
// two readings of --serial name different recorders, or what is asked for
// matches several, the choice is refused: any of them could be the one meant.
struct RecorderChoice {
  std::optional<std::string> typed;  // --serial as given
  std::optional<std::u16string> exact;
  std::optional<std::u16string> shown;
  std::optional<std::string> port;

  bool Given() const { return typed.has_value() || port.has_value(); }
  RecorderList AsTyped(const Inventory& inventory) const {
    return exact ? inventory.FindAll(*exact) : RecorderList{};
  }
  RecorderList AsShown(const Inventory& inventory) const {
    return shown ? inventory.FindAll(*shown) : RecorderList{};
  }
  bool ReadingsDiffer(const Inventory& inventory) const {
    const RecorderList asTyped = AsTyped(inventory), asShown = AsShown(inventory);
    return !asTyped.empty() && !asShown.empty() && asTyped != asShown;
  }
  // Every recorder asked for; none while the readings differ.
  RecorderList Matches(const Inventory& inventory) const {
    RecorderList matches;
    if (typed) {
      if (ReadingsDiffer(inventory)) return {};
      matches = AsTyped(inventory);
      if (matches.empty()) matches = AsShown(inventory);
    } else {
      for (const InventoryRecorder& recorder : inventory.recorders) matches.push_back(&recorder);
    }
    if (port) {
      matches.erase(std::remove_if(matches.begin(), matches.end(),
                                   [&](const InventoryRecorder* recorder) { return recorder->port != *port; }),
                    matches.end());
    }
    return matches;
  }
  // What was asked for, in words: "VX0042", "VX0042 at port 1-2", "the recorder at port 1-2".
  std::string Described() const {
    std::string text = typed ? ShowForTerminal(JsonSafe(*typed)) : std::string();
    if (port) text += (typed ? " at port " : "the recorder at port ") + ShowForTerminal(JsonSafe(*port));
    return text;
  }
};

// Text for a POSIX shell, in single quotes.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Whether the shown form writes this character (amid other text) as an escape.
bool ShownEscaped(char32_t code) {
  const std::string amid = "a" + Utf8Of(code) + "a";
  return ShowForTerminal(amid) != amid;
}

// Text for bash's $'...' quoting, which turns escapes into the characters
// themselves: how to type a serial number whose shown form is taken.
std::string BashAnsiQuoted(const std::string& utf8) {
  std::string quoted = "$'";
  ForEachCharacter(utf8, [&](char32_t code) {
    char escape[12];
    if (code == '\\' || code == '\'') {
      quoted += '\\';
      quoted += static_cast<char>(code);
    } else if (code < 0x20 || code == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
      quoted += escape;
    } else if (ShownEscaped(code)) {
      std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(code));
      quoted += escape;
    } else {
      AppendUtf8(code, quoted);
    }
  });
  return quoted + "'";
}

// A recorder as the operator can tell it from another: its serial number
// and where it is plugged in.
std::string Placed(const InventoryRecorder& recorder) {
  const std::string serial = recorder.serial.empty() ? std::string("(no serial number)") : Shown(recorder.serial);
  return serial + (recorder.port.empty() ? std::string(" (port not known)") : " at port " + recorder.port);
}

// Says which two recorders --serial names and how to type each.
std::string ReadingsMessage(const RecorderChoice& choice, const Inventory& inventory) {
  const InventoryRecorder& asTyped = *choice.AsTyped(inventory).front();
  const InventoryRecorder& asShown = *choice.AsShown(inventory).front();
  return "--serial " + ShellQuoted(ShowForTerminal(JsonSafe(*choice.typed))) +
         " names two recorders: the one listed as " + Shown(asTyped.serial) +
         " (whose serial number is this text as typed) and the one listed as " + Shown(asShown.serial) +
         " (whose serial number this text shows). Nothing was programmed. For the first, type --serial " +
         ShellQuoted(Shown(asTyped.serial)) + "; for the second, type its characters themselves, in bash --serial " +
         BashAnsiQuoted(Utf8FromUtf16(asShown.serial)) + ".";
}

// Says which recorders match and how to choose one.
std::string SeveralMessage(const RecorderChoice& choice, const RecorderList& matches) {
  std::string text = (choice.typed ? "--serial " + ShellQuoted(ShowForTerminal(JsonSafe(*choice.typed)))
                                   : "--port " + ShellQuoted(ShowForTerminal(JsonSafe(*choice.port)))) +
                     " matches " + std::to_string(matches.size()) + " recorders:";
  bool portsKnown = true;
  for (const InventoryRecorder* recorder : matches) {
    text += (recorder == matches.front() ? " " : ", ") + Placed(*recorder);
    portsKnown = portsKnown && !recorder->port.empty();
  }
  return text + ". Nothing was programmed. " +
         (portsKnown && !choice.port ? "Choose one with --port."
                                     : "Unplug all but the one to program, or program them all with --each.");
}

RecorderChoice ChoiceOf(const Options& options) {
  RecorderChoice choice;
  choice.port = options.port;
  if (!options.serial) return choice;
  choice.typed = *options.serial;
  if (IsValidUtf8(*choice.typed)) choice.exact = Utf16FromUtf8(*choice.typed);
  // The shown reading counts only for text the output could have shown: \x41
  // is no shown form of "A", which is shown as itself.
  std::optional<std::u16string> shown = SerialUnitsFromArgument(*choice.typed);
  if (shown && ShowForTerminal(Utf8FromUtf16(*shown)) == *choice.typed) choice.shown = std::move(shown);
  return choice;
}

std::vector<std::string> JsonSerials(const Inventory& inventory) {
  std::vector<std::string> serials;
  for (const InventoryRecorder& recorder : inventory.recorders) serials.push_back(JsonText(recorder.serial));
  return serials;
}

Json PortJson(const std::string& port) { return port.empty() ? Json(nullptr) : Json(port); }

// A search's result as list and watch write it: the serial numbers, and each
// recorder with its port, which tells recorders of one serial number apart.
Json ListingJson(const Inventory& inventory) {
  Json recorders = Json::array();
  for (const InventoryRecorder& recorder : inventory.recorders) {
    recorders.push_back(Json{{"serial", JsonText(recorder.serial)}, {"port", PortJson(recorder.port)}});
  }
  return Json{{"count", inventory.recorders.size()}, {"serials", JsonSerials(inventory)}, {"recorders", recorders}};
}

// One search, with the dialog's line: the first recorder listed, or the
// first of those asked for when there is one.
Inventory Search(Run& run, const RecorderChoice& choice) {
  run.terminal.Operator("Searching for VEXA ... ");
  Inventory inventory = run.Take();
  if (inventory.interrupted) {
    run.terminal.Operator("interrupted.\r\n");
    return inventory;
  }
  if (inventory.recorders.empty()) {
    run.terminal.Operator("not found.\r\n");
    return inventory;
  }
  const RecorderList matches = choice.Matches(inventory);
  const InventoryRecorder& named = matches.empty() ? inventory.recorders.front() : *matches.front();
  run.terminal.Operator("found " + Shown(named.serial) + ".\r\n");
  if (choice.Given() && matches.empty() && !choice.ReadingsDiffer(inventory)) {
    run.terminal.Operator(choice.Described() + " is not among the recorders found.\r\n");
  }
  return inventory;
}

// --- the record of every programming --------------------------------------------------

std::string Rfc3339Utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(when);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss time{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

Json CauseJson(const AttemptCause& cause) {
  return Json{{"stage", cause.stage},
              {"status", static_cast<int>(cause.status)},
              {"code", cause.code ? Json(*cause.code) : Json(nullptr)},
              {"message", cause.message}};
}

Json AttemptJson(const AttemptResult& result) {
  Json attempt{{"result", OutcomeName(result.outcome)}, {"serial", JsonText(result.serial)}};
  if (!result.port.empty()) attempt["port"] = result.port;
  if (result.cause) attempt["error"] = CauseJson(*result.cause);
  return attempt;
}

Json AuditLine(Run& run, const AttemptResult& result) {
  Json line{{"time", Rfc3339Utc(run.clock.WallNow())}, {"serial", JsonText(result.serial)},
            {"result", OutcomeName(result.outcome)}};
  if (!result.port.empty()) line["port"] = result.port;
  if (result.cause) line["error"] = CauseJson(*result.cause);
  line["package"] = VEXA_PACKAGE_IDENTIFIER;
  line["version"] = VEXA_VERSION_TEXT;
  line["tool"] = "vexa-update " VEXA_VERSION_TEXT;
  line["host"] = run.environment.hostName.empty() ? HostName() : run.environment.hostName;
  return line;
}

sim::RecordedWrite RecordedWriteOf(const AttemptWrite& write) {
  using Outcome = sim::RecordedWrite::Outcome;
  const Outcome outcome = write.neverGivenBack                        ? Outcome::Stuck
                          : write.status == TransferStatus::Ok         ? Outcome::Completed
                          : write.status == TransferStatus::TimedOut ? Outcome::TimedOut
                          : write.refusedAtOnce                      ? Outcome::Refused
                                                                     : Outcome::Failed;
  return {outcome, write.platformError};
}

// Programs one recorder; the audit line is on disk before the verdict shows.
AttemptResult Attempt(Run& run, const Inventory& inventory, const InventoryRecorder& recorder, Json& attemptJson) {
  const std::size_t reportsBefore = run.devices.simulated ? run.devices.simulated->WriteRequests().size() : 0;
  const AttemptResult result = ProgramRecorder(
      *run.devices.platform, inventory, recorder, [&](const std::string& text) { run.terminal.Operator(text); },
      [&](const AttemptResult& settled) {
        if (run.auditLog == nullptr) return;
        std::string reason;
        if (!run.auditLog->Append(Dump(AuditLine(run, settled)) + "\n", reason)) {
          run.terminal.Error("cannot write to the log " + *run.options.logFile + ": " + reason);
          run.auditFailed = true;
        }
      },
      &run.environment.interrupted);
  if (result.cause) {
    const AttemptCause& cause = *result.cause;
    std::string line = std::string(cause.stage) + " failed: " + cause.message;
    if (cause.code) line += " (error " + std::to_string(*cause.code) + ")";
    if (!run.terminal.json()) run.terminal.Error(line);
  }
  if (result.write) run.writes[result.write->path] = RecordedWriteOf(*result.write);
  attemptJson = AttemptJson(result);
  if (run.devices.simulated != nullptr) {
    Json reports = Json::array();
    const auto requests = run.devices.simulated->WriteRequests();
    for (std::size_t i = reportsBefore; i < requests.size(); ++i) reports.push_back(requests[i].Hex());
    attemptJson["reports"] = reports;
  }
  return result;
}

// --- commands ------------------------------------------------------------------------------

int RunList(Run& run) {
  const Inventory inventory = run.Take();
  if (inventory.interrupted) return kExitInterrupted;
  const std::size_t found = inventory.recorders.size();
  const std::optional<std::string> hint = HintWhenNothingFound(inventory);
  if (hint && !run.terminal.json()) run.terminal.Error(*hint);
  if (run.terminal.json()) {
    Json result = ListingJson(inventory);
    if (hint) result["hint"] = *hint;
    run.terminal.JsonLine(result);
  } else if (found == 0) {
    run.terminal.Result("No VEXA recorder found.\n");
  } else {
    std::string text = std::to_string(found) + (found == 1 ? " VEXA recorder found:\n" : " VEXA recorders found:\n");
    for (const InventoryRecorder& recorder : inventory.recorders) {
      text += "  " + (recorder.serial.empty() ? std::string("(no serial number)") : Shown(recorder.serial)) +
              (recorder.port.empty() ? std::string() : "  (port " + recorder.port + ")") + "\n";
    }
    run.terminal.Result(text);
  }
  return found != 0 ? kExitDone : kExitNothingFound;
}

// Watching ends after its count or when interrupted; both are a normal end.
int RunWatch(Run& run) {
  for (unsigned searches = 0;;) {
    const auto started = run.clock.Now();
    const Inventory inventory = Search(run, RecorderChoice{});
    if (inventory.interrupted) break;
    if (run.terminal.json()) {
      run.terminal.JsonLine(ListingJson(inventory));
    }
    if (run.terminal.OutputBroken()) break;
    if (run.options.count != 0 && ++searches >= run.options.count) break;
    run.clock.SleepUntil(started + run.Interval(2), run.environment.interrupted);
    if (run.Interrupted()) break;
  }
  return kExitDone;
}

// The recorder to program after a search; null when none is listed yet. A
// choice that names two or more is refused (usage) with words that say why.
const InventoryRecorder* Chosen(const RecorderChoice& choice, const Inventory& inventory,
                                std::optional<std::string>& refusal) {
  if (!choice.Given()) return inventory.recorders.empty() ? nullptr : &inventory.recorders.front();
  if (choice.ReadingsDiffer(inventory)) {
    refusal = ReadingsMessage(choice, inventory);
    return nullptr;
  }
  const RecorderList matches = choice.Matches(inventory);
  if (matches.size() > 1) refusal = SeveralMessage(choice, matches);
  return matches.size() == 1 ? matches.front() : nullptr;
}

int RunProgramOne(Run& run) {
  const RecorderChoice choice = ChoiceOf(run.options);
  const auto giveUpAt = run.clock.Now() + seconds(run.options.waitSeconds);
  std::optional<std::string> hint;  // said once, kept for the JSON result
  for (;;) {
    const auto started = run.clock.Now();
    const Inventory inventory = Search(run, choice);
    if (inventory.interrupted) break;
    if (!hint) {
      hint = HintWhenNothingFound(inventory);
      if (hint && !run.terminal.json()) run.terminal.Error(*hint);
    }
    std::optional<std::string> refusal;
    const InventoryRecorder* recorder = Chosen(choice, inventory, refusal);
    if (refusal) {
      run.terminal.Error(*refusal);
      return kExitUsage;
    }
    if (recorder != nullptr) {
      if (run.Interrupted()) break;  // came during the search: nothing is connected
      Json attemptJson;
      const AttemptResult result = Attempt(run, inventory, *recorder, attemptJson);
      if (result.interrupted) break;
      if (run.terminal.json()) run.terminal.JsonLine(attemptJson);
      if (run.auditFailed) return kExitOutputFailed;
      return result.outcome == UpdateOutcome::Programmed ? kExitDone : kExitFailed;
    }
    const auto next = started + run.Interval(1);
    if (next > giveUpAt || run.terminal.OutputBroken()) {
      const std::string serial = choice.typed.value_or(std::string());
      if (run.terminal.json()) {
        Json result{{"result", "not-found"}, {"serial", JsonSafe(serial)}};
        if (choice.port) result["port"] = JsonSafe(*choice.port);
        if (hint) result["hint"] = *hint;
        run.terminal.JsonLine(result);
      } else {
        const std::string asked = choice.typed ? " with serial number " + ShowForTerminal(JsonSafe(serial)) : "";
        const std::string at = choice.port ? " at port " + ShowForTerminal(JsonSafe(*choice.port)) : "";
        run.terminal.Result("\nNo VEXA recorder" + asked + at + " found within " +
                            std::to_string(run.options.waitSeconds) + " seconds.\n");
      }
      return kExitNothingFound;
    }
    run.clock.SleepUntil(next, run.environment.interrupted);
    if (run.Interrupted()) break;
  }
  run.terminal.Error("interrupted; nothing was programmed");
  return kExitInterrupted;
}

// A bench of recorders: each one programmed once as it appears. One with a
// serial number is programmed once per run, told apart from others of the
// same serial number by its port (or, where the platform names none, by its
// first interface); one without, each time it appears after a search that
// did not list it (so a recorder power-cycled on the bench is programmed
// again). A failed attempt is not retried.
class BenchRound {
 public:
  bool Due(const Inventory& inventory, const InventoryRecorder& recorder) const {
    if (!recorder.serial.empty()) return attempted_.count(Identity(inventory, recorder)) == 0;
    return listedBefore_.count(PathOf(inventory, recorder)) == 0;
  }
  void Attempted(const Inventory& inventory, const InventoryRecorder& recorder) {
    if (!recorder.serial.empty()) attempted_.insert(Identity(inventory, recorder));
  }
  // After each search: what it listed is what the next one compares with.
  void Searched(const Inventory& inventory) {
    std::set<std::string> listed;
    for (const InventoryRecorder& recorder : inventory.recorders) {
      if (recorder.serial.empty()) listed.insert(PathOf(inventory, recorder));
    }
    listedBefore_ = std::move(listed);
  }

 private:
  static std::string PathOf(const Inventory& inventory, const InventoryRecorder& recorder) {
    return inventory.interfaces[recorder.interfaces.front()].path;
  }
  static std::pair<std::u16string, std::string> Identity(const Inventory& inventory,
                                                         const InventoryRecorder& recorder) {
    return {recorder.serial, recorder.port.empty() ? "path " + PathOf(inventory, recorder) : "port " + recorder.port};
  }
  std::set<std::pair<std::u16string, std::string>> attempted_;
  std::set<std::string> listedBefore_;
};

constexpr const char* kSerialLessNote =
    "Recorders without a serial number cannot be told apart after a power cycle: one unplugged until a search "
    "misses it and plugged in again is programmed again.\r\n";

int RunProgramEach(Run& run) {
  run.terminal.Operator(kSerialLessNote);
  BenchRound round;
  unsigned attempts = 0, programmed = 0, failed = 0;
  std::vector<std::string> lastListed;
  bool firstSearch = true;
  const auto done = [&] { return run.options.count != 0 && attempts >= run.options.count; };
  while (!done() && !run.Interrupted() && !run.terminal.OutputBroken() && !run.auditFailed) {
    const auto started = run.clock.Now();
    Inventory inventory = run.Take();
    if (inventory.interrupted) break;
    // A bench is searched every second: the search line shows only when what
    // is listed changes.
    std::vector<std::string> listed = JsonSerials(inventory);
    if (firstSearch || listed != lastListed) {
      run.terminal.Operator("Searching for VEXA ... ");
      run.terminal.Operator(inventory.recorders.empty() ? std::string("not found.\r\n")
                                                        : "found " + Shown(inventory.recorders.front().serial) +
                                                              (inventory.recorders.size() > 1
                                                                   ? " and " + std::to_string(inventory.recorders.size() - 1) + " more.\r\n"
                                                                   : std::string(".\r\n")));
    }
    firstSearch = false;
    lastListed = std::move(listed);
    for (const InventoryRecorder& recorder : inventory.recorders) {
      if (done() || run.Interrupted() || run.auditFailed) break;
      if (!round.Due(inventory, recorder)) continue;
      Json attemptJson;
      const AttemptResult result = Attempt(run, inventory, recorder, attemptJson);
      if (result.interrupted) break;
      round.Attempted(inventory, recorder);
      ++attempts;
      (result.outcome == UpdateOutcome::Programmed ? programmed : failed) += 1;
      if (run.terminal.json()) run.terminal.JsonLine(attemptJson);
    }
    round.Searched(inventory);
    if (done()) break;
    run.clock.SleepUntil(started + run.Interval(1), run.environment.interrupted);
  }
  if (attempts == 0 && run.Interrupted()) {
    run.terminal.Error("interrupted");
    return kExitInterrupted;
  }
  if (run.terminal.json()) {
    run.terminal.JsonLine(Json{{"summary", {{"programmed", programmed}, {"failed", failed}}}});
  } else {
    // Attempts, not recorders: a serial-less recorder power-cycled on the
    // bench is programmed again and counts again.
    run.terminal.Result("\n" + std::to_string(programmed) + (programmed == 1 ? " programming, " : " programmings, ") +
                        std::to_string(failed) + " failed.\n");
  }
  if (run.auditFailed) return kExitOutputFailed;
  return failed == 0 ? kExitDone : kExitFailed;
}

Json OpenJson(const InventoryInterface& entry) {
  switch (entry.open) {
    case InventoryInterface::Open::NotTried: return nullptr;
    case InventoryInterface::Open::Ok: return "ok";
    case InventoryInterface::Open::NotRecorder:
      return Json{{"code", nullptr}, {"message", "opened, but its attributes name another device"}};
    case InventoryInterface::Open::Failed: break;
  }
  return Json{{"code", entry.openError}, {"message", OpenErrorWords(entry.openError)}};
}

Json LengthJson(const InventoryInterface& entry, bool input) {
  if (!entry.reportLengths) return nullptr;
  return input ? entry.reportLengths->inputReportByteLength : entry.reportLengths->outputReportByteLength;
}

Json DiagnosisJson(const Inventory& inventory, const Assessment& assessment) {
  Json interfaces = Json::array();
  for (const InventoryInterface& entry : inventory.interfaces) {
    Json item{{"index", entry.memberIndex}, {"path", JsonSafe(entry.path)}};
    const std::string node = HidrawNodeOfPath(entry.path);
    if (!node.empty()) item["node"] = "/dev/" + node;
    item["vendor_id"] = UsbIdText(entry.pathVendorId);
    item["product_id"] = UsbIdText(entry.pathProductId);
    item["recorder"] = entry.namesRecorder;
    item["examined"] = entry.memberIndex < kDialogExaminedInterfaces;
    item["open"] = OpenJson(entry);
    item["serial"] = entry.serial ? Json(JsonText(*entry.serial)) : Json(nullptr);
    item["port"] = PortJson(entry.port);
    item["input_report_length"] = LengthJson(entry, true);
    item["output_report_length"] = LengthJson(entry, false);
    interfaces.push_back(std::move(item));
  }
  return Json{{"interfaces", interfaces},
              {"recorders", assessment.recorders},
              {"verdict", VerdictName(assessment.verdict)},
              {"hint", assessment.hint ? Json(*assessment.hint) : Json(nullptr)}};
}

std::string InterfaceText(const InventoryInterface& entry) {
  std::string text = "  #" + std::to_string(entry.memberIndex) + "  " + UsbIdText(entry.pathVendorId) + ":" +
                     UsbIdText(entry.pathProductId) + "  " + ShowPathForTerminal(entry.path) + "\n";
  const std::string node = HidrawNodeOfPath(entry.path);
  if (!node.empty()) text += "        node /dev/" + node + "\n";
  if (entry.memberIndex >= kDialogExaminedInterfaces) {
    text += "        beyond the first 128 interfaces: the dialog program never examines it\n";
  }
  if (!entry.namesRecorder) return text;
  text += "        VEXA recorder interface; shared open: ";
  switch (entry.open) {
    case InventoryInterface::Open::Ok: text += "ok"; break;
    case InventoryInterface::Open::NotRecorder: text += "opened, but its attributes name another device"; break;
    case InventoryInterface::Open::Failed:
      text += OpenErrorWords(entry.openError) + " (error " + std::to_string(entry.openError) + ")";
      break;
    case InventoryInterface::Open::NotTried: text += "not tried"; break;
  }
  text += "\n";
  if (!entry.port.empty()) text += "        port " + entry.port + "\n";
  if (entry.open != InventoryInterface::Open::Ok) return text;
  text += "        serial number: " +
          (entry.serial ? (entry.serial->empty() ? std::string("(none)") : Shown(*entry.serial))
                        : std::string("could not be read")) +
          "\n";
  text += "        report lengths: " +
          (entry.reportLengths ? "input " + std::to_string(entry.reportLengths->inputReportByteLength) +
                                     ", output " + std::to_string(entry.reportLengths->outputReportByteLength) +
                                     " bytes"
                               : std::string("could not be read")) +
          "\n";
  return text;
}

int RunDiagnose(Run& run) {
  const Inventory inventory = run.Take();
  if (inventory.interrupted) return kExitInterrupted;
  const Assessment assessment = Assess(inventory);
  if (run.terminal.json()) {
    run.terminal.JsonLine(DiagnosisJson(inventory, assessment));
  } else {
    std::string text = std::to_string(inventory.interfaces.size()) + " HID interface" +
                       (inventory.interfaces.size() == 1 ? "" : "s") + " present" +
                       (inventory.enumerated ? "" : " (the system gave no list of HID interfaces)") + ":\n";
    for (const InventoryInterface& entry : inventory.interfaces) text += InterfaceText(entry);
    text += "\nVerdict: " + std::string(VerdictName(assessment.verdict));
    if (assessment.verdict == Verdict::Ready) {
      text += ", " + std::to_string(assessment.recorders) +
              (assessment.recorders == 1 ? " recorder" : " recorders") + " ready to program";
    }
    text += ".\n";
    if (assessment.hint) text += "What to do: " + *assessment.hint + ".\n";
    run.terminal.Result(text);
  }
  switch (assessment.verdict) {
    case Verdict::Ready: return kExitDone;
    case Verdict::Absent: return kExitNothingFound;
    case Verdict::Unusable: return kExitFailed;
  }
  return kExitFailed;
}

// The writes made to interfaces the last search still listed, by their
// index there.
std::map<std::uint32_t, sim::RecordedWrite> WritesByIndex(const Inventory& last,
                                                          const std::map<std::string, sim::RecordedWrite>& writes) {
  std::map<std::uint32_t, sim::RecordedWrite> byIndex;
  for (const InventoryInterface& entry : last.interfaces) {
    if (auto write = writes.find(entry.path); write != writes.end()) byIndex[entry.memberIndex] = write->second;
  }
  return byIndex;
}

int Finish(Terminal& terminal, const CliEnvironment& environment, int exitCode) {
  environment.out.flush();
  if (terminal.OutputBroken()) {
    terminal.Error("the output could not be written (standard output closed, a broken pipe or a full disk)");
    return kExitOutputFailed;
  }
  return exitCode;
}

}  // namespace

int RunCli(int argc, const char* const* argv, const CliEnvironment& environment) {
  const ParseOutcome parsed = ParseOptions(argc, argv, environment.out, environment.err);
  if (!parsed.options) {
    // --help and --version are output like any other: one that cannot be written is 74.
    Terminal terminal(environment, false);
    return parsed.exitCode == kExitDone ? Finish(terminal, environment, kExitDone) : parsed.exitCode;
  }
  const Options& options = *parsed.options;
  Terminal terminal(environment, options.json);

  // Files first: a log that cannot be kept stops the command before any
  // device is touched.
  std::unique_ptr<AppendOnlyFile> auditLog;
  if (options.logFile) {
    std::string reason;
    auditLog = OpenAppendOnly(*options.logFile, reason);
    if (auditLog == nullptr) {
      terminal.Error("cannot open the log " + *options.logFile + " for appending: " + reason);
      return kExitCannotCreate;
    }
  }

  if (options.recordFile) {
    std::string reason;
    if (!CanCreateFile(*options.recordFile, reason)) {
      terminal.Error("cannot create the recording " + *options.recordFile + ": " + reason);
      return kExitCannotCreate;
    }
  }

  std::string problem;
  std::optional<Devices> devices = OpenDevices(options, environment, problem);
  if (!devices) {
    environment.err << "vexa-update: " << problem << "\nRun 'vexa-update --help' for the commands and options.\n";
    return kExitUsage;
  }

  Run run{options, environment, *devices, terminal,
          environment.clock != nullptr ? *environment.clock : SystemClock(), auditLog.get(), false, std::nullopt, {}};
  int exitCode = kExitDone;
  switch (options.command) {
    case Command::List: exitCode = RunList(run); break;
    case Command::Watch: exitCode = RunWatch(run); break;
    case Command::Diagnose: exitCode = RunDiagnose(run); break;
    case Command::Program: exitCode = options.each ? RunProgramEach(run) : RunProgramOne(run); break;
  }
  if (environment.beforeDevicesClose) environment.beforeDevicesClose(*devices->platform);
  if (options.recordFile) {
    std::string reason;
    const Inventory last = run.lastSearch.value_or(Inventory{});
    const std::string document = WriteRecording(last, WritesByIndex(last, run.writes));
    if (!WriteWholeFile(*options.recordFile, document, reason)) {
      terminal.Error("cannot write the recording " + *options.recordFile + ": " + reason);
      return kExitCannotCreate;
    }
  }
  return Finish(terminal, environment, exitCode);
}

}  // namespace vexa::cli
