// Writers on their real worker threads and the shared event thread; the test thread is the
// UI thread and pumps TAuMainThread's queue itself.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "classes_fakes.h"

namespace {

// A finite sine input; the byte counts below show 2 bytes per frame (8000 frames give 16000
// bytes).
TSynthIn::Options Finite(int64_t frames) {
  TSynthIn::Options o;
  o.frames = frames;
  o.sine = true;
  return o;
}

// frames = -1 keeps the input going until it is stopped, and sizeFrames = -1 leaves its size
// unknown.
TSynthIn::Options Endless() {
  TSynthIn::Options o;
  o.frames = -1;
  o.sizeFrames = -1;
  return o;
}

// Records what reaches the UI thread.
struct Events {
  // Tests compare this string with exact patterns such as "xd" or repeated "pd" to check the order
  // in which events arrive.
  std::string order;  // 'p' progress, 'd' done, 'x' thread exception
  std::atomic<int> done{0};
  std::vector<int> progress;
  // Starts true, so it reads false only if OnDone actually ran and found the writer idle.
  bool busyAtDone = true;

  void Attach(TAuOutput& w) {
    w.OnProgress = [this](TAuOutput* s) {
      order += 'p';
      progress.push_back(s->Progress());
    };
    w.OnDone = [this](TAuOutput* s) {
      order += 'd';
      busyAtDone = s->IsBusy();
      ++done;
    };
    w.OnThreadException = [this](TAuOutput*) { order += 'x'; };
  }
};

// Runs whatever is still queued for the UI thread, so a test can check that no late event follows
// a stop.
void Settle() { TAuMainThread::Instance().ProcessQueue(); }

TEST(AuOutputThreads, ProgressEventsThenExactlyOneDone) {
  TSynthIn in(Finite(8000));
  TNullOut w;
  Events ev;
  ev.Attach(w);
  std::thread::id syncThread;
  // OnSyncDone is called on the worker, which is checked below to differ from this thread.
  w.OnSyncDone = [&](TAuOutput*) { syncThread = std::this_thread::get_id(); };
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return ev.done == 1; });
  w.Stop(false);
  Settle();
  EXPECT_EQ(ev.done, 1);
  ASSERT_GE(ev.order.size(), 2u);
  // The first 'd' is also the last character, so exactly one done arrives, and it arrives after
  // every progress event.
  EXPECT_EQ(ev.order.find('d'), ev.order.size() - 1) << ev.order;
  EXPECT_EQ(ev.order.find_first_not_of("pd"), std::string::npos) << ev.order;
  EXPECT_EQ(ev.progress.back(), 100);
  EXPECT_FALSE(ev.busyAtDone);
  EXPECT_NE(syncThread, std::this_thread::get_id());
  EXPECT_EQ(w.bytes, 16000);
  EXPECT_EQ(w.dones, 1);
  EXPECT_EQ(w.donesStopped, 0);
  EXPECT_EQ(w.ExceptionMessage(), "");
  EXPECT_EQ(w.Status(), tosIdle);
  EXPECT_FALSE(in.IsBusy());
}

TEST(AuOutputThreads, AWaitingStopGivesNoDoneAndANonWaitingStopGivesOne) {
  // Stop(false) waits: the writer records a stopped done but none reaches the UI. Stop(true)
  // returns at once, and its done is delivered later by pumping.
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "Stop(true)" : "Stop(false)");
    TSynthIn in(Endless());
    TNullOut w;
    Events ev;
    ev.Attach(w);
    w.SetInput(&in);
    w.Run();
    PumpUntil([&] { return w.portions >= 3; });
    w.Stop(async);
    if (async) PumpUntil([&] { return ev.done == 1; });
    EXPECT_FALSE(w.IsBusy());
    EXPECT_EQ(w.dones, 1);
    EXPECT_EQ(w.donesStopped, 1);
    // Stopping the now idle writer again and settling must not produce a late done.
    w.Stop(false);
    Settle();
    EXPECT_EQ(ev.done, async ? 1 : 0);
  }
}

