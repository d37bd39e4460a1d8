#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/BenchAttachments.h"
#include "cli/BenchLedger.h"
#include "cli/Commands.h"
#include "cli/DeviceText.h"
#include "cli/ErrorWords.h"
#include "cli/JsonForms.h"
#include "cli/OptionChecks.h"
#include "cli/PlatformServices.h"
#include "cli/Attempt.h"
#include "cli/RecorderChoice.h"
#include "cli/Run.h"
#include "cli/SearchWaiter.h"
#include "cli/StationBoard.h"
#include "programming/OperatorLines.h"
#include "programming/PackageIdentity.h"

namespace vexa::cli {
namespace {

using WallTime = std::chrono::system_clock::time_point;

// A recorder of the bench as the operator tells it from the others; one
// another program has held since it was first seen by where it is.
std::string Named(const Attachment& attachment) {
  if (!attachment.heldUnlisted && !attachment.otherStation) return PlacedText(attachment.serial, attachment.port);
  if (attachment.otherStation) {
    return attachment.port.empty() ? std::string("a recorder at no port this station knows")
                                   : "a recorder at port " + attachment.port;
  }
  return attachment.port.empty() ? std::string("a recorder in use (port not known)")
                                 : "the recorder in use at port " + attachment.port;
}

// The search's verdict on a bench: every recorder present, each by its
// serial number and port, those this bench's own attempts hold among them;
// not another station's.
std::string FoundOnTheBench(const std::list<Attachment>& present) {
  std::string named;
  for (const Attachment& attachment : present) {
    if (!attachment.otherStation) named += (named.empty() ? "" : ", ") + Named(attachment);
  }
  return named.empty() ? std::string(kNotFoundVerdict) : FoundVerdict(named);
}

// The bench's rule, said once when it starts.
std::string RuleLine(const Options& options) {
  std::string rule =
      options.everyAttachment
          ? "Every recorder is programmed each time it is plugged in, whatever its serial number."
          : std::string("A recorder with a serial number is programmed once in this run") +
                (options.logFile && !options.ignoreLog ? " and not when the log records it programmed" : "") +
                "; one without a serial number, each time it is plugged in.";
  rule += " A failed one is tried again when it is plugged in again.";
  if (!options.ports.empty()) {
    std::string ports;
    for (const std::string& port : options.ports) ports += (ports.empty() ? "" : ", ") + port;
    rule += std::string(" Only recorders at port") + (options.ports.size() == 1 ? " " : "s ") + ports +
            ", or behind a hub plugged in there.";
  }
  return rule + "\r\n";
}

// The log, followed as other benches append to it: each reading takes what
// the file gained since the last one.
class LedgerFollower {
 public:
  LedgerFollower(Run& run, BenchLedger& ledger) : run_(run), ledger_(ledger) {}

  // Reads the whole log as it stands; with --ignore-log, only notes its end,
  // so that only what is appended from now on counts: nothing before it is
  // parsed.
  void Start() {
    if (!run_.options.ignoreLog) return Refresh();
    std::string nothing, reason;
    std::uint64_t fileBytes = 0;
    if (ReadFileFrom(*run_.options.logFile, 0, 0, nothing, fileBytes, reason)) offset_ = fileBytes;
  }

  // What other writers appended since the last reading, a chunk at a time;
  // an interrupt ends it between chunks (the bench then ends too). A log
  // found shorter than what was read of it was emptied under the bench (a
  // rotation's copy-and-truncate): it is read again from its start, and
  // what it held before stays known.
  void Refresh() {
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
      if (run_.Interrupted()) return;
      std::string text, reason;
      std::uint64_t fileBytes = 0;
      if (!ReadFileFrom(*run_.options.logFile, offset_, kChunk, text, fileBytes, reason)) {
        if (!unreadableSaid_) run_.terminal.Error("cannot read the log " + *run_.options.logFile + ": " + reason);
        unreadableSaid_ = true;
        return;
      }
      if (fileBytes < offset_) {
        StartAgain();
        continue;
      }
      offset_ += text.size();
      ledger_.Take(text);
      if (text.size() < kChunk) break;
    }
    const std::string skipped = SkippedWords(*run_.options.logFile, ledger_.tally());
    if (ledger_.tally().skipped != skippedSaid_) run_.terminal.Error(skipped);
    skippedSaid_ = ledger_.tally().skipped;
  }

