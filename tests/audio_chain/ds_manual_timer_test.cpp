// The manual reference clock: advises fire only on Clock, at once for stream time 0 or when
// idle ticks were saved; cookies are never reused.
#include <gtest/gtest.h>

#include <thread>

#include "audio_chain/VLDSManualTimer.h"

using namespace dshow;

namespace {

TEST(ManualTimer, AdviseAtStreamTimeZeroFiresAtOnce) {
  TVLDSManualTimer timer;
  Event first, later;
  DWORD_PTR c1 = 0, c2 = 0;
  ASSERT_EQ(timer.AdviseTime(1000, 0, &first, &c1), S_OK);
  EXPECT_TRUE(first.IsSet());
  ASSERT_EQ(timer.AdviseTime(1000, 500, &later, &c2), S_OK);
  EXPECT_FALSE(later.IsSet());
  timer.Clock();
  EXPECT_TRUE(later.IsSet());
  EXPECT_EQ(timer.AdviseTime(0, 0, &later, nullptr), E_POINTER);
  REFERENCE_TIME t;
  EXPECT_EQ(timer.GetTime(nullptr), E_POINTER);
  EXPECT_EQ(timer.GetTime(&t), S_OK);
}

TEST(ManualTimer, IdleTicksAreSavedUpTo30) {
  struct TCase {
    int IdleTicks;
    int Saved;
  };
  for (const TCase c : {TCase{0, 0}, TCase{3, 3}, TCase{30, 30}, TCase{31, 30}, TCase{100, 30}}) {
    SCOPED_TRACE(c.IdleTicks);
    TVLDSManualTimer timer;
    for (int i = 0; i < c.IdleTicks; ++i) timer.Clock();
    EXPECT_EQ(timer.GetKickCounter(), c.Saved);
    // Each saved tick lets one later advise go at once.
    int fired = 0;
    for (int i = 0; i < c.Saved + 1; ++i) {
      Event e;
      DWORD_PTR cookie = 0;
      timer.AdviseTime(0, 100 * (i + 1), &e, &cookie);
      fired += e.IsSet();
      timer.Unadvise(cookie);
    }
    EXPECT_EQ(fired, c.Saved);
    EXPECT_EQ(timer.GetKickCounter(), 0);
  }
}

TEST(ManualTimer, GetTimeMovesOnByTheLastStep) {
  TVLDSManualTimer timer;
  Event e;
  DWORD_PTR cookie;
  timer.AdviseTime(1000, 400, &e, &cookie);
  REFERENCE_TIME a = 0, b = 0;
  timer.GetTime(&a);
  timer.GetTime(&b);
  EXPECT_EQ(a, 1400);
  EXPECT_EQ(b - a, 400);
  timer.AdviseTime(1000, 1500, &e, &cookie);  // ahead of the offset (1200): the step is the gap
  timer.GetTime(&a);
  timer.GetTime(&b);
  EXPECT_EQ(a, 2500);
  EXPECT_EQ(b - a, 300);
  timer.AdviseTime(1000, 1000, &e, &cookie);  // behind it: the step is the stream time
  timer.GetTime(&a);
  timer.GetTime(&b);
  EXPECT_EQ(a, 2000);
  EXPECT_EQ(b - a, 1000);
  timer.SetTime(5000);
  timer.GetTime(&a);
  timer.GetTime(&b);
  EXPECT_EQ(a, 5000);
  EXPECT_EQ(b, 5000);
}

TEST(ManualTimer, AStaleCookieDoesNotCancelANewAdvise) {
  TVLDSManualTimer timer;
  Event old, fresh;
  DWORD_PTR oldCookie = 0, freshCookie = 0;
  timer.AdviseTime(0, 10, &old, &oldCookie);
  timer.Clock();
  EXPECT_TRUE(old.IsSet());
  timer.AdviseTime(0, 20, &fresh, &freshCookie);
  EXPECT_NE(oldCookie, freshCookie);
  EXPECT_EQ(timer.Unadvise(oldCookie), S_OK);  // fired already: changes nothing
  timer.Clock();
  EXPECT_TRUE(fresh.IsSet());
}

TEST(ManualTimer, PeriodicAdvisesStayAndClearForgetsEverything) {
  TVLDSManualTimer timer;
  Semaphore s;
  Event e;
  DWORD_PTR p = 0, c = 0;
  timer.AdvisePeriodic(0, 10, &s, &p);
  timer.AdviseTime(0, 10, &e, &c);
  timer.Clock();
  timer.Clock();
  EXPECT_EQ(s.Count(), 2);
  EXPECT_TRUE(e.IsSet());
  timer.Clear();
  e.Reset();
  timer.Clock();  // nothing to signal: the tick is only counted
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(timer.GetKickCounter(), 1);
  timer.Reset();
  EXPECT_EQ(timer.GetKickCounter(), 0);
}

TEST(ManualTimer, SetTimeAndGetTimeFromTwoThreads) {
  TVLDSManualTimer timer;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) timer.SetTime(i);
  });
  REFERENCE_TIME t = 0;
  for (int i = 0; i < 2000; ++i) timer.GetTime(&t);
  writer.join();
  timer.GetTime(&t);
  EXPECT_EQ(t, 1999);
}

}  // namespace
