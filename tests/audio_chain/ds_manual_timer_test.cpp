// The manual reference clock: advises fire only on Clock, at once for stream time 0 or when
// idle ticks were saved; cookies are never reused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

#include "platform/dshow/DSFilterGraph.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

// On a real graph the clock lets one block go per tick; the first goes at once.
TEST(ManualTimerInAGraph, EachClockReleasesOneBlock) {
  Faults::Clear();
  velmor_test::TempDir dir;
  const std::string wav = dir / "t.wav";
  velmor_test::WriteFile(wav, velmor_test::Wav(velmor_test::TonePcm(16, 2, 20000), 16, 2, 44100));

  std::shared_ptr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph), S_OK);
  std::shared_ptr<IBaseFilter> source, grabber, renderer;
  ASSERT_EQ(graph->AddSourceFilter(wav, "File Source Filter", source), S_OK);
  CreateSampleGrabber(grabber);
  CreateNullRenderer(renderer);
  graph->AddFilter(grabber, "Audio Grabber");
  graph->AddFilter(renderer, "NULL Audio Renderer");
  auto pin = [](const std::shared_ptr<IBaseFilter>& f, PinDirection d) {
    std::vector<std::shared_ptr<IPin>> pins;
    f->EnumPins(pins);
    for (auto& p : pins) {
      PinDirection pd;
      if (SUCCEEDED(p->QueryDirection(&pd)) && pd == d) return p;
    }
    return std::shared_ptr<IPin>();
  };
  ASSERT_EQ(graph->Connect(pin(source, PINDIR_OUTPUT), pin(grabber, PINDIR_INPUT)), S_OK);
  ASSERT_EQ(graph->Connect(pin(grabber, PINDIR_OUTPUT), pin(renderer, PINDIR_INPUT)), S_OK);
  struct TCount final : ISampleGrabberCB {
    std::atomic<int> Blocks{0};
    HRESULT SampleCB(double, IMediaSample*) override {
      ++Blocks;
      return S_OK;
    }
    HRESULT BufferCB(double, std::uint8_t*, long) override { return S_OK; }
  } count;
  std::shared_ptr<ISampleGrabber> sg;
  QueryInterface(grabber, sg);
  sg->SetCallback(&count, 0);

  auto timer = std::make_shared<TVLDSManualTimer>();
  std::shared_ptr<IMediaFilter> filter;
  ASSERT_EQ(QueryInterface(graph, filter), S_OK);
  ASSERT_EQ(filter->SetSyncSource(timer), S_OK);
  std::shared_ptr<IMediaControl> control;
  std::shared_ptr<IMediaEventEx> events;
  QueryInterface(graph, control);
  QueryInterface(graph, events);
  ASSERT_EQ(control->Run(), S_OK);
  // Blocks of 8192, 8192 and 3616 frames: the first is released at once, each tick lets the
  // renderer take the next, and the last tick ends the stream.
  const auto waitFor = [&](int n) {
    for (int i = 0; i < 2000 && count.Blocks.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count.Blocks.load();
  };
  EXPECT_EQ(waitFor(2), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count.Blocks.load(), 2) << "the second block waits for a tick";
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  // A tick that comes before the renderer waits is saved, so none is lost to the race.
  timer->Clock();
  EXPECT_EQ(waitFor(3), 3);
  timer->Clock();
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 50), E_ABORT) << "the end of the last block is not reached yet";
  timer->Clock();
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(count.Blocks.load(), 3);
  control->Stop();
  sg->SetCallback(nullptr, 0);
}

}  // namespace
