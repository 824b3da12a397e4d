/*
 * Checks the clock generator against a manual tick source, where time moves only when the test
 * advances it, and against the real source. The interval argument is in ten-thousandths of a
 * millisecond, so 928798 is 92.8798 ms. Tick k falls at k times the interval after the clock's
 * creation. Manual-source subscribers name the millisecond step they need next.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pack/SLClock.h"

TEST(ManualClock, TicksFallOnAbsoluteDeadlinesWithoutDrift) {
  TSLManualTickSource time;
  time.Advance(3);  // the clock counts from its own creation
  std::vector<std::int64_t> at;
  // The callback records each tick's time relative to the clock's creation at 3 ms.
  TSLClockGen clock(
      928798, [&] { at.push_back(time.NowMs() - 3); }, time);
  time.Advance(9287);
  // After 9287 ms only 99 deadlines have passed, because the 100th lies at 9287.98 ms.
  EXPECT_EQ(clock.GetTickCount(), 99u);
  time.Advance(1);
  ASSERT_EQ(clock.GetTickCount(), 100u);  // 100 x 92.8798 ms = 9287.98 ms
  for (std::size_t k = 1; k <= at.size(); ++k) {
    // First millisecond step at or after k x interval.
    const std::int64_t due = (static_cast<std::int64_t>(k) * 928798 + 9999) / 10000;
    ASSERT_EQ(at[k - 1], due) << "tick " << k;
  }
}

// One Advance that covers several deadlines runs every tick that fell due in that step. With
// 46.4399 ms, one tick comes at 47 ms, then two more when time jumps to 140.
TEST(ManualClock, ALateStepRunsEveryTickThatFellDue) {
  TSLManualTickSource time;
  int ticks = 0;
  TSLClockGen clock(
      464399, [&] { ++ticks; }, time);  // 46.4399 ms
  time.Advance(46);
  EXPECT_EQ(ticks, 0);
  time.Advance(1);
  EXPECT_EQ(ticks, 1);
  time.Advance(93);  // 140 ms: deadlines at 46.4, 92.9, 139.3
  EXPECT_EQ(ticks, 3);
}

TEST(ManualClock, NoTickAfterReleaseEvenFromInsideATick) {
  TSLManualTickSource time;
  int ticks = 0;
  std::unique_ptr<TSLClockGen> clock;
  clock = std::make_unique<TSLClockGen>(
      10000,
      [&] {
        if (++ticks == 2) {
          // The clock is destroyed from its own callback at the second tick (1 ms interval, so at
          // 2 ms), and no tick may follow in the 8 remaining steps.
          clock.reset();
        }
      },
      time);
  time.Advance(10);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(clock, nullptr);

  int other = 0;
  auto second = std::make_unique<TSLClockGen>(
      10000, [&] { ++other; }, time);
  time.Advance(2);
  // The clock ticks at 1 and 2 ms, then not at all after its release during the next 5 ms.
  second.reset();
  time.Advance(5);
  EXPECT_EQ(other, 2);
}

// A subscriber names the next step it needs; one naming a past step gets the next one.
TEST(ManualClock, SubscribersSeeOnlyTheStepsTheyWaitFor) {
  TSLManualTickSource time;
  std::vector<std::int64_t> sparse, past, every;
  const auto a = time.SubscribeDue(
      [&](std::int64_t ANowMs) {
        sparse.push_back(ANowMs);
        // Asking for the step 10 ahead gives calls at 5, 15 and 25 within 26 ms.
        return ANowMs + 10;
      },
      5);
  const auto b = time.SubscribeDue(
      [&](std::int64_t ANowMs) {
        past.push_back(ANowMs);
        // A step already past asks for the very next step, so this subscriber runs on each step
        // from 3 to 26, which is 24 calls.
        return std::int64_t{0};
      },
      3);
  // A plain subscription runs on each step, 1 through 26.
  const auto c = time.Subscribe([&](std::int64_t ANowMs) { every.push_back(ANowMs); });
  time.Advance(26);
  time.Unsubscribe(a);
  time.Unsubscribe(b);
  time.Unsubscribe(c);
  EXPECT_EQ(sparse, (std::vector<std::int64_t>{5, 15, 25}));
  ASSERT_EQ(past.size(), 24u);
  EXPECT_EQ(past.front(), 3);
  ASSERT_EQ(every.size(), 26u);
  EXPECT_EQ(every.front(), 1);
}

// A zero interval is rejected with std::invalid_argument at construction.
TEST(ManualClock, RefusesAnEmptyInterval) {
  TSLManualTickSource time;
  EXPECT_THROW(TSLClockGen(
                   0, [] {}, time),
               std::invalid_argument);
}

// The clock's thread takes its priority as it starts: every tick already runs with it.
TEST(RealClock, TicksRunWithThePriorityGivenToTheClock) {
  for (const TSLThreadPriority priority : {tpTimeCritical, tpHighest, tpNormal}) {
    std::mutex mutex;
    std::condition_variable ticked;
    std::vector<TSLThreadPriority> seen;
    {
      TSLClockGen clock(
          10000,
          [&] {
            std::lock_guard lock(mutex);
            if (seen.size() < 2) seen.push_back(SLCurrentThreadPriority());
            ticked.notify_all();
          },
          TSLRealTickSource::Default(), priority);
      std::unique_lock lock(mutex);
      // The test waits up to 20 s for two ticks. The callback stops recording after two, so later
      // ticks before destruction can't change the result.
      ASSERT_TRUE(ticked.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() == 2; }));
    }
    EXPECT_EQ(seen, (std::vector<TSLThreadPriority>{priority, priority})) << priority;
  }
}