 private:
  void StartAgain() {
    run_.terminal.Error("the log " + *run_.options.logFile +
                        " is shorter than when it was last read (emptied by a log rotation?): reading it again "
                        "from its start");
    ledger_.StartAgain();
    offset_ = 0;
  }

  Run& run_;
  BenchLedger& ledger_;
  std::uint64_t offset_ = 0;
  bool unreadableSaid_ = false;
  std::size_t skippedSaid_ = 0;
};

// How many attempts run at once. Each is a thread that mostly waits on its
// recorder; a bench is a few hubs of four to seven sockets, so this bound is
// met only by a fault (a burst of phantom interfaces), and caps the threads
// and open handles it could cost. A recorder due beyond it waits for a free
// place, and its wait shows in its record ("ms": "wait").
constexpr std::size_t kMostAttemptsAtOnce = 32;

// The operator's text of one attempt among several at once: whole lines,
// each begun with the recorder it is about.
class AttemptLines {
 public:
  AttemptLines(Terminal& terminal, std::string prefix) : terminal_(terminal), prefix_(std::move(prefix)) {}
  ~AttemptLines() {
    if (!pending_.empty()) terminal_.Operator(prefix_ + pending_ + "\r\n");
  }
  AttemptLines(const AttemptLines&) = delete;
  AttemptLines& operator=(const AttemptLines&) = delete;

  void Take(const std::string& text) {
    for (const char c : text) {
      if (c == '\r') continue;
      if (c != '\n') {
        pending_ += c;
        continue;
      }
      if (!pending_.empty()) terminal_.Operator(prefix_ + pending_ + "\r\n");
      pending_.clear();
    }
  }

 private:
  Terminal& terminal_;
  const std::string prefix_;
  std::string pending_;
};

// A recorder whose interface that takes the report was refused to this user
// just after it arrived (udev applies the access rule to each interface on
// its own): the attempt waits for that interface while the bounded retry runs.
bool AwaitsRefusedInterface(const Inventory& inventory, const InventoryRecorder& recorder) {
  if (recorder.port.empty()) return false;
  const auto takesReport = [&](std::size_t index) {
    const auto& lengths = inventory.interfaces[index].reportLengths;
    return lengths && lengths->output >= kRecordReportBytes;
  };
  if (std::any_of(recorder.interfaces.begin(), recorder.interfaces.end(), takesReport)) return false;
  return std::any_of(inventory.interfaces.begin(), inventory.interfaces.end(), [&](const InventoryInterface& entry) {
    return entry.namesRecorder && entry.port == recorder.port && entry.open == InventoryInterface::Open::Failed &&
           entry.openFailure == OpenFailure::Refused;
  });
}

// What an attempt running on a thread of its own hands back to the bench.
struct Settled {
  enum class Kind {
    Attempted,    // an attempt was made: result and json are set
    NotAgain,     // once held, the log said it was programmed: not written
    InUse,        // another program holds it
    Interrupted,  // stopped before anything was written
  };
  std::uint64_t attachment = 0;
  std::optional<std::u16string> onceSerial;  // the serial number it held in serialsInFlight_
  Kind kind = Kind::Attempted;
  AttemptResult result{};
  Json json{};
};

// The attempts running, each on a thread of its own, and what those that
// ended handed back. A thread that cannot be had runs its attempt here.
class Flights {
 public:
  Flights(CliClock& clock, SearchWaiter& waiter) : clock_(clock), waiter_(waiter) {}
  ~Flights() { JoinAll(); }
  Flights(const Flights&) = delete;
  Flights& operator=(const Flights&) = delete;

