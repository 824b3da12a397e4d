// Reference clocks: the steady clock signals advises on time, the manual clock when moved.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dshow/DSClocks.h"

using namespace dshow;

namespace {

// Reference times count 100 ns units, so 20 * 10'000 asks for the event 20 ms after now; the two
// advises must get different cookies so each can be cancelled on its own.
TEST(SteadyClock, AdviseFiresAtItsTimeAndUnadviseCancels) {
  SteadyClock clock;
  REFERENCE_TIME now = 0;
  ASSERT_EQ(clock.GetTime(&now), S_OK);
  Event due, cancelled;
  DWORD_PTR a = 0, b = 0;
  ASSERT_EQ(clock.AdviseTime(now, 20 * 10'000, &due, &a), S_OK);  // 20 ms
  ASSERT_EQ(clock.AdviseTime(now, 30 * 10'000, &cancelled, &b), S_OK);
  EXPECT_NE(a, b);
  // The 30 ms advise is cancelled before it can fire, so its event must stay unset while the 20 ms
  // one goes off.
  EXPECT_EQ(clock.Unadvise(b), S_OK);
  ASSERT_TRUE(due.Wait(2000));
  REFERENCE_TIME after = 0;
  clock.GetTime(&after);
  EXPECT_GE(after - now, 20 * 10'000);
  // At least 20 ms have already passed, and this 50 ms wait takes the elapsed time past the
  // cancelled advise's 30 ms due time.
  EXPECT_FALSE(cancelled.Wait(50));
  EXPECT_EQ(clock.AdviseTime(now, 0, nullptr, &a), E_POINTER);
}

TEST(SteadyClock, PeriodicReleasesEachPeriod) {
  SteadyClock clock;
  REFERENCE_TIME now = 0;
  clock.GetTime(&now);
  Semaphore s;
  DWORD_PTR cookie = 0;
  // A 5 ms period starting now; each period must release the semaphore once, so three waits in a
  // row succeed.
  ASSERT_EQ(clock.AdvisePeriodic(now, 5 * 10'000, &s, &cookie), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.Wait(2000));
  clock.Unadvise(cookie);
}

TEST(ManualClock, FiresOnlyWhenMovedAndCookiesAreNeverReused) {
  ManualClock clock;
  Event e1, e2;
  DWORD_PTR c1 = 0, c2 = 0;
  ASSERT_EQ(clock.AdviseTime(100, 50, &e1, &c1), S_OK);
  EXPECT_FALSE(e1.IsSet());
  // The advise is due at base 100 plus 50, which is 150; Advance adds to the current time, so 149
  // is one short and the next step of 1 reaches it.
  clock.Advance(149);
  EXPECT_FALSE(e1.IsSet());
  clock.Advance(1);
  EXPECT_TRUE(e1.IsSet());
  // The fired advise's cookie names nothing now; unadvising it leaves a new advise alone.
  ASSERT_EQ(clock.AdviseTime(150, 10, &e2, &c2), S_OK);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(clock.Unadvise(c1), S_FALSE);
  clock.Advance(10);
  EXPECT_TRUE(e2.IsSet());
}

// With auto-advance on, an advise moves the clock straight to its time of 1000 + 500 = 1500 and
// fires; an advise already in the past fires without moving the clock back.
TEST(ManualClock, AutoAdvanceJumpsToEachAdvise) {
  ManualClock clock(true);
  Event e;
  DWORD_PTR c = 0;
  clock.AdviseTime(1000, 500, &e, &c);
  EXPECT_TRUE(e.IsSet());
  EXPECT_EQ(clock.Time(), 1500);
  e.Reset();
  clock.AdviseTime(0, 10, &e, &c);  // already passed: fires, the time stays
  EXPECT_TRUE(e.IsSet());
  EXPECT_EQ(clock.Time(), 1500);
}

TEST(ManualClock, PeriodicCountsEveryPeriodThatPassed) {
  ManualClock clock;
  Semaphore s;
  DWORD_PTR c = 0;
  // The first period is due at once, at time 0, so the count is 1 before any advance.
  clock.AdvisePeriodic(0, 10, &s, &c);
  EXPECT_EQ(s.Count(), 1);
  // Moving 0 to 35 passes the periods due at 10, 20 and 30, three more releases, giving 4.
  clock.Advance(35);
  EXPECT_EQ(s.Count(), 4);
}

TEST(DefaultClock, ComesFromTheFactory) {
  auto manual = std::make_shared<ManualClock>();
  // The previous factory is returned so it can be put back; restoring it lets later default clocks
  // be steady clocks again.
  auto previous = SetDefaultClockFactory([manual] { return manual; });
  EXPECT_EQ(CreateDefaultClock(), manual);
  SetDefaultClockFactory(previous);
  EXPECT_NE(dynamic_cast<SteadyClock*>(CreateDefaultClock().get()), nullptr);
}

}  // namespace