TEST(AuOutputThreads, RunWhileBusyRaisesAndRunWithoutInputLeavesTheWriterUsable) {
  TSynthIn endless(Endless());
  TNullOut w;
  Events ev;
  ev.Attach(w);
  try {
    w.Run();
    FAIL() << "Run without an input must raise";
  } catch (const EAuException& e) {
    // This message has no final period, while Pause's message below has one; the test pins both
    // texts.
    EXPECT_STREQ(e.what(), "Input is not assigned");
  }
  EXPECT_FALSE(w.IsBusy());
  try {
    w.Pause();
    FAIL() << "Pause without an input must raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "Input is not assigned.");
  }
  w.SetInput(&endless);
  w.Run();
  try {
    w.Run();
    FAIL() << "a second Run must raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "Component is Busy");
  }
  w.Stop(true);
  PumpUntil([&] { return ev.done == 1; });
  // The rejected second Run prepared nothing, so only one prepare happened.
  EXPECT_EQ(w.prepares, 1);
}

TEST(AuOutputThreads, AFailedRunStillEndsWithDoneAndKeepsTheMessage) {
  struct Case {
    const char* prepareFailure;
    const char* openFailure;
    const char* message;
  } cases[] = {{"Cannot create file", "", "Cannot create file"}, {"", "Unable to open file.", "Unable to open file."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TSynthIn::Options o = Finite(100);
    o.openFailure = c.openFailure;
    TSynthIn in(o);
    TNullOut w;
    w.prepareFailure = c.prepareFailure;
    Events ev;
    ev.Attach(w);
    w.SetInput(&in);
    w.Run();
    PumpUntil([&] { return ev.done == 1; });
    EXPECT_EQ(w.ExceptionMessage(), c.message);
    EXPECT_EQ(ev.order, "xd");
    EXPECT_EQ(w.dones, 1);
    EXPECT_FALSE(in.IsBusy());
    // The next run starts clean.
    w.prepareFailure.clear();
    in.opt.openFailure.clear();
    w.Run();
    PumpUntil([&] { return ev.done == 2; });
    EXPECT_EQ(w.ExceptionMessage(), "");
  }
}

TEST(AuOutputThreads, ADoneHandlerMayStopWithWaitingAndStartTheNextRun) {
  TSynthIn in(Finite(500));
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.OnDone = [&](TAuOutput* s) {
    ++ev.done;
    // Each done handler stops with waiting and starts another run, until three dones have been
    // delivered.
    s->Stop(false);  // the batch conversion's done handler
    if (ev.done < 3) s->Run();
  };
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return ev.done == 3; });
  w.Stop(false);
  Settle();
  EXPECT_EQ(ev.done, 3);
  EXPECT_EQ(w.dones, 3);
}

TEST(AuOutputThreads, AWaitingStopInsideADoneHandlerSilencesTheRunItStops) {
  TSynthIn in(Endless());
  TNullOut w;
  Events ev;
  w.OnDone = [&](TAuOutput* s) {
    ++ev.done;
    if (ev.done == 1) {
      // A run started and stopped with waiting inside the handler is counted by the writer (dones
      // reaches 2), but its done never reaches the UI, so ev.done stays 1.
      s->Run();
      s->Stop(false);
    }
  };
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return w.portions >= 2; });
  w.Stop(true);
  PumpUntil([&] { return ev.done == 1 && w.dones == 2; });
  Settle();
  EXPECT_EQ(ev.done, 1);
  EXPECT_FALSE(w.IsBusy());
}

TEST(AuOutputThreads, StopOnTheWorkerThreadRaises) {
  TSynthIn in(Finite(100));
  TNullOut w;
  Events ev;
  ev.Attach(w);
  std::string message;
  w.OnSyncDone = [&](TAuOutput* s) {
    try {
      // OnSyncDone runs on the worker thread, so Stop here raises instead of waiting for itself.
      s->Stop(false);
    } catch (const EAuException& e) {
      message = e.what();
    }
  };
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return ev.done == 1; });
  EXPECT_EQ(message, "You are trying to stop this thread from the thread itself!");
}

