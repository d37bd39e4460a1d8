/*
 * Feeds SearchPacing invented time points and checks when it says the next search is due; no clock
 * runs and no bus is searched. The tests play the waiting command: they report a search's start,
 * its end and whether it was refused, pass on announcements in between, and read NextSearchAt.
 * Three times compete there: the safety net, the end of a burst of announcements, and the retry
 * after a refusal. The order of the reports matters, because starting a search uses up the
 * announcements made before it.
 */
#include "cli/SearchPacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vexa::cli {
namespace {

using namespace std::chrono_literals;
using TimePoint = SearchPacing::TimePoint;
using Ms = std::chrono::milliseconds;

TimePoint At(Ms since) { return TimePoint{} + since; }

// Sets the safety net alone. The 30 ms, 250 ms, 200 ms and ten retries expected below therefore
// rest on the defaults of PacingSettings, and changing those means changing the cases.
PacingSettings WithSafetyNet(Ms net) {
  PacingSettings settings;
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

class SearchPacingBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(SearchPacingBurst, SearchesOnceTheBurstSettles) {
  SearchPacing pacing(WithSafetyNet(5000ms));
  pacing.SearchStarted(At(0ms));
  pacing.SearchEnded(At(0ms), false);
  for (const Ms announced : GetParam().announcements) {
    // An announcement at the very moment a search is due comes too late to delay it. For 2300 and
    // 2330 ms the second stops the loop, where passing it on would start a new 30 ms of quiet.
    if (At(announced) >= pacing.NextSearchAt()) break;  // the search came first
    pacing.Announced(At(announced));
  }
  EXPECT_EQ(pacing.NextSearchAt(), At(GetParam().nextSearch));
}

// Includes both ends. The 20 ms steps are shorter than the 30 ms of quiet, so a stream of them
// never settles.
std::vector<Ms> EveryTwentyMs(Ms from, Ms to) {
  std::vector<Ms> times;
  for (Ms t = from; t <= to; t += 20ms) times.push_back(t);
  return times;
}

// In the endless stream the limit of 250 ms after the first announcement wins: 1240 ms would
// settle at 1270 ms, but the search is due at 1250 ms. An announcement at 4990 ms would settle at
// 5020 ms, so the safety net at 5000 ms stays first.
const BurstCase kBursts[] = {
    {"NothingAnnouncedWaitsForTheSafetyNet", {}, 5000ms},
    {"OneAnnouncementSettlesAfterThirtyMsOfQuiet", {2300ms}, 2330ms},
    {"ACompositeRecordersThreeInterfacesAreOneSearch", {2300ms, 2310ms, 2320ms}, 2350ms},
    {"AnEndlessStreamIsSearchedAtMost250MsAfterItBegan", EveryTwentyMs(1000ms, 3000ms), 1250ms},
    {"QuietOfExactlyTheSettleEndsTheBurst", {2300ms, 2330ms}, 2330ms},
    {"TheSafetyNetStillComesFirstWhenItIsSooner", {4990ms}, 5000ms},
};

INSTANTIATE_TEST_SUITE_P(Cases, SearchPacingBurst, ::testing::ValuesIn(kBursts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchPacing, ASearchTakesWhatWasAnnouncedBeforeIt) {
  SearchPacing pacing(WithSafetyNet(5000ms));
  pacing.SearchStarted(At(0ms));
  pacing.Announced(At(100ms));
  EXPECT_TRUE(pacing.AnnouncedSinceSearch());
  pacing.SearchStarted(At(130ms));
  EXPECT_FALSE(pacing.AnnouncedSinceSearch());
  EXPECT_EQ(pacing.NextSearchAt(), At(5130ms)) << "the safety net counts from the latest search";
}

// A recorder interface that refuses this user: searched again every 200 ms
// only after an announcement (udev may not have applied its rule yet), at
// most ten times.
struct RefusalCase {
  const char* name;
  bool announcedFirst;
  // 50 is more than the first search and its ten retries use up, so it stands for a refusal that
  // does not end.
  unsigned refusedSearches;  // then it opens
  unsigned expectedRetries;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SearchPacingRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SearchPacingRefusal, RetriesOnlyAfterAnAnnouncementAndAtMostTenTimes) {
  const RefusalCase& c = GetParam();
  SearchPacing pacing(WithSafetyNet(5000ms));
  Ms now = 0ms;
  pacing.SearchStarted(At(now));
  pacing.SearchEnded(At(now), false);
  if (c.announcedFirst) {
    now = 1000ms;
    pacing.Announced(At(now));
    now = 1030ms;
  }
  unsigned searches = 0, retries = 0;
  for (;;) {
    pacing.SearchStarted(At(now));
    const bool refused = searches < c.refusedSearches;
    ++searches;
    // The end lies 5 ms after the start to tell the two apart: a retry counts 200 ms from the end,
    // the safety net 5000 ms from the start. Three refusals from 1030 ms on give retries at 1235,
    // 1440 and 1645 ms, the last of which opens.
    pacing.SearchEnded(At(now + 5ms), refused);
    if (!pacing.RetryPending()) break;
    ++retries;
    // The clock's own unit may be finer than a millisecond, and such a duration does not convert
    // without a cast.
    const Ms next = std::chrono::duration_cast<Ms>(pacing.NextSearchAt() - TimePoint{});
    EXPECT_EQ(next, now + 205ms) << "200 ms after the search ended";
    now = next;
  }
  EXPECT_EQ(retries, c.expectedRetries);
  EXPECT_EQ(pacing.NextSearchAt(), At(now + 5000ms)) << "back to the safety net";
}

const RefusalCase kRefusals[] = {
    {"RefusedAfterAnAnnouncementThenOpens", true, 3, 3},
    {"RefusedForGoodStandsAfterTenRetries", true, 50, 10},
    {"RefusedWithoutAnAnnouncementStandsAtOnce", false, 50, 0},
    {"OpensAtOnceNeedsNoRetry", true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SearchPacingRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchPacing, AnAnnouncementAfterTheRetriesWereSpentGrantsTenMore) {
  PacingSettings settings = WithSafetyNet(5000ms);
  SearchPacing pacing(settings);
  pacing.Announced(At(0ms));
  // Runs one time more than there are retries, for the search that the announcement brought: with
  // ten retries, 11 refused searches from 0 to 2000 ms.
  for (unsigned i = 0; i <= settings.refusedRetries; ++i) {
    pacing.SearchStarted(At(Ms(i * 200)));
    pacing.SearchEnded(At(Ms(i * 200)), true);
  }
  EXPECT_FALSE(pacing.RetryPending()) << "the refusal stands";
  pacing.Announced(At(9000ms));
  pacing.SearchStarted(At(9030ms));
  pacing.SearchEnded(At(9030ms), true);
  EXPECT_TRUE(pacing.RetryPending());
  // This search ends at the instant it starts, so the retry is due 200 ms after 9030 ms.
  EXPECT_EQ(pacing.NextSearchAt(), At(9230ms));
}

}  // namespace
}  // namespace vexa::cli
