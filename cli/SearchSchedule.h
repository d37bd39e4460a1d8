#pragma once
// When the commands that search again and again (program, program --each,
// watch) search next: at the safety net's interval after the last search;
// sooner once announcements of HID interfaces settle (a composite recorder
// brings several interfaces in a burst: one search for all of them); and
// every 200 ms, a few times, while a recorder interface that just arrived
// refuses this user (udev may not have applied its access rule yet). Pure
// logic over the times it is told, so that it is tested without waiting.

#include <chrono>
#include <optional>

namespace vexa::cli {

struct ScheduleSettings {
  using Duration = std::chrono::steady_clock::duration;
  Duration safetyNet = std::chrono::seconds(1);
  // A burst has settled after this much quiet...
  Duration settle = std::chrono::milliseconds(30);
  // ...or this long after its first announcement, however busy the system is.
  Duration longestSettle = std::chrono::milliseconds(250);
  // A refused recorder interface after an announcement is searched again this
  // often, at most this many times, before the refusal stands.
  Duration refusedRetry = std::chrono::milliseconds(200);
  unsigned refusedRetries = 10;
};

class SearchSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = ScheduleSettings::Duration;

  explicit SearchSchedule(ScheduleSettings settings) : settings_(settings) {}

  // A search begins: what was announced so far is what it will see.
  void SearchStarted(TimePoint at);
  // It ended; refusedAccess: a recorder interface refused this user.
  void SearchEnded(TimePoint at, bool refusedAccess);
  // The system announced that a HID interface arrived or left (or that
  // announcements were lost).
  void Announced(TimePoint at);
  // Announcements stopped coming at `at`: what they would have told may be
  // lost, so a search is due at once, then one every `interval`.
  void AnnouncementsStopped(TimePoint at, Duration interval);

  // When the next search is due.
  TimePoint NextSearchAt() const;
  // Something was announced since the last search began.
  bool AnnouncedSinceSearch() const { return burstStart_.has_value(); }
  // A refused interface will be searched again before its refusal stands.
  bool RetryPending() const { return retryAt_.has_value(); }

 private:
  ScheduleSettings settings_;
  TimePoint safetyNetAt_{};
  std::optional<TimePoint> burstStart_;
  TimePoint burstLatest_{};
  std::optional<TimePoint> retryAt_;
  unsigned retriesLeft_ = 0;  // granted by an announcement, spent by refused searches
};

}  // namespace vexa::cli