TEST(AuOutputThreads, RunRequestedWhileTheWorkerFinishesIsNeverLost) {
  // OnSyncDone runs after the writer became idle and before the worker goes back to sleep:
  // the window in which a Run must still wake it.
  TSynthIn in(Finite(64));
  TNullOut w;
  Events ev;
  ev.Attach(w);
  std::atomic<int> syncs{0};
  w.OnSyncDone = [&](TAuOutput* s) {
    // Finite(64) yields one progress event per run, so 51 runs give exactly "pd" 51 times.
    if (++syncs <= 50) s->Run();
  };
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return ev.done == 51; });
  EXPECT_EQ(w.dones, 51);
  std::string each;
  for (int i = 0; i < 51; ++i) each += "pd";
  EXPECT_EQ(ev.order, each);
}

TEST(AuOutputThreads, AThousandBackToBackRunsLoseNoDone) {
  TSynthIn in(Finite(16));
  TNullOut w;
  std::atomic<int> done{0};
  w.OnDone = [&](TAuOutput* s) {
    if (++done < 1000) s->Run();
  };
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return done == 1000; });
  EXPECT_EQ(w.dones, 1000);
  // Each run reads 16 frames of 2 bytes, so 1000 runs total 32000 bytes.
  EXPECT_EQ(w.bytes, 1000 * 32);
}

TEST(AuOutputThreads, SettingTheInputDuringARunRestartsWithTheNewInput) {
  TSynthIn first(Endless());
  TSynthIn second(Finite(1000));
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.SetInput(&first);
  w.Run();
  PumpUntil([&] { return w.portions >= 2; });
  // Replacing the input releases the old one at once. The writer ends its first run and restarts
  // on the new input, so it counts 2 dones while the UI gets 1.
  w.SetInput(&second);
  EXPECT_FALSE(first.IsBusy());
  PumpUntil([&] { return ev.done == 1; });
  Settle();
  EXPECT_EQ(ev.done, 1);
  EXPECT_EQ(w.dones, 2);
  // 1000 frames at 2 bytes each: the new input was read to its end.
  EXPECT_EQ(second.Position(), 2000);
  EXPECT_EQ(ev.progress.back(), 100);
}

TEST(AuOutputThreads, DestroyingAReaderStopsTheWriterThatReadsIt) {
  auto in = std::make_unique<TSynthIn>(Endless());
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.SetInput(in.get());
  w.Run();
  PumpUntil([&] { return w.portions >= 2; });
  // Destroying the input detaches it from the writer (Input becomes null) and stops the run
  // without delivering a done.
  in.reset();
  EXPECT_EQ(w.Input(), nullptr);
  EXPECT_FALSE(w.IsBusy());
  Settle();
  EXPECT_EQ(ev.done, 0);
}

TEST(AuOutputThreads, ChangingABusyReadersFileKeepsItOpenUntilTheRunEnds) {
  TSynthIn in(Endless());
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return w.portions >= 2; });
  in.SetFileName("");
  int before = w.portions;
  // The open file stays in use: portions keep coming after the name was cleared.
  PumpUntil([&] { return w.portions >= before + 2; });  // still reading
  w.Stop(true);
  PumpUntil([&] { return ev.done == 1; });
  // The close happens once, after the run ends, and never while the run is reading.
  EXPECT_EQ(in.closesUnderARun, 0);
  EXPECT_EQ(in.closes, 1);
  EXPECT_EQ(in.FileName(), "");
}

