// Several threads append numbered lines while the GUI thread pumps messages:
// every line arrives once and in its thread's order, with never more than one
// flush request outstanding and one insertion per flush.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <chrono>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "subclassing/EditLog.h"
#include "tests/subclassing/LogTestSupport.h"

namespace vexa {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 250;

// Counted on both sides of the queue: posts in the appending threads, arrivals
// on the GUI thread before the log handles them.
std::atomic<int> g_posted{0};
std::atomic<int> g_arrived{0};
std::atomic<int> g_mostOutstanding{0};

BOOL CountingPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == FlushRequestMessage) {
    const int outstanding = g_posted.fetch_add(1) + 1 - g_arrived.load();
    int most = g_mostOutstanding.load();
    while (outstanding > most && !g_mostOutstanding.compare_exchange_weak(most, outstanding)) {
    }
  }
  return RealLogPlatform().postMessage(window, message, wParam, lParam);
}

// Sits above the log on the control and sees each flush trigger and each
// insertion the log makes.
class FlushWatcher : public CSubclassWnd {
 public:
  int flushes = 0;
  int insertions = 0;
  int mostInsertionsPerFlush = 0;

 protected:
  BOOL WindowProc(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == FlushRequestMessage || (message == WM_TIMER && wParam == RetryTimerId)) {
      if (message == FlushRequestMessage) g_arrived.fetch_add(1);
      ++flushes;
      m_insertionsThisFlush = 0;
    } else if (message == EM_REPLACESEL) {
      ++insertions;
      mostInsertionsPerFlush = std::max(mostInsertionsPerFlush, ++m_insertionsThisFlush);
    }
    return CSubclassWnd::WindowProc(message, wParam, lParam, result);
  }

 private:
  int m_insertionsThisFlush = 0;
};

std::string Line(int thread, int number) {
  return "t" + std::to_string(thread) + " " + std::to_string(number) + "\r\n";
}

// The numbers each thread's lines arrived with, in arrival order.
std::map<int, std::vector<int>> LinesByThread(const std::wstring& text, int& unparsed) {
  std::map<int, std::vector<int>> byThread;
  std::wistringstream lines(text);
  std::wstring line;
  unparsed = 0;
  while (std::getline(lines, line)) {
    int thread = -1, number = -1;
    if (swscanf(line.c_str(), L"t%d %d\r", &thread, &number) == 2) {
      byThread[thread].push_back(number);
    } else {
      ++unparsed;
    }
  }
  return byThread;
}

struct ConcurrencyCase {
  const char* name;
  // Attached only once the threads are under way: they read the attached
  // window while the GUI thread sets it.
  bool attachWhileAppending;
};
void PrintTo(const ConcurrencyCase& c, std::ostream* os) { *os << c.name; }

const ConcurrencyCase kCases[] = {
    {"AttachedBeforehand", false},
    {"AttachedWhileAppending", true},
};

class ConcurrencyTest : public testing::TestWithParam<ConcurrencyCase> {
 protected:
  void SetUp() override {
    g_posted = 0;
    g_arrived = 0;
    g_mostOutstanding = 0;
    platform.calls().postMessage = CountingPost;
  }

  Trace trace;
  EditPane pane{trace};
  CEditLog log;
  FlushWatcher watcher;
  ScopedPlatformCalls platform;
};

TEST_P(ConcurrencyTest, EveryLineArrivesOnceInItsThreadsOrder) {
  const ConcurrencyCase& c = GetParam();
  std::atomic<int> appended{0};
  std::atomic<bool> attached{false};
  auto attach = [&] {
    log.AttachEdit(pane.edit());
    watcher.Subclass(pane.edit(), FALSE);
    attached = true;
  };
  if (!c.attachWhileAppending) attach();

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        log.AppendText(Line(t, i).c_str());
        appended.fetch_add(1);
        // Paced, so that appends and flushes interleave many times.
        if (i % 4 == 0) std::this_thread::sleep_for(1ms);
      }
      // Text appended before the attach waits for an append after it.
      while (!attached) std::this_thread::sleep_for(1ms);
      log.AppendText(Line(t, kLinesPerThread).c_str());
    });
  }
  if (c.attachWhileAppending) {
    PumpUntil([&] { return appended.load() >= kLinesPerThread; }, 10s);
    attach();
  }

  const auto allArrived = [&] {
    int unparsed = 0;
    const auto byThread = LinesByThread(pane.Text(), unparsed);
    std::size_t total = 0;
    for (const auto& [thread, numbers] : byThread) total += numbers.size();
    return total >= static_cast<std::size_t>(kThreads * (kLinesPerThread + 1));
  };
  const bool arrived = PumpUntil(allArrived, 60s);
  for (std::thread& thread : threads) thread.join();
  PumpPending();
  ASSERT_TRUE(arrived);

  int unparsed = 0;
  const auto byThread = LinesByThread(pane.Text(), unparsed);
  EXPECT_EQ(unparsed, 0);
  ASSERT_EQ(byThread.size(), static_cast<std::size_t>(kThreads));
  std::vector<int> expected(kLinesPerThread + 1);
  for (int i = 0; i <= kLinesPerThread; ++i) expected[i] = i;
  for (const auto& [thread, numbers] : byThread) {
    EXPECT_EQ(numbers, expected) << "thread " << thread;
  }
  EXPECT_LE(g_mostOutstanding.load(), 1) << "more than one flush request was outstanding";
  EXPECT_EQ(watcher.mostInsertionsPerFlush, 1);
  EXPECT_GE(watcher.flushes, 1);
  EXPECT_LE(watcher.insertions, watcher.flushes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcurrencyTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConcurrencyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vexa