  void Start(std::function<Settled()> attempt) {
    clock_.WorkBegan();
    flights_.emplace_back();
    Flight& flight = flights_.back();
    const auto run = [this, &flight, attempt = std::move(attempt)] {
      Settled settled = attempt();
      {
        const std::lock_guard lock(mutex_);
        settled_.push_back(std::move(settled));
      }
      flight.ended = true;
      clock_.WorkEnded();
      waiter_.AttemptEnded();
    };
    try {
      flight.thread = std::thread(run);
    } catch (const std::system_error&) {
      run();
    }
  }

  std::size_t Running() const {
    return static_cast<std::size_t>(
        std::count_if(flights_.begin(), flights_.end(), [](const Flight& flight) { return !flight.ended; }));
  }

  // What the attempts that ended since the last call handed back, in the
  // order they ended; their threads are joined.
  std::vector<Settled> TakeSettled() {
    for (auto it = flights_.begin(); it != flights_.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
      it = flights_.erase(it);
    }
    const std::lock_guard lock(mutex_);
    return std::exchange(settled_, {});
  }

  void JoinAll() {
    for (Flight& flight : flights_) {
      if (flight.thread.joinable()) flight.thread.join();
    }
  }

 private:
  struct Flight {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  CliClock& clock_;
  SearchWaiter& waiter_;
  std::list<Flight> flights_;  // a list: a running thread's Flight stays where it is
  std::mutex mutex_;
  std::vector<Settled> settled_;
};

// program --each: watches for recorders and programs each once as it
// appears. Each attachment goes through its own attempt, on a thread of its
// own, as soon as a search lists it: its interface held, then what the log
// says read, then connect, write, verdict and late outcome. A recorder that
// is slow or stuck delays only itself.
class ProgramEach {
 public:
  explicit ProgramEach(Run& run) : run_(run), follower_(run, ledger_) {}

  int Work() {
    ShowBoardOnATerminal();
    run_.namesRecorders = true;
    if (!run_.options.ports.empty()) {
      run_.examined = [ports = run_.options.ports](const std::string& port) { return PortCovered(ports, port); };
    }
    run_.terminal.Operator(RuleLine(run_.options));
    if (run_.options.logFile) StartLedger();
    SearchWaiter waiter(run_, kProgramPollingSeconds);
    Flights flights(run_.clock, waiter);
    bool searchDue = true;
    while (!Stopping()) {
      // Those that ended are counted before --count leaves room for more.
      Reap(flights);
      if (Finished()) break;
      if (searchDue && !Search(waiter, flights)) break;
      Reap(flights);
      if (Finished() || Stopping()) break;
      // The board's clock and rate move on by the second.
      const auto redrawAt = run_.clock.Now() + std::chrono::seconds(1);
      const SearchWaiter::Wake wake = waiter.WaitForNextSearch(board_ ? std::optional(redrawAt) : std::nullopt);
      if (wake == SearchWaiter::Wake::Interrupted) break;
      if (wake == SearchWaiter::Wake::Limit) board_->Redraw();
      searchDue = wake == SearchWaiter::Wake::SearchDue || leftWaiting_;
    }
    // What is running ends as it may: one that has not written stops, a
    // write the system still holds is awaited, and each is counted.
    stopping_ = true;
    flights.JoinAll();
    Reap(flights);
    EndBoard();
    return Summary();
  }

 private:
  bool Stopping() const { return run_.Interrupted() || run_.terminal.OutputBroken() || run_.auditFailed; }
  // --count attempts settled.
  bool Finished() const { return run_.options.count != 0 && attempts_ >= run_.options.count; }
  // Whether --count leaves room for another attempt beside those running.
  bool RoomForAnother(const Flights& flights) const {
    return run_.options.count == 0 || attempts_ + flights.Running() < run_.options.count;
  }

