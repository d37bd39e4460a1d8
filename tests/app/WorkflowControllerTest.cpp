/*
 * Steps the workflow controller tick by tick with fake workers, buttons and a fake launcher,
 * without threads, windows or a real timer. The fakes append what is done to them to one shared
 * event log, so a test can check the order of effects across all of them. A test ends a worker by
 * setting its control block, and the controller notices at the next tick. The tests follow the
 * path from idle through searching and updating to finished, then cover failed starts, shutdown
 * and destruction.
 */
#include "app/WorkflowController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vexa {
namespace {

// Neither procedure is ever run. Their addresses are what the fake launcher compares to tell a
// search from an update.
unsigned SearchProc(void*) { return 0; }
unsigned UpdateProc(void*) { return 0; }

// Everything the controller does to its collaborators, in order.
using EventLog = std::vector<std::string>;

// A worker whose end and exit code the test decides.
struct WorkerControl {
  bool ended = false;
  unsigned exitCode = 0;
};

class FakeWorker final : public Worker {
 public:
  FakeWorker(std::shared_ptr<WorkerControl> control, EventLog& log, std::string name)
      : control_(std::move(control)), log_(log), name_(std::move(name)) {}
  ~FakeWorker() override { log_.push_back("delete " + name_); }
  // Not logged, unlike the other calls, so a tick that merely polls a running worker leaves the
  // log empty.
  bool HasEnded() override { return control_->ended; }
  // Logged so that a test can show when the code is read, and that it is not read for an update.
  unsigned ExitCode() override {
    log_.push_back("exit code of " + name_);
    return control_->exitCode;
  }
  void Join() override {
    log_.push_back("join " + name_);
    // Returns at once and marks the worker as ended, where a real join would block until then.
    control_->ended = true;
  }

 private:
  // Shared with the launcher's current, so the test's handle to the control block stays valid
  // after the controller has deleted the worker.
  std::shared_ptr<WorkerControl> control_;
  EventLog& log_;
  std::string name_;
};

class FakeLauncher final : public WorkerLauncher {
 public:
  explicit FakeLauncher(EventLog& log) : log_(log) {}
  std::unique_ptr<Worker> Begin(TaskProc proc, void* param) override {
    const std::string name = proc == &SearchProc ? "search" : proc == &UpdateProc ? "update" : "unknown";
    // Recorded before the failure branch, so a start that fails updates it as well.
    lastParam = param;
    if (failuresToCome > 0) {
      --failuresToCome;
      log_.push_back("cannot begin " + name);
      // A null worker means the start failed. current then still points at the control of the
      // worker begun before, if there was one.
      return nullptr;
    }
    log_.push_back("begin " + name);
    // A new block for each worker, so the ended flag of the last one cannot make the next look
    // finished.
    current = std::make_shared<WorkerControl>();
    return std::make_unique<FakeWorker>(current, log_, name);
  }

  std::shared_ptr<WorkerControl> current;  // the latest worker begun
  int failuresToCome = 0;
  void* lastParam = nullptr;

 private:
  EventLog& log_;
};

class FakeButton final : public Button {
 public:
  FakeButton(EventLog& log, std::string name, bool enabled) : enabled(enabled), log_(log), name_(std::move(name)) {}
  void Enable(bool on) override {
    enabled = on;
    // Logged even when the state does not change. A search that finds nothing after a press
    // therefore shows "update disabled" again, though the press had already disabled the button.
    log_.push_back(name_ + (on ? " enabled" : " disabled"));
  }
  bool enabled;

 private:
  EventLog& log_;
  std::string name_;
};

class Controller : public ::testing::Test {
 protected:
  // One tick; returns what it did.
  EventLog Tick(std::uintptr_t timerId = 1) {
    // Cleared first, so the result holds this tick's events alone and anything logged by earlier
    // set-up calls drops out.
    log.clear();
    controller.OnTimer(timerId);
    return log;
  }
  // Needs a worker to have been begun, otherwise current is null. The controller learns of the end
  // only at the next tick.
  void EndWorker(unsigned exitCode) {
    launcher.current->exitCode = exitCode;
    launcher.current->ended = true;
  }
  // Runs a search to its end with the given count, as seen by the controller.
  void SearchFinds(unsigned count) {
    // Takes two ticks, one to begin the search and one to retire it, so it has to start from Idle.
    // With an update requested and a count above 0, the second tick goes on to Updating.
    ASSERT_EQ(controller.state(), WorkflowState::Idle);
    Tick();
    EndWorker(count);
    Tick();
  }

