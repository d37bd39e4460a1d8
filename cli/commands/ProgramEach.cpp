#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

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
#include "programming/OperatorLines.h"

namespace vexa::cli {
namespace {

using WallTime = std::chrono::system_clock::time_point;

// The search's verdict on a bench: the first recorder, and how many more.
std::string FoundOnTheBench(const Inventory& inventory) {
  const std::size_t more = inventory.recorders.size() - 1;
  const std::string first = Shown(inventory.recorders.front().serial);
  return more == 0 ? FoundVerdict(first) : FoundVerdict(first + " and " + std::to_string(more) + " more");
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
  // so that only what is appended from now on counts.
  void Start() {
    if (!run_.options.ignoreLog) return Refresh();
    BenchLedger ignored;
    LedgerFollower skipping(run_, ignored);
    skipping.quiet_ = true;
    skipping.Refresh();
    offset_ = skipping.offset_;
  }

  // What other writers appended since the last reading. A log found shorter
  // than what was read of it was emptied under the bench (a rotation's
  // copy-and-truncate): it is read again from its start, and what it held
  // before stays known.
  void Refresh() {
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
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
    if (!quiet_ && ledger_.tally().skipped != skippedSaid_) run_.terminal.Error(skipped);
    skippedSaid_ = ledger_.tally().skipped;
  }

 private:
  void StartAgain() {
    if (!quiet_) {
      run_.terminal.Error("the log " + *run_.options.logFile +
                          " is shorter than when it was last read (emptied by a log rotation?): reading it again "
                          "from its start");
    }
    ledger_.StartAgain();
    offset_ = 0;
  }

  Run& run_;
  BenchLedger& ledger_;
  std::uint64_t offset_ = 0;
  bool unreadableSaid_ = false;
  std::size_t skippedSaid_ = 0;
  bool quiet_ = false;  // reading only to pass over what is there
};

// How many recorders are programmed at once: a bench hub has four to seven
// sockets, and each attempt is one thread that mostly waits. More that are
// due wait for the search that follows the batch at once.
constexpr std::size_t kMostAttemptsAtOnce = 8;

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

// program --each: watches for recorders and programs each once as it appears.
class ProgramEach {
 public:
  explicit ProgramEach(Run& run) : run_(run), follower_(run, ledger_) {}

  int Work() {
    run_.terminal.Operator(RuleLine(run_.options));
    if (run_.options.logFile) StartLedger();
    SearchWaiter waiter(run_, kProgramPollingSeconds);
    bool firstSearch = true;
    std::vector<std::string> lastListed;
    while (!Done() && !run_.Interrupted() && !run_.terminal.OutputBroken() && !run_.auditFailed) {
      waiter.SearchStarted();
      const Inventory inventory = run_.Take();
      if (inventory.interrupted) break;
      waiter.SearchEnded(inventory);
      // A bench is searched often: the search line shows only when what is
      // listed changes.
      std::vector<std::string> listed = JsonSerials(inventory);
      if (firstSearch || listed != lastListed) {
        run_.terminal.Operator(kSearchingLine);
        run_.terminal.Operator(inventory.recorders.empty() ? std::string(kNotFoundVerdict)
                                                           : FoundOnTheBench(inventory));
      }
      firstSearch = false;
      lastListed = std::move(listed);
      bool more = false;
      if (!AttemptDue(inventory, waiter, more)) break;
      if (Done()) break;
      if (!more) waiter.WaitForNextSearch();
    }
    return Summary();
  }

 private:
  void StartLedger() {
    follower_.Start();
    const std::size_t records = ledger_.tally().records, programmed = ledger_.ProgrammedSerials();
    if (!run_.options.ignoreLog && records != 0) {
      run_.terminal.Operator(*run_.options.logFile + ": " + std::to_string(records) +
                             (records == 1 ? " record" : " records") + " read; " + std::to_string(programmed) +
                             (programmed == 1 ? " serial number" : " serial numbers") +
                             " recorded as programmed will not be programmed again.\r\n");
    }
  }

  // --count attempts made, counting those about to be made.
  bool Done(std::size_t starting = 0) const {
    return run_.options.count != 0 && attempts_ + starting >= run_.options.count;
  }

  // One attempt of a batch: the recorder, held, and what came of it.
  struct DueAttempt {
    Attachment* attachment;
    HeldRecorder held;
    AttemptResult result{};
    Json json{};
  };