  // On a terminal that takes its control sequences, unless --lines or
  // --json: the station board, on the terminal's alternate screen, as top
  // and less use it, so that the shell's screen is as it was when it ends.
  void ShowBoardOnATerminal() {
    if (run_.options.lines || run_.terminal.json() || !run_.environment.outputTerminal) return;
    const auto size = run_.environment.outputTerminal();
    if (!size) return;
    StationBoard::Settings settings;
    settings.title = "vexa-update program --each: " VEXA_PACKAGE_IDENTIFIER " version " VEXA_VERSION_TEXT;
    settings.target = run_.options.target;
    settings.bell = run_.options.bell;
    run_.terminal.Draw("\x1b[?1049h\x1b[?25l");
    const auto source = run_.environment.outputTerminal;
    board_.emplace(
        settings, [this](const std::string& drawing) { run_.terminal.Draw(drawing); },
        [source] { return source().value_or(TerminalSize{}); }, [this] { return run_.clock.WallNow(); });
    run_.terminal.ShowBoard([this](const std::string& text) { board_->Message(text); });
    const std::string rule = RuleLine(run_.options);
    board_->Message(rule.substr(0, rule.size() - 2));  // without its line end
  }

  // Back to the shell's screen, with the rows as they stood, as lines.
  void EndBoard() {
    if (!board_) return;
    run_.terminal.EndBoard();
    run_.terminal.Draw("\x1b[?25h\x1b[?1049l");
    for (const std::string& line : board_->FinalLines()) run_.terminal.Result(line + "\n");
  }

  // A row of the board: the port, or the recorder itself where it names none.
  static std::string RowKey(const Attachment& attachment) {
    if (!attachment.port.empty()) return attachment.port;
    return "(no port) " + (attachment.serial.empty() ? "#" + std::to_string(attachment.id) : Shown(attachment.serial));
  }
  static std::string RowLabel(const Attachment& attachment) {
    if (attachment.heldUnlisted || attachment.otherStation) return {};  // not known
    return attachment.serial.empty() ? std::string("(no serial)") : Shown(attachment.serial);
  }
  void ShowRow(const Attachment& attachment, RowState state, const std::string& detail = {},
               std::optional<WallTime> when = std::nullopt) {
    if (board_) board_->Set(RowKey(attachment), RowLabel(attachment), state, detail, when);
  }
  // The rows of the recorders that left since the last search wait for the next.
  void ShowWhoLeft() {
    if (!board_) return;
    std::set<std::string> present;
    for (const Attachment& attachment : tracker_.Current()) present.insert(RowKey(attachment));
    for (const std::string& key : rowsPresent_) {
      if (present.count(key) == 0) board_->Left(key);
    }
    rowsPresent_ = std::move(present);
  }

  void StartLedger() {
    follower_.Start();
    const std::size_t records = ledger_.tally().records, programmed = ledger_.ProgrammedSerials();
    if (run_.options.ignoreLog || records == 0) return;
    std::string line = *run_.options.logFile + ": " + std::to_string(records) + (records == 1 ? " record" : " records") +
                       " read";
    if (!run_.options.everyAttachment) {
      line += "; " + std::to_string(programmed) + (programmed == 1 ? " serial number" : " serial numbers") +
              " recorded as programmed will not be programmed again";
    }
    run_.terminal.Operator(line + ".\r\n");
  }

  // One search, its line when what is present changed, and an attempt for
  // each recorder it lists that is due; false once the bench is to stop.
  bool Search(SearchWaiter& waiter, Flights& flights) {
    waiter.SearchStarted();
    // An attachment begins with the search that first sees it, at its start:
    // on Linux a search's open waits while another bench's write is in the
    // kernel, and that bench's record of it must fall within the attachment.
    const WallTime searchBegan = run_.clock.WallNow();
    auto inventory = std::make_shared<const Inventory>(run_.Take());
    if (inventory->interrupted) return false;
    waiter.SearchEnded(*inventory);
    const CliClock::Steady::time_point searchEnded = run_.clock.Now();
    const std::vector<Attachment*> attachments = tracker_.Follow(*inventory, searchBegan);
    SayWhatIsPresent();
    ShowWhoLeft();
    TellHeldUnlisted();
    leftWaiting_ = false;
    for (std::size_t i = 0; i < inventory->recorders.size(); ++i) {
      if (Stopping() || !RoomForAnother(flights)) break;
      StartIfDue(inventory, i, *attachments[i], waiter, flights, searchEnded);
    }
    return true;
  }