TEST(AuOutputThreads, ResettingAReaderDuringARunEndsItsData) {
  TSynthIn in(Endless());
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return w.portions >= 2; });
  // Resetting the input ends its data like a normal end: no exception and no stopped done.
  in.Reset();
  PumpUntil([&] { return ev.done == 1; });
  EXPECT_EQ(w.ExceptionMessage(), "");
  EXPECT_EQ(w.donesStopped, 0);
  EXPECT_FALSE(in.IsBusy());
}

TEST(AuOutputThreads, PauseParksTheWorkerAndResumeReleasesIt) {
  TSynthIn in(Endless());
  TNullOut w;
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return w.portions >= 2; });
  w.Pause();
  EXPECT_EQ(w.Status(), tosPaused);
  w.Resume();
  EXPECT_EQ(w.Status(), tosPlaying);
  int before = w.portions;
  PumpUntil([&] { return w.portions > before; });
  w.Pause();
  // Stop also works from the paused state and returns the writer to idle.
  w.Stop(false);  // a paused run stops too
  EXPECT_EQ(w.Status(), tosIdle);
}

TEST(AuOutputThreads, PauseReturnsWithinItsBoundWhenTheWorkerNeverGetsThere) {
  TSynthIn in(Endless());
  TNullOut w;
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  // Blocks the worker inside a portion until release is set, so it can never reach the point where
  // Pause parks it.
  w.onPortion = [&] {
    std::unique_lock lock(m);
    if (release) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  w.SetPauseTimeout(std::chrono::milliseconds(50));
  w.SetInput(&in);
  w.Run();
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  auto start = std::chrono::steady_clock::now();
  w.Pause();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  // Pause gave up after its 50 ms bound and left the writer playing.
  EXPECT_EQ(w.Status(), tosPlaying);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  w.Stop(false);
  EXPECT_FALSE(w.IsBusy());
}

TEST(AuOutputThreads, UnknownSizeReportsMinusOneOnce) {
  TSynthIn::Options o = Finite(1000);
  o.sizeFrames = -1;
  TSynthIn in(o);
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return ev.done == 1; });
  EXPECT_EQ(ev.order, "pd");
  // With an unknown size, progress is reported once as -1 rather than per portion.
  EXPECT_EQ(ev.progress, std::vector<int>{-1});
}

TEST(AuOutputThreads, ProgressAndElapsedTimeUseTheWholeSizeAndNeverDivideByZero) {
  struct Case {
    int64_t size, position;
    int progress;
  } cases[] = {
      {int64_t(1) << 32, int64_t(1) << 31, 50},
      {(int64_t(1) << 32) + 10, (int64_t(1) << 32) + 10, 100},
      {5 * (int64_t(1) << 30), 0, 0},
      {-1, 0, -1},
      {0, 0, 0},
      {200, 1, 0},  // 0.5 % rounds to even
      {200, 3, 2},  // 1.5 %
  };
  TSynthIn in(Finite(10));
  TNullOut w;
  EXPECT_EQ(w.Progress(), 0);
  EXPECT_EQ(w.TimeElapsed(), 0);
  w.SetInput(&in);
  for (const auto& c : cases) {
    in.ForceSize(c.size, c.position);
    EXPECT_EQ(w.Progress(), c.progress) << c.size << " " << c.position;
  }
  in.ForceSize(16000 * 3, 16000 * 3);
  // 48000 bytes at this input's format give 3 seconds.
  EXPECT_EQ(w.TimeElapsed(), 3);

  TSynthIn::Options o = Finite(10);
  o.channels = 0;
  TSynthIn broken(o);
  w.SetInput(&broken);
  broken.ForceSize(100, 50);
  // With zero channels, TimeElapsed returns 0 instead of dividing by zero.
  EXPECT_EQ(w.TimeElapsed(), 0);
}

