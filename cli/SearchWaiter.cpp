/*
 * Folds three reasons to stop waiting (a due search, an attempt's end, an interrupt) and the
 * caller's limit into one sleep on wake_. The caller brackets each search with SearchStarted and
 * SearchEnded, then calls WaitForNextSearch, which loops until one of them holds. An announcement
 * does not end the wait by itself: it is passed to the schedule, whose due time is then read
 * again.
 */
#include "cli/SearchWaiter.h"

#include <algorithm>

#include "cli/OptionChecks.h"

namespace vexa::cli {
namespace {

std::unique_ptr<HidAnnouncements> Listen(Run& run, Doorbell& bell) {
  if (run.options.poll) return nullptr;
  if (run.devices.announcements) return run.devices.announcements(bell);
  return run.environment.systemAnnouncements ? run.environment.systemAnnouncements(bell) : nullptr;
}

// Only interfaces that name a recorder count, so a keyboard that refuses to open does not make the
// search look refused.
bool RefusedAccess(const Inventory& inventory) {
  return std::any_of(inventory.interfaces.begin(), inventory.interfaces.end(), [](const InventoryInterface& entry) {
    return entry.namesRecorder && entry.open == InventoryInterface::Open::Failed &&
           entry.openFailure == OpenFailure::Refused;
  });
}

ScheduleSettings SettingsFor(const Run& run, bool listening, unsigned pollingSeconds) {
  ScheduleSettings settings;
  // An interval given by the operator wins in both modes; the default alone depends on whether a
  // listener exists.
  const unsigned defaultSeconds = listening ? kAnnouncedSafetyNetSeconds : pollingSeconds;
  settings.safetyNet = std::chrono::seconds(run.options.intervalSeconds.value_or(defaultSeconds));
  return settings;
}

}  // namespace

// Members are built in the order the class declares them: the bells before Listen takes one, and
// listener_ before the schedule's settings test it. Reordering the declarations would break this.
SearchWaiter::SearchWaiter(Run& run, unsigned pollingSeconds)
    : run_(run),
      pollingSeconds_(pollingSeconds),
      listener_(Listen(run, announced_)),
      schedule_(SettingsFor(run, listener_ != nullptr, pollingSeconds)) {}

void SearchWaiter::SearchStarted() {
  // What rang before the search began is what it will see.
  TakeAnnouncements();
  schedule_.SearchStarted(run_.clock.Now());
}

void SearchWaiter::SearchEnded(const Inventory& inventory) {
  schedule_.SearchEnded(run_.clock.Now(), RefusedAccess(inventory));
}

void SearchWaiter::TakeAnnouncements() {
  if (announced_.Answer()) schedule_.Announced(run_.clock.Now());
  FallBackWhenDeaf();
}

void SearchWaiter::FallBackWhenDeaf() {
  if (!listener_ || listener_->Listening()) return;
  // With the listener gone, later calls stop at the first test, so the error below is told once.
  listener_.reset();
  const unsigned seconds = run_.options.intervalSeconds.value_or(pollingSeconds_);
  schedule_.AnnouncementsStopped(run_.clock.Now(), std::chrono::seconds(seconds));
  run_.terminal.Error("the system's announcements of HID devices stopped; searching every " + std::to_string(seconds) +
                      (seconds == 1 ? " second" : " seconds") + " instead");
}

SearchWaiter::Wake SearchWaiter::WaitForNextSearch(std::optional<TimePoint> limit) {
  for (;;) {
    if (run_.Interrupted()) return Wake::Interrupted;
    // Answered before the bells it stands for are looked at: a ring that
    // comes after this is not slept through.
    wake_.Answer();
    if (attemptEnded_.Answer()) return Wake::AttemptEnded;
    TakeAnnouncements();
    const TimePoint now = run_.clock.Now();
    const TimePoint due = schedule_.NextSearchAt();
    if (now >= due) return Wake::SearchDue;
    if (limit && now >= *limit) return Wake::Limit;
    // The earliest of the times wins: due in 30 s, limit in 10 s and a listener's plan in 4 s give
    // a sleep of 4 s, after which the loop looks again.
    TimePoint until = limit ? std::min(due, *limit) : due;
    if (listener_) {
      // A plan already past is raised to now, so the sleep is never given a time before the
      // present.
      if (const auto planned = listener_->NextPlanned()) until = std::min(until, std::max(*planned, now));
    }
    run_.clock.SleepUntilRung(until, run_.environment.interrupted, wake_);
    if (listener_) listener_->Advance(run_.clock.Now());
  }
}

}  // namespace vexa::cli