  // A bench is searched often: the search line shows only when what is
  // present changes.
  void SayWhatIsPresent() {
    std::vector<std::pair<std::u16string, std::string>> present;
    for (const Attachment& attachment : tracker_.Current()) {
      if (!attachment.otherStation) present.emplace_back(attachment.serial, attachment.port);
    }
    if (saidOnce_ && present == lastPresent_) return;
    saidOnce_ = true;
    lastPresent_ = std::move(present);
    run_.terminal.Operator(kSearchingLine);
    run_.terminal.Operator(FoundOnTheBench(tracker_.Current()));
  }

  // A recorder another program held from the moment it was first seen: its
  // attachment began then, and it is attempted once the hold ends.
  void TellHeldUnlisted() {
    for (Attachment& attachment : tracker_.Current()) {
      if (attachment.otherStation) TellOtherPort(attachment);
      if (!attachment.heldUnlisted || attachment.toldInUse || !PortCovered(run_.options.ports, attachment.port)) {
        continue;
      }
      attachment.toldInUse = true;
      ShowRow(attachment, RowState::InUse);
      run_.terminal.Operator(Named(attachment) + ": held by another program; tried again at the next search.\r\n");
      if (run_.terminal.json()) run_.terminal.JsonLine(EventJson("in-use", attachment));
    }
  }

  void StartIfDue(const std::shared_ptr<const Inventory>& inventory, std::size_t index, Attachment& attachment,
                  SearchWaiter& waiter, Flights& flights, CliClock::Steady::time_point searchEnded) {
    const InventoryRecorder& recorder = inventory->recorders[index];
    if (attachment.attempted || attachment.inFlight || attachment.toldNotAgain) return;
    if (!PortCovered(run_.options.ports, recorder.port)) return TellOtherPort(attachment);
    if (AwaitsRefusedInterface(*inventory, recorder) && waiter.RetryPending()) return;
    // Two of one serial number: the rule for the second follows from the first.
    const bool once = OnceBySerial(attachment);
    if (flights.Running() == kMostAttemptsAtOnce || (once && serialsInFlight_.count(recorder.serial) != 0)) {
      leftWaiting_ = true;
      return;
    }
    if (const auto when = ProgrammedWhen(attachment)) return TellNotAgain(attachment, *when);
    attachment.inFlight = true;
    if (once) serialsInFlight_.insert(recorder.serial);
    const Attachment copy = attachment;
    const std::int64_t searchMs = run_.lastSearchMs;
    flights.Start([this, inventory, index, copy, searchEnded, searchMs, once] {
      Settled settled = Attempt(*inventory, index, copy, searchEnded, searchMs);
      if (once) settled.onceSerial = copy.serial;
      return settled;
    });
  }

  bool OnceBySerial(const Attachment& attachment) const {
    return !attachment.serial.empty() && !run_.options.everyAttachment;
  }

  // One attachment's attempt, on its own thread: the hold on its interface
  // comes first, so that what the log says is read once no other bench can
  // write this recorder, and only then is it decided.
  Settled Attempt(const Inventory& inventory, std::size_t index, const Attachment& attachment,
                  CliClock::Steady::time_point searchEnded, std::int64_t searchMs) {
    const InventoryRecorder& recorder = inventory.recorders[index];
    Settled settled;
    settled.attachment = attachment.id;
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(run_.clock.Now() - searchEnded).count();
    HeldRecorder held(*run_.devices.devices, inventory, recorder, run_.clock);
    if (held.InUse()) {
      settled.kind = Settled::Kind::InUse;
      ShowRow(attachment, RowState::InUse);
      if (!attachment.toldInUse) {
        run_.terminal.Operator(Placed(recorder) + ": in use by another program; tried again at the next search.\r\n");
      }
      return settled;
    }
    {
      const std::lock_guard lock(ledgerMutex_);
      if (!LogStillInPlace()) {
        settled.kind = Settled::Kind::Interrupted;
        return settled;
      }
      if (run_.options.logFile) follower_.Refresh();
      if (const auto when = ProgrammedWhenHeld(attachment)) {
        settled.kind = Settled::Kind::NotAgain;
        SayNotAgain(attachment, *when);
        return settled;
      }
    }
    ShowRow(attachment, RowState::Programming);
    AttemptLines lines(run_.terminal, Placed(recorder) + ": ");
    settled.result = ProgramHeldAndRecord(
        run_, held, [&](const std::string& text) { lines.Take(text); }, settled.json,
        {searchMs, waitMs, [this] { return StopAsked(); }});
    if (settled.result.interrupted) settled.kind = Settled::Kind::Interrupted;
    ShowResult(attachment, settled.result);
    if (EndedProgrammed(settled.result) && !attachment.serial.empty()) {
      const std::lock_guard lock(ledgerMutex_);
      programmedHere_.emplace(JsonText(attachment.serial), run_.clock.WallNow());
    }
    return settled;
  }

