#include "cli/SearchSchedule.h"

#include <algorithm>

namespace vexa::cli {

void SearchSchedule::SearchStarted(TimePoint at) {
  safetyNetAt_ = at + settings_.safetyNet;
  burstStart_.reset();
  retryAt_.reset();
}

void SearchSchedule::SearchEnded(TimePoint at, bool refusedAccess) {
  // Only a refusal that follows an announcement may be udev's race; one seen
  // at start, or once the retries are spent, stands.
  if (refusedAccess && retriesLeft_ > 0) {
    --retriesLeft_;
    retryAt_ = at + settings_.refusedRetry;
    return;
  }
  retriesLeft_ = 0;
  retryAt_.reset();
}

void SearchSchedule::Announced(TimePoint at) {
  if (!burstStart_) {
    burstStart_ = at;
    burstLatest_ = at;
  }
  burstLatest_ = std::max(burstLatest_, at);
  retriesLeft_ = settings_.refusedRetries;
}

SearchSchedule::TimePoint SearchSchedule::NextSearchAt() const {
  TimePoint next = safetyNetAt_;
  if (burstStart_) {
    next = std::min(next, std::min(burstLatest_ + settings_.settle, *burstStart_ + settings_.longestSettle));
  }
  if (retryAt_) next = std::min(next, *retryAt_);
  return next;
}

void SearchSchedule::AnnouncementsStopped(TimePoint at, Duration interval) {
  settings_.safetyNet = interval;
  safetyNetAt_ = at;
}

}  // namespace vexa::cli