TEST(AuOutputThreads, TheEventThreadEndsWithTheLastWriter) {
  // The event thread is shared by every live writer and counted by them. It exists only while at
  // least one writer does.
  ASSERT_EQ(EventHandlerUsers(), 0);
  EXPECT_EQ(EventHandler(), nullptr);
  std::vector<std::unique_ptr<TNullOut>> writers;
  for (int i = 0; i < 3; ++i) writers.push_back(std::make_unique<TNullOut>());
  EXPECT_EQ(EventHandlerUsers(), 3);
  TEventHandler* shared = EventHandler();
  EXPECT_NE(shared, nullptr);
  writers.erase(writers.begin());
  // Removing one writer keeps the same shared handler for the others.
  EXPECT_EQ(EventHandler(), shared);
  writers.clear();
  EXPECT_EQ(EventHandlerUsers(), 0);
  EXPECT_EQ(EventHandler(), nullptr);

  // A new writer brings a new event thread.
  TSynthIn in(Finite(100));
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.SetInput(&in);
  w.Run();
  PumpUntil([&] { return ev.done == 1; });
}

TEST(AuOutputThreads, OneWritersWaitingStopDeliversTheOthersEvents) {
  // a's worker cannot finish before b's done has reached the UI thread, so a's waiting
  // stop must deliver it while it waits.
  TSynthIn a(Endless()), b(Finite(4000));
  TNullOut wa, wb;
  Events eva;
  eva.Attach(wa);
  std::mutex m;
  std::condition_variable cv;
  bool aHeld = false, bDelivered = false;
  wa.onPortion = [&] {
    std::unique_lock lock(m);
    aHeld = true;
    cv.notify_all();
    // a's worker waits here until b's done has run on the UI thread. If wa.Stop(false) did not
    // deliver queued events while waiting, the two would deadlock.
    cv.wait(lock, [&] { return bDelivered; });
  };
  wb.OnDone = [&](TAuOutput*) {
    std::lock_guard lock(m);
    bDelivered = true;
    cv.notify_all();
  };
  wa.SetInput(&a);
  wb.SetInput(&b);
  wa.Run();
  wb.Run();
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return aHeld; });
  }
  wa.Stop(false);
  // b's done was delivered during a's waiting stop, before Stop returned.
  EXPECT_TRUE(bDelivered);
  Settle();
  EXPECT_EQ(eva.done, 0);
}

TEST(AuOutputThreads, AWaitingStopOfAnIdleWriterRunsNoQueuedEvent) {
  // b's done is queued before the idle writer's waiting stop: it must reach the UI thread
  // after the handler that stops, not in the middle of it.
  TSynthIn b(Finite(4000));
  TNullOut idle, wb;
  TSynthIn a(Finite(10));
  idle.SetInput(&a);
  // No progress handler: the done is the only event b queues for the UI thread.
  std::atomic<int> done{0};
  wb.OnDone = [&](TAuOutput*) { ++done; };
  wb.SetInput(&b);
  wb.Run();
  // A 20-second bound makes the test fail instead of hang if b's done is never queued.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!TAuMainThread::Instance().HasPending() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(TAuMainThread::Instance().HasPending());
  idle.Stop(false);
  // The idle writer's waiting stop must return without running b's queued done.
  EXPECT_EQ(done, 0);
  PumpUntil([&] { return done == 1; });
}

TEST(AuOutputThreads, BlockingRunWorksOnTheCallingThreadWithoutEvents) {
  TSynthIn in(Finite(1000));
  TNullOut w;
  Events ev;
  ev.Attach(w);
  w.SetInput(&in);
  w.BlockingRun();
  // BlockingRun reads all 1000 frames (2000 bytes) on this thread before returning.
  EXPECT_EQ(w.bytes, 2000);
  EXPECT_EQ(w.dones, 1);
  w.prepareFailure = "Cannot create file";
  // A failing blocking run raises to the caller, yet it still counts a done and leaves the writer
  // idle.
  EXPECT_THROW(w.BlockingRun(), EAuException);
  EXPECT_EQ(w.dones, 2);
  EXPECT_FALSE(w.IsBusy());
  Settle();
  // Nothing was queued for the UI: a blocking run delivers no events.
  EXPECT_EQ(ev.order, "");
}

}  // namespace