  // What became of an attempt, on its row: programmed, or failed with why
  // and what the operator does about it.
  void ShowResult(const Attachment& attachment, const AttemptResult& result) {
    if (result.interrupted) return ShowRow(attachment, RowState::Waiting);
    if (EndedProgrammed(result)) return ShowRow(attachment, RowState::Programmed, {}, run_.clock.WallNow());
    const std::string why = result.cause ? std::string(result.cause->stage) + " failed: " + result.cause->message
                                         : std::string("not programmed");
    const char* remedy = result.reportTooShort ? "; no interface of it takes the record"
                                               : "; unplug it and plug it in again to try again";
    ShowRow(attachment, RowState::Failed, why + remedy);
  }

  // Whether the log's path still names the file this bench appends to. A log
  // deleted or replaced under the bench would take its records where no one
  // reads them, and the next bench would program those recorders again:
  // nothing more is programmed (exit 74). With ledgerMutex_ taken.
  bool LogStillInPlace() {
    std::string reason;
    if (run_.auditLog == nullptr || run_.auditLog->StillAtPath(*run_.options.logFile, reason)) return true;
    if (!run_.auditFailed.exchange(true)) {
      run_.terminal.Error("the log " + *run_.options.logFile + " is no longer the file this bench appends to (" +
                          reason + "); nothing more is programmed: start the bench again to go on with it");
    }
    return false;
  }

  // Whether an attempt that has not written yet is to write nothing.
  bool StopAsked() const { return stopping_ || run_.Interrupted() || run_.auditFailed; }

  // What the attempts that ended handed back: counted, and in JSON.
  void Reap(Flights& flights) {
    for (Settled& settled : flights.TakeSettled()) {
      Attachment* attachment = tracker_.Find(settled.attachment);
      if (attachment != nullptr) attachment->inFlight = false;
      if (settled.onceSerial) {
        const auto inFlight = serialsInFlight_.find(*settled.onceSerial);
        if (inFlight != serialsInFlight_.end()) serialsInFlight_.erase(inFlight);
      }
      switch (settled.kind) {
        case Settled::Kind::Attempted:
          Count(attachment, settled.result);
          if (run_.terminal.json()) run_.terminal.JsonLine(settled.json);
          break;
        case Settled::Kind::NotAgain:
          if (attachment != nullptr) attachment->toldNotAgain = true;
          break;
        case Settled::Kind::InUse:
          if (attachment != nullptr && !attachment->toldInUse) {
            attachment->toldInUse = true;
            if (run_.terminal.json()) run_.terminal.JsonLine(EventJson("in-use", *attachment));
          }
          break;
        case Settled::Kind::Interrupted: break;
      }
    }
  }

  void Count(Attachment* attachment, const AttemptResult& result) {
    if (attachment != nullptr) {
      attachment->attempted = true;
      attachment->awaitsTakingInterface = result.reportTooShort;
    }
    ++attempts_;
    if (EndedProgrammed(result)) {
      ++programmed_;
    } else {
      ++failed_;
    }
  }