  // Declared before everything that refers to it. The controller is declared last and so destroyed
  // first, and if a worker still runs, its join and deletion are logged while the log is alive.
  EventLog log;
  FakeLauncher launcher{log};
  FakeButton update{log, "update", false};  // the template starts it disabled
  FakeButton close{log, "close", true};
  int param = 0;
  WorkflowController controller{launcher, update, close, &param, &SearchProc, &UpdateProc};
};

TEST_F(Controller, FirstTickStartsASearchWithTheTaskParameter) {
  EXPECT_EQ(Tick(), (EventLog{"begin search"}));
  EXPECT_EQ(controller.state(), WorkflowState::Searching);
  EXPECT_EQ(launcher.lastParam, &param);
  EXPECT_FALSE(update.enabled);
}

TEST_F(Controller, RunningSearchIsOnlyPolled) {
  Tick();
  EXPECT_EQ(Tick(), EventLog{});
  EXPECT_EQ(Tick(), EventLog{});
  EXPECT_EQ(controller.state(), WorkflowState::Searching);
}

struct SearchEndCase {
  const char* name;
  unsigned found;
  bool requested;
  EventLog expected;
  WorkflowState next;
};

void PrintTo(const SearchEndCase& c, std::ostream* os) { *os << c.name; }

class SearchEnd : public Controller, public ::testing::WithParamInterface<SearchEndCase> {};

TEST_P(SearchEnd, RetiresTheSearchThenActsOnItsCount) {
  const SearchEndCase& c = GetParam();
  Tick();
  // The press comes while the search runs. Its own button events are cleared by the next Tick and
  // do not appear in the expected list.
  if (c.requested) controller.OnUpdateRequested();
  EndWorker(c.found);
  EXPECT_EQ(Tick(), c.expected);
  EXPECT_EQ(controller.state(), c.next);
}

const SearchEndCase kSearchEnds[] = {
    {"FoundNoRequestEnablesUpdate",
     1,
     false,
     {"exit code of search", "delete search", "update enabled"},
     WorkflowState::Idle},
    {"FoundSeveralNoRequestEnablesUpdate",
     4,
     false,
     {"exit code of search", "delete search", "update enabled"},
     WorkflowState::Idle},
    {"NoneFoundDisablesUpdate",
     0,
     false,
     {"exit code of search", "delete search", "update disabled"},
     WorkflowState::Idle},
    {"NoneFoundWithRequestDisablesUpdate",
     0,
     true,
     {"exit code of search", "delete search", "update disabled"},
     WorkflowState::Idle},
    {"FoundWithRequestStartsUpdateInTheSameTick",
     2,
     true,
     {"exit code of search", "delete search", "begin update"},
     WorkflowState::Updating},
};

INSTANTIATE_TEST_SUITE_P(Cases, SearchEnd, ::testing::ValuesIn(kSearchEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controller, NextSearchStartsAtTheTickAfterIdle) {
  SearchFinds(1);
  EXPECT_TRUE(update.enabled);
  EXPECT_EQ(Tick(), (EventLog{"begin search"}));
  EXPECT_TRUE(update.enabled) << "starting a search leaves the button as it was";
}

TEST_F(Controller, PressDisablesCloseThenUpdateAndStartsNothing) {
  SearchFinds(1);
  log.clear();
  controller.OnUpdateRequested();
  EXPECT_EQ(log, (EventLog{"close disabled", "update disabled"}));
  EXPECT_TRUE(controller.updateRequested());
  EXPECT_EQ(controller.state(), WorkflowState::Idle);
}

TEST_F(Controller, UpdateWorkerEndEnablesCloseAndFinishesForGood) {
  SearchFinds(1);
  controller.OnUpdateRequested();
  Tick();
  // This ends the search that the tick above began, not an update: a press in Idle still waits for
  // one more search that finds a recorder. The following tick then starts the update.
  EndWorker(1);
  Tick();
  ASSERT_EQ(controller.state(), WorkflowState::Updating);
  EXPECT_EQ(Tick(), EventLog{}) << "a running update is only polled";
  EndWorker(0);
  EXPECT_EQ(Tick(), (EventLog{"delete update", "close enabled"})) << "no exit code is read";
  EXPECT_EQ(controller.state(), WorkflowState::Finished);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Tick(), EventLog{});
  EXPECT_EQ(controller.state(), WorkflowState::Finished);
  EXPECT_FALSE(update.enabled);
  EXPECT_TRUE(close.enabled);
}

TEST_F(Controller, PressDuringASearchStartsUpdateWhenThatSearchEnds) {
  Tick();
  controller.OnUpdateRequested();
  EndWorker(1);
  EXPECT_EQ(Tick(), (EventLog{"exit code of search", "delete search", "begin update"}));
}

TEST_F(Controller, RecorderUnpluggedAfterPressUpdatesWhenItReturns) {
  SearchFinds(1);
  controller.OnUpdateRequested();
  // The request outlives searches that find nothing: two counts of 0 leave it pending, and the
  // first count above 0 starts the update.
  SearchFinds(0);
  SearchFinds(0);
  EXPECT_FALSE(update.enabled);
  EXPECT_FALSE(close.enabled);
  Tick();
  EndWorker(1);
  EXPECT_EQ(Tick(), (EventLog{"exit code of search", "delete search", "begin update"}));
  EXPECT_FALSE(update.enabled) << "the button never comes back once an update was asked for";
}

TEST_F(Controller, FailedConnectEndsLikeASuccess) {
  SearchFinds(1);
  controller.OnUpdateRequested();
  Tick();
  EndWorker(1);
  Tick();
  // The value would mean one recorder found if it were taken for a search's count, but an update's
  // end is handled the same whatever it returns.
  EndWorker(1);  // the update task's exit code for a failed connect
  Tick();
  EXPECT_EQ(controller.state(), WorkflowState::Finished);
  EXPECT_TRUE(close.enabled);
  EXPECT_FALSE(update.enabled);
  EXPECT_EQ(Tick(), EventLog{}) << "no search ever starts again";
}

TEST_F(Controller, AnyTimerIdSteps) {
  for (std::uintptr_t id : {std::uintptr_t{0}, std::uintptr_t{4711}, ~std::uintptr_t{0}}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(controller.state(), WorkflowState::Idle);
    EXPECT_EQ(Tick(id), (EventLog{"begin search"}));
    // A count of 0 brings the controller back to Idle, so the next id starts from the same state.
    EndWorker(0);
    Tick(id);
  }
}

TEST_F(Controller, SearchThatCannotStartIsTriedAgainAtTheNextTick) {
  launcher.failuresToCome = 1;
  EXPECT_EQ(Tick(), (EventLog{"cannot begin search"}));
  EXPECT_EQ(controller.state(), WorkflowState::Idle);
  EXPECT_FALSE(controller.hasWorker());
  EXPECT_EQ(Tick(), (EventLog{"begin search"}));
  EXPECT_EQ(controller.state(), WorkflowState::Searching);
}

TEST_F(Controller, UpdateThatCannotStartIsTriedAgainAtTheNextTick) {
  SearchFinds(1);
  controller.OnUpdateRequested();
  Tick();
  EndWorker(1);
  launcher.failuresToCome = 1;
  EXPECT_EQ(Tick(), (EventLog{"exit code of search", "delete search", "cannot begin update"}));
  // The search is already deleted and no update runs, so Searching here means that the update
  // still waits to start. The next tick tries it directly, without another search.
  EXPECT_EQ(controller.state(), WorkflowState::Searching);
  EXPECT_EQ(Tick(), (EventLog{"begin update"}));
  EXPECT_EQ(controller.state(), WorkflowState::Updating);
}

TEST_F(Controller, ShutdownJoinsAndReleasesARunningWorker) {
  Tick();
  log.clear();
  controller.Shutdown();
  // Joining has to come before deleting, and the count of a search cut short is not read.
  EXPECT_EQ(log, (EventLog{"join search", "delete search"}));
  EXPECT_FALSE(controller.hasWorker());
  log.clear();
  controller.Shutdown();
  EXPECT_EQ(log, EventLog{}) << "nothing left to release";
}

TEST_F(Controller, NothingStartsAfterShutdown) {
  Tick();
  controller.Shutdown();
  EXPECT_EQ(controller.state(), WorkflowState::Finished);
  EXPECT_EQ(Tick(), EventLog{});
  EXPECT_FALSE(controller.hasWorker());
}

TEST_F(Controller, ShutdownWhileAnUpdateWaitsToStartStartsNothing) {
  SearchFinds(1);
  controller.OnUpdateRequested();
  Tick();
  EndWorker(1);
  // Leaves the controller with no worker but an update still to be retried. Shutdown must drop
  // that retry too, or the tick below would begin it.
  launcher.failuresToCome = 1;
  Tick();
  controller.Shutdown();
  EXPECT_EQ(Tick(), EventLog{});
}

TEST(ControllerLifetime, DestructionJoinsARunningWorker) {
  EventLog log;
  FakeLauncher launcher{log};
  FakeButton update{log, "update", false};
  FakeButton close{log, "close", true};
  {
    // Built in an inner scope instead of the fixture, so that the log can be read after the
    // controller is destroyed.
    WorkflowController controller{launcher, update, close, nullptr, &SearchProc, &UpdateProc};
    controller.OnTimer(1);
  }
  EXPECT_EQ(log, (EventLog{"begin search", "join search", "delete search"}));
}

}  // namespace
}  // namespace vexa