  // Attempts the recorders of the search that are due, at once; false once
  // the bench is to stop. `more`: some were left for a search right after.
  bool AttemptDue(const Inventory& inventory, SearchWaiter& waiter, bool& more) {
    const std::vector<Attachment*> attachments = tracker_.Follow(inventory, run_.clock.WallNow());
    std::vector<DueAttempt> batch;
    std::set<std::u16string> serialsInBatch;
    for (std::size_t i = 0; i < inventory.recorders.size(); ++i) {
      if (run_.Interrupted() || run_.auditFailed || Done(batch.size())) break;
      const InventoryRecorder& recorder = inventory.recorders[i];
      Attachment& attachment = *attachments[i];
      if (attachment.attempted || !PortCovered(run_.options.ports, recorder.port)) continue;
      if (AwaitsRefusedInterface(inventory, recorder) && waiter.RetryPending()) continue;
      // Two of one serial number: the rule for the second follows from the first.
      const bool once = !recorder.serial.empty() && !run_.options.everyAttachment;
      if (batch.size() == kMostAttemptsAtOnce || (once && serialsInBatch.count(recorder.serial) != 0)) {
        more = true;
        continue;
      }
      if (run_.options.logFile) follower_.Refresh();
      if (ProgrammedBefore(attachment)) continue;
      HeldRecorder held(*run_.devices.devices, inventory, recorder, run_.clock);
      if (held.InUse()) {
        if (!attachment.toldInUse) {
          run_.terminal.Operator(Placed(recorder) + ": in use by another program; tried again at the next search.\r\n");
        }
        attachment.toldInUse = true;
        continue;
      }
      if (once) serialsInBatch.insert(recorder.serial);
      batch.push_back(DueAttempt{&attachment, std::move(held)});
    }
    RunAtOnce(batch);
    bool interrupted = false;
    for (DueAttempt& due : batch) {
      if (due.result.interrupted) {
        interrupted = true;
        continue;
      }
      Count(*due.attachment, due.result);
      if (run_.terminal.json()) run_.terminal.JsonLine(due.json);
    }
    return !interrupted;
  }

  // Runs the batch, each attempt on a thread of its own when there are
  // several, so that a recorder that does not take the report delays no
  // other. A batch of one speaks as the dialog's pane does; in a larger one
  // each line is whole and says which recorder it is about.
  void RunAtOnce(std::vector<DueAttempt>& batch) {
    if (batch.size() == 1) {
      DueAttempt& due = batch.front();
      due.result = ProgramHeldAndRecord(
          run_, due.held, [&](const std::string& text) { run_.terminal.Operator(text); }, due.json);
      return;
    }
    std::vector<std::thread> threads;
    for (DueAttempt& due : batch) {
      const auto attempt = [this, &due] {
        AttemptLines lines(run_.terminal, Placed(due.held.recorder()) + ": ");
        due.result = ProgramHeldAndRecord(
            run_, due.held, [&](const std::string& text) { lines.Take(text); }, due.json);
      };
      try {
        threads.emplace_back(attempt);
      } catch (const std::system_error&) {
        attempt();  // no thread to be had: this one runs here, the others go on
      }
    }
    for (std::thread& thread : threads) thread.join();
  }

  void Count(Attachment& attachment, const AttemptResult& result) {
    attachment.attempted = true;
    ++attempts_;
    if (!EndedProgrammed(result)) {
      ++failed_;
      return;
    }
    ++programmed_;
    if (!attachment.serial.empty()) programmedHere_.emplace(JsonText(attachment.serial), run_.clock.WallNow());
  }

  // Whether the rule says this attachment is not to be programmed, because
  // this run, or a record in the log, programmed it already; said once.
  bool ProgrammedBefore(Attachment& attachment) {
    const std::string serial = JsonText(attachment.serial);
    std::optional<WallTime> when;
    if (!attachment.serial.empty() && !run_.options.everyAttachment) {
      const auto here = programmedHere_.find(serial);
      if (here != programmedHere_.end()) when = here->second;
      const auto logged = ledger_.ProgrammedAt(serial);
      if (logged && (!when || *logged < *when)) when = logged;
    } else if (!attachment.port.empty() && ledger_.ProgrammedThereSince(serial, attachment.port, attachment.began)) {
      // Another bench programmed this very attachment while this one waited.
      when = attachment.began;
    }
    if (!when) return false;
    if (!attachment.toldNotAgain) {
      run_.terminal.Operator(PlacedText(attachment.serial, attachment.port) + ": programmed at " +
                             LocalTimeText(*when, run_.clock.WallNow()) + "; not programmed again.\r\n");
    }
    attachment.toldNotAgain = true;
    return true;
  }

  int Summary() {
    if (attempts_ == 0 && run_.Interrupted()) {
      run_.terminal.Error("interrupted");
      return kExitInterrupted;
    }
    if (run_.terminal.json()) {
      run_.terminal.JsonLine(Json{{"summary", {{"programmed", programmed_}, {"failed", failed_}}}});
    } else {
      // Attempts, not recorders: a recorder plugged in again after a failure,
      // or one without a serial number, is programmed again and counts again.
      run_.terminal.Result("\n" + std::to_string(programmed_) +
                           (programmed_ == 1 ? " programming, " : " programmings, ") + std::to_string(failed_) +
                           " failed.\n");
    }
    if (run_.auditFailed) return kExitOutputFailed;
    return failed_ == 0 ? kExitDone : kExitFailed;
  }

  Run& run_;
  BenchLedger ledger_;
  LedgerFollower follower_;
  AttachmentTracker tracker_;
  std::map<std::string, WallTime> programmedHere_;  // by serial number (JSON form): when this run programmed it
  unsigned attempts_ = 0, programmed_ = 0, failed_ = 0;
};

}  // namespace

int RunProgramEach(Run& run) { return ProgramEach(run).Work(); }

}  // namespace vexa::cli