  // When this run, or a record in the log as read so far, programmed this
  // attachment's recorder; none when the rule lets it be programmed.
  std::optional<WallTime> ProgrammedWhen(const Attachment& attachment) {
    const std::lock_guard lock(ledgerMutex_);
    return ProgrammedWhenHeld(attachment);
  }
  // The same, with ledgerMutex_ taken.
  std::optional<WallTime> ProgrammedWhenHeld(const Attachment& attachment) const {
    const std::string serial = JsonText(attachment.serial);
    std::optional<WallTime> when;
    if (OnceBySerial(attachment)) {
      const auto here = programmedHere_.find(serial);
      if (here != programmedHere_.end()) when = here->second;
      const auto logged = ledger_.ProgrammedAt(serial);
      if (logged && (!when || *logged < *when)) when = logged;
    } else if (!attachment.port.empty() && ledger_.ProgrammedThereSince(serial, attachment.port, attachment.began)) {
      // Another bench programmed this very attachment while this one waited.
      when = attachment.began;
    }
    return when;
  }

  void TellNotAgain(Attachment& attachment, WallTime when) {
    if (!attachment.toldNotAgain) SayNotAgain(attachment, when);
    attachment.toldNotAgain = true;
  }

  void SayNotAgain(const Attachment& attachment, WallTime when) {
    ShowRow(attachment, RowState::NotAgain, {}, when);
    run_.terminal.Operator(PlacedText(attachment.serial, attachment.port) + ": programmed at " +
                           LocalTimeText(when, run_.clock.WallNow()) + "; not programmed again.\r\n");
    if (!run_.terminal.json()) return;
    Json event = EventJson("not-programmed-again", attachment);
    event["programmed"] = Rfc3339Utc(when);
    run_.terminal.JsonLine(event);
  }

  // A recorder at a port --port did not ask for: another station's, said once.
  void TellOtherPort(Attachment& attachment) {
    if (attachment.toldOtherPort) return;
    attachment.toldOtherPort = true;
    ShowRow(attachment, RowState::OtherStation);
    run_.terminal.Operator(Named(attachment) + ": not at this station's ports; not programmed here.\r\n");
    if (run_.terminal.json()) run_.terminal.JsonLine(EventJson("not-this-station", attachment));
  }

  // What the bench told the operator of a recorder instead of an attempt.
  static Json EventJson(const char* event, const Attachment& attachment) {
    return Json{{"event", event}, {"serial", JsonText(attachment.serial)}, {"port", PortJson(attachment.port)}};
  }

  int Summary() {
    if (run_.terminal.json()) {
      run_.terminal.JsonLine(Json{{"summary", {{"programmed", programmed_}, {"failed", failed_}}}});
    } else {
      // Attempts, not recorders: a recorder plugged in again after a failure,
      // or one without a serial number, is programmed again and counts again.
      run_.terminal.Result("\n" + std::to_string(programmed_) +
                           (programmed_ == 1 ? " programming, " : " programmings, ") + std::to_string(failed_) +
                           " failed.\n");
    }
    if (attempts_ == 0 && run_.Interrupted()) {
      run_.terminal.Error("interrupted");
      return kExitInterrupted;
    }
    if (run_.auditFailed) return kExitOutputFailed;
    return failed_ == 0 ? kExitDone : kExitFailed;
  }

  Run& run_;
  // The log as read so far and what this run programmed, shared by the
  // attempts: taken under ledgerMutex_.
  std::mutex ledgerMutex_;
  BenchLedger ledger_;
  LedgerFollower follower_;
  std::map<std::string, WallTime> programmedHere_;  // by serial number (JSON form): when this run programmed it
  // The main thread's own.
  AttachmentTracker tracker_;
  std::multiset<std::u16string> serialsInFlight_;  // those programmed once by serial number, being attempted
  bool leftWaiting_ = false;                       // a due recorder waits for an attempt to end
  bool saidOnce_ = false;
  std::vector<std::pair<std::u16string, std::string>> lastPresent_;
  std::atomic<bool> stopping_{false};
  unsigned attempts_ = 0, programmed_ = 0, failed_ = 0;
  // On a terminal: the station board, and the rows with a recorder now.
  std::optional<StationBoard> board_;
  std::set<std::string> rowsPresent_;
};

}  // namespace

int RunProgramEach(Run& run) { return ProgramEach(run).Work(); }

}  // namespace vexa::cli
