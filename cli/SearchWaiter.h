#pragma once
// What a command that searches again and again (program, program --each,
// watch) waits with between searches: it listens for the system's
// announcements of HID interfaces from before its first search, asks the
// schedule (cli/SearchSchedule.h) when the next search is due, and waits
// for that while an interrupt, an announcement or the end of an attempt
// running on a thread of its own may come.

#include <memory>
#include <optional>

#include "device/Doorbell.h"
#include "device/HidAnnouncements.h"
#include "cli/Run.h"
#include "cli/SearchSchedule.h"

namespace vexa::cli {

class SearchWaiter {
 public:
  using TimePoint = CliClock::Steady::time_point;

  // pollingSeconds: the command's interval when nothing is announced.
  SearchWaiter(Run& run, unsigned pollingSeconds);
  SearchWaiter(const SearchWaiter&) = delete;
  SearchWaiter& operator=(const SearchWaiter&) = delete;

  // Whether announcements are listened to (not with --poll, nor where the
  // system does not give them).
  bool Listening() const { return listener_ != nullptr; }

  void SearchStarted();
  void SearchEnded(const Inventory& inventory);
  TimePoint NextSearchAt() const { return schedule_.NextSearchAt(); }
  bool AnnouncedSinceSearch() const { return schedule_.AnnouncedSinceSearch(); }
  // A recorder interface refused this user just after an announcement and
  // is searched again soon: its refusal does not stand yet.
  bool RetryPending() const { return schedule_.RetryPending(); }

  // Rung, from any thread, by an attempt that has ended.
  void AttemptEnded() { attemptEnded_.Ring(); }

  enum class Wake { SearchDue, Limit, Interrupted, AttemptEnded };
  // Waits until the next search is due, `limit` has come, an interrupt, or
  // an attempt has ended since the last wait.
  Wake WaitForNextSearch(std::optional<TimePoint> limit = std::nullopt);

 private:
  void TakeAnnouncements();
  // A listener that stopped hearing the system is let go, once, and said so.
  void FallBackWhenDeaf();

  Run& run_;
  unsigned pollingSeconds_;
  Doorbell wake_;                               // rung by each of the bells below
  Doorbell announced_{wake_};                   // by the listener
  Doorbell attemptEnded_{wake_};                // by AttemptEnded
  std::unique_ptr<HidAnnouncements> listener_;  // after its bell: stopped before it goes
  SearchSchedule schedule_;
};

}  // namespace vexa::cli
