/*
 * Checks the times SearchSchedule gives for the next search, using time points made up by the
 * tests, so nothing sleeps and no device is involved. Each test stands in for the command that
 * waits: it reports searches with SearchStarted and SearchEnded, reports announcements with
 * Announced, and asks NextSearchAt what is due. The answer is the safety net unless a settled
 * burst or a retry after a refusal comes sooner. A search takes over the announcements reported
 * before its start, so the calls must come in the order of their times.
 */
#include "cli/SearchSchedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vexa::cli {
namespace {

using namespace std::chrono_literals;
using TimePoint = SearchSchedule::TimePoint;
using Ms = std::chrono::milliseconds;

TimePoint At(Ms since) { return TimePoint{} + since; }

// Leaves the settling time, its upper limit and the retries at the defaults of ScheduleSettings;
// the numbers in the cases depend on those defaults.
ScheduleSettings WithSafetyNet(Ms net) {
  ScheduleSettings settings;
  settings.safetyNet = net;
  return settings;
}

// When the search after one at 0 comes, with announcements heard as they
// come while it is not yet due (as the waiting command hears them).
struct BurstCase {
  const char* name;
  std::vector<Ms> announcements;
  Ms nextSearch;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class SearchScheduleBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(SearchScheduleBurst, SearchesOnceTheBurstSettles) {
  SearchSchedule schedule(WithSafetyNet(5000ms));
  schedule.SearchStarted(At(0ms));
  schedule.SearchEnded(At(0ms), false);
  for (const Ms announced : GetParam().announcements) {
    // Stands for the command searching as soon as it is due: later announcements belong to the
    // following search. Without this stop the stream up to 3000 ms would be reported to a schedule
    // whose search at 1250 ms never happened.
    if (At(announced) >= schedule.NextSearchAt()) break;  // the search came first
    schedule.Announced(At(announced));
  }
  EXPECT_EQ(schedule.NextSearchAt(), At(GetParam().nextSearch));
}

// Both ends belong to the list, so 1000 to 3000 ms gives 101 times, each too close to the one
// before for 30 ms of quiet.
std::vector<Ms> EveryTwentyMs(Ms from, Ms to) {
  std::vector<Ms> times;
  for (Ms t = from; t <= to; t += 20ms) times.push_back(t);
  return times;
}

// Each announcement moves the search to 30 ms after itself: 2300, 2310 and 2320 ms lead to 2350
// ms. That delay is capped at 250 ms from the first of the burst, and no announcement moves a
// search beyond the safety net.
const BurstCase kBursts[] = {
    {"NothingAnnouncedWaitsForTheSafetyNet", {}, 5000ms},
    {"OneAnnouncementSettlesAfterThirtyMsOfQuiet", {2300ms}, 2330ms},
    {"ACompositeRecordersThreeInterfacesAreOneSearch", {2300ms, 2310ms, 2320ms}, 2350ms},
    {"AnEndlessStreamIsSearchedAtMost250MsAfterItBegan", EveryTwentyMs(1000ms, 3000ms), 1250ms},
    {"QuietOfExactlyTheSettleEndsTheBurst", {2300ms, 2330ms}, 2330ms},
    {"TheSafetyNetStillComesFirstWhenItIsSooner", {4990ms}, 5000ms},
};

INSTANTIATE_TEST_SUITE_P(Cases, SearchScheduleBurst, ::testing::ValuesIn(kBursts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchSchedule, ASearchTakesWhatWasAnnouncedBeforeIt) {
  SearchSchedule schedule(WithSafetyNet(5000ms));
  schedule.SearchStarted(At(0ms));
  schedule.Announced(At(100ms));
  EXPECT_TRUE(schedule.AnnouncedSinceSearch());
  // Starting the search is enough to use up the announcement at 100 ms, with no SearchEnded
  // reported. Had it stayed pending, NextSearchAt would still give its settling time, 130 ms, and
  // not 5130 ms.
  schedule.SearchStarted(At(130ms));
  EXPECT_FALSE(schedule.AnnouncedSinceSearch());
  EXPECT_EQ(schedule.NextSearchAt(), At(5130ms)) << "the safety net counts from the latest search";
}

// A recorder interface that refuses this user: searched again every 200 ms
// only after an announcement (udev may not have applied its rule yet), at
// most ten times.
struct RefusalCase {
  const char* name;
  bool announcedFirst;
  // Counts from the first search in the loop; the one before the announcement is not among them
  // and is reported as not refused.
  unsigned refusedSearches;  // then it opens
  unsigned expectedRetries;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SearchScheduleRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SearchScheduleRefusal, RetriesOnlyAfterAnAnnouncementAndAtMostTenTimes) {
  const RefusalCase& c = GetParam();
  SearchSchedule schedule(WithSafetyNet(5000ms));
  Ms now = 0ms;
  schedule.SearchStarted(At(now));
  schedule.SearchEnded(At(now), false);
  if (c.announcedFirst) {
    now = 1000ms;
    schedule.Announced(At(now));
    now = 1030ms;
  }
  unsigned searches = 0, retries = 0;
  for (;;) {
    schedule.SearchStarted(At(now));
    // Compared before the count goes up, so 3 refuses the searches numbered 0, 1 and 2 and lets
    // the fourth open.
    const bool refused = searches < c.refusedSearches;
    ++searches;
    schedule.SearchEnded(At(now + 5ms), refused);
    if (!schedule.RetryPending()) break;
    ++retries;
    const Ms next = std::chrono::duration_cast<Ms>(schedule.NextSearchAt() - TimePoint{});
    // Measured from the end of the refused search, 5 ms after its start, so a slow search does not
    // shorten the pause before the next.
    EXPECT_EQ(next, now + 205ms) << "200 ms after the search ended";
    now = next;
  }
  EXPECT_EQ(retries, c.expectedRetries);
  // Counts from the start of the last search, not from its end 5 ms later. With ten retries that
  // search starts at 1030 + 10 * 205 = 3080 ms, and the safety net is due at 8080 ms.
  EXPECT_EQ(schedule.NextSearchAt(), At(now + 5000ms)) << "back to the safety net";
}

const RefusalCase kRefusals[] = {
    {"RefusedAfterAnAnnouncementThenOpens", true, 3, 3},
    {"RefusedForGoodStandsAfterTenRetries", true, 50, 10},
    {"RefusedWithoutAnAnnouncementStandsAtOnce", false, 50, 0},
    {"OpensAtOnceNeedsNoRetry", true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SearchScheduleRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchSchedule, AnAnnouncementAfterTheRetriesWereSpentGrantsTenMore) {
  ScheduleSettings settings = WithSafetyNet(5000ms);
  SearchSchedule schedule(settings);
  // An announcement may come before any search; it is what allows the refusals that follow to be
  // retried.
  schedule.Announced(At(0ms));
  // The bound is inclusive because the first search is no retry: with ten retries the eleventh
  // refusal, at 2000 ms, leaves none to come.
  for (unsigned i = 0; i <= settings.refusedRetries; ++i) {
    schedule.SearchStarted(At(Ms(i * 200)));
    schedule.SearchEnded(At(Ms(i * 200)), true);
  }
  EXPECT_FALSE(schedule.RetryPending()) << "the refusal stands";
  // A new announcement restores the retries. Without it the refusal at 9030 ms would stand and the
  // next search would be the safety net's, at 14030 ms.
  schedule.Announced(At(9000ms));
  schedule.SearchStarted(At(9030ms));
  schedule.SearchEnded(At(9030ms), true);
  EXPECT_TRUE(schedule.RetryPending());
  EXPECT_EQ(schedule.NextSearchAt(), At(9230ms));
}

}  // namespace
}  // namespace vexa::cli
