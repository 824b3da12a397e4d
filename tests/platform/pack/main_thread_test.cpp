/*
 * Tests the queue that runs calls on the thread marked as the UI thread. MainThreadExecute either
 * runs a call at once or queues it under an owner pointer. ProcessPending runs queued calls in
 * posting order and returns how many ran. A wake-up callback signals that work is waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"

namespace {
struct MainThreadQueue : ::testing::Test {
  void SetUp() override {
    // The test thread becomes the UI thread. Calls left by an earlier test are drained before the
    // wake-up counter is hooked.
    queue.SetMainThread();
    queue.ProcessPending();
    queue.SetWakeUp([this] { ++wakeUps; });
  }
  void TearDown() override {
    // The wake-up is cleared first because it captures this fixture.
    queue.SetWakeUp(nullptr);
    queue.ProcessPending();
  }
  TSLMainThreadQueue& queue = TSLMainThreadQueue::Instance();
  int wakeUps = 0;
};
}  // namespace

TEST_F(MainThreadQueue, UnforcedCallOnTheUiThreadRunsAtOnceForcedOneIsQueued) {
  std::vector<int> order;
  // Passing true forces queuing even on the UI thread, while false runs inline, so 2 lands before
  // 1.
  MainThreadExecute(this, true, [&] { order.push_back(1); });
  MainThreadExecute(this, false, [&] { order.push_back(2); });
  EXPECT_EQ(order, std::vector<int>{2});
  EXPECT_EQ(queue.PendingCount(), 1u);
  EXPECT_EQ(queue.ProcessPending(), 1u);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(MainThreadQueue, OneWakeUpPerBatchAndQueuedCallsKeepTheirOrder) {
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    MainThreadExecute(this, true, [&order, i] { order.push_back(i); });
  }
  // Three posts into an empty queue cause one wake-up. Only a post after the queue is drained
  // causes the next one.
  EXPECT_EQ(wakeUps, 1);
  queue.ProcessPending();
  MainThreadExecute(this, true, [&] { order.push_back(3); });
  EXPECT_EQ(wakeUps, 2);
  queue.ProcessPending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(MainThreadQueue, ACallQueuedWhileTheBatchRunsStillRunsInOrder) {
  std::vector<int> order;
  MainThreadExecute(this, true, [&] {
    order.push_back(1);
    MainThreadExecute(this, true, [&] { order.push_back(3); });
  });
  MainThreadExecute(this, true, [&] { order.push_back(2); });
  // The call posted from inside the batch runs in the same ProcessPending and counts toward its 3.
  EXPECT_EQ(queue.ProcessPending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainThreadQueue, DropPendingRemovesOnlyThatOwnersCalls) {
  int mine = 0, theirs = 0;
  int other = 0;
  MainThreadExecute(this, true, [&] { ++mine; });
  MainThreadExecute(&other, true, [&] { ++theirs; });
  queue.DropPending(this);
  queue.ProcessPending();
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(theirs, 1);
}

TEST_F(MainThreadQueue, AThrowingCallIsReportedAndTheRestStillRun) {
  std::vector<std::string> reports;
  auto previous =
      SLSetUnhandledExceptionHook([&](const std::string& where, std::exception_ptr) { reports.push_back(where); });
  int after = 0;
  // Each call's exception is caught and reported under "main-thread queue". So the next call still
  // runs, and both count as processed.
  MainThreadExecute(this, true, [] { throw std::runtime_error("boom"); });
  MainThreadExecute(this, true, [&] { ++after; });
  EXPECT_EQ(queue.ProcessPending(), 2u);
  SLSetUnhandledExceptionHook(previous);
  EXPECT_EQ(reports, std::vector<std::string>{"main-thread queue"});
  EXPECT_EQ(after, 1);
}
