// The file player on the media graph, paced by a clock that jumps to each block's time: open,
// start, the end of the file, stop, pause, seeks, the failures of the build and the run, and
// the order and staleness of the queued progress and stop events.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <atomic>

#include "audio_chain/ALDSAudioPlayer.h"
#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/ALWaveFormatTags.h"
#include "platform/pack/OWClockPins.h"
#include "platform/pack/SLBuffers.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"
#include "platform/riff/RiffReader.h"
#include "platform/riff/RiffWriter.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "platform/dshow/DSClocks.h"
#include "tests/support/test_files.h"
#include "tests/support/test_graph_clock.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

using namespace dshow;

namespace {

constexpr unsigned kFrames = 20000;
using TBytes = velmor_test::Bytes;

using velmor_test::TClockScope;

class DSAudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Faults::Clear();
    TSLMainThreadQueue::Instance().SetMainThread();
    TSLMainThreadQueue::Instance().ProcessPending();
    FData = velmor_test::TonePcm(16, 2, kFrames, 44100);
    FPath = FDir / "tone.wav";
    velmor_test::WriteFile(FPath, velmor_test::Wav(FData, 16, 2, 44100));
    Player = std::make_unique<TALDSAudioPlayer>();
    Player->GetOutputPin().Connect(Sink.Pin);
    Player->SetOnProgress([this](TObject*, std::int64_t AStart, std::int64_t AStop, std::int64_t ACurrent) {
      Events.push_back("progress");
      EXPECT_EQ(AStart, 0);
      LastStop = AStop;
      LastCurrent = ACurrent;
      if (OnProgress) OnProgress();
    });
    Player->SetOnStop([this](TObject*) { Events.push_back("stop"); });
  }
  void TearDown() override {
    Player.reset();
    TSLMainThreadQueue::Instance().ProcessPending();
    Faults::Clear();
  }

  // Runs the queue until the player's stop event has come.
  bool PlayToStop() {
    return ALWaitUntil([this] {
      TSLMainThreadQueue::Instance().ProcessPending();
      return !Events.empty() && Events.back() == "stop";
    });
  }
  void OpenAndStart() {
    Player->SetFileName(FPath);
    ASSERT_TRUE(Player->Open());
    Player->SetDSCurrentTime(0);
    Player->Start();
  }
  // Counts the bytes reaching the sink as they come (FArrived), calling AOnBuffer first with
  // the count so far.
  void CountArrivals(std::function<void(std::size_t ASoFar)> AOnBuffer) {
    Sink.SetOnMessage([this, AOnBuffer](const IOWNotifyOperation& AOperation) {
      const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
      if (!data) return;
      AOnBuffer(FArrived);
      FArrived += std::dynamic_pointer_cast<IALAudioBuffer>(data->GetValue())->GetByteSize();
    });
  }
  // Moves a held clock one advise at a time until ACondition holds, running the queue between.
  bool StepUntil(const std::function<bool()>& ACondition, std::chrono::seconds AWatchdog = std::chrono::seconds(20)) {
    return ALWaitUntil(
        [&] {
          TSLMainThreadQueue::Instance().ProcessPending();
          if (ACondition()) return true;
          FClock->AdvanceToNextAdvise();
          return false;
        },
        AWatchdog);
  }
  TBytes Played() const {
    TBytes all;
    for (const auto& b : Sink.Buffers()) all.insert(all.end(), b->Read(), b->Read() + b->GetByteSize());
    return all;
  }
  // The first start of a stream that reached the sink.
  const TOWStartWaveOperation* FirstStart() {
    const int i = IndexOf<TOWStartWaveOperation>();
    FAll = Sink.All();
    return i < 0 ? nullptr : FAll[i]->As<TOWStartWaveOperation>();
  }
  std::vector<IOWNotifyOperation> FAll;
  template <class T>
  int IndexOf(bool ALast = false) const {
    const auto all = Sink.All();
    int found = -1;
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
      if (all[i]->Is<T>()) {
        found = i;
        if (!ALast) break;
      }
    }
    return found;
  }

  std::shared_ptr<ManualClock> FClock = std::make_shared<ManualClock>(true);
  TClockScope FClockScope{FClock};
  velmor_test::TempDir FDir;
  TBytes FData;
  std::string FPath;
  TALThreadSafeSink Sink;
  std::unique_ptr<TALDSAudioPlayer> Player;
  std::vector<std::string> Events;
  std::int64_t LastStop = -1, LastCurrent = -1;
  std::function<void()> OnProgress;
  std::atomic<std::size_t> FArrived{0};
};

TEST_F(DSAudioPlayerTest, EmptyFileNameOpensWithPositionsZeroAndStartsNothing) {
  EXPECT_TRUE(Player->Open());
  EXPECT_TRUE(Player->GetOpened());
  EXPECT_EQ(Player->GetCurrentSample(), 0);
  EXPECT_EQ(Player->GetSamplesCount(), 0);
  EXPECT_EQ(Player->GetDSCurrentTime(), 0);
  EXPECT_EQ(Player->GetDurationTime(), 0);
  Player->Start();
  EXPECT_FALSE(Player->GetEnabled());
  EXPECT_EQ(Sink.Count<TOWStartOperation>(), 0);
  // The next name closes the empty state.
  Player->SetFileName(FPath);
  EXPECT_FALSE(Player->GetOpened());
}

TEST_F(DSAudioPlayerTest, WavPlaysBitExactAndEndsWithAnEndStopAfterTheLastProgress) {
  OpenAndStart();
  EXPECT_TRUE(Player->GetEnabled());
  ASSERT_TRUE(PlayToStop());
  const auto all = Sink.All();
  ASSERT_FALSE(all.empty());
  const auto* start = FirstStart();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->GetWaveFormat().Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(start->GetWaveFormat().Format.nChannels, 2);
  EXPECT_FALSE(start->GetPaused());
  EXPECT_TRUE(all.back()->Is<TOWEndStopOperation>());
  EXPECT_EQ(Sink.Count<TOWStopOperation>(), 1);
  EXPECT_TRUE(Played() == FData);
  ASSERT_GE(Events.size(), 2u);
  EXPECT_EQ(Events[Events.size() - 2], "progress");
  EXPECT_EQ(LastStop, kFrames);
  EXPECT_EQ(LastCurrent, kFrames);
  EXPECT_FALSE(Player->GetEnabled());
  EXPECT_TRUE(Player->GetOpened());
  EXPECT_EQ(Player->GetSamplesCount(), kFrames);
  EXPECT_EQ(Player->GetDurationTime(), FramesToTime(kFrames, 44100));
}

// WAV files whose samples are narrower than their containers (an extensible header, as
// recording tools write them, the samples left-justified and the bits below them zero): the
// player hands on every sample at its own width, as the reference decoder reads it (flac,
// whose decode keeps the valid bits; this FFmpeg takes 24 bits in 32 as right-justified and
// 16 in 24 as packed 16-bit samples).
TEST_F(DSAudioPlayerTest, SamplesNarrowerThanTheirContainersPlayAsTheReferenceDecodesThem) {
  const struct {
    unsigned Container, Valid;
  } cases[] = {{32, 24}, {24, 20}, {24, 16}};
  for (const auto& c : cases) {
    const std::string shape = std::to_string(c.Valid) + "in" + std::to_string(c.Container);
    SCOPED_TRACE(shape);
    TBytes data = velmor_test::TonePcm(c.Container, 2, kFrames);
    const std::uint32_t unused = c.Container - c.Valid;
    for (std::size_t at = 0; at < data.size(); at += c.Container / 8) {
      for (std::uint32_t bit = 0; bit < unused; ++bit) data[at + bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
    }
    const std::string path = FDir / (shape + ".wav"), flac = FDir / (shape + ".flac"),
                      decoded = FDir / (shape + ".decoded.wav");
    riff::WaveWriter writer;
    ASSERT_TRUE(writer.Create(path, riff::PcmFormat(44100, static_cast<std::uint16_t>(c.Container), 2,
                                                    static_cast<std::uint16_t>(c.Valid))));
    ASSERT_TRUE(writer.Append(data.data(), data.size()));
    ASSERT_TRUE(writer.Close());
    ASSERT_TRUE(velmor_test::RunQuiet("flac -s -f -o " + velmor_test::Quote(flac) + " " + velmor_test::Quote(path) +
                                      " && flac -s -d -f -o " + velmor_test::Quote(decoded) + " " +
                                      velmor_test::Quote(flac)));
    const riff::WaveLayout layout = riff::ReadWaveFile(decoded);
    const TBytes whole = velmor_test::ReadFile(decoded);
    const TBytes reference(whole.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset), whole.end());
    ASSERT_EQ(reference.size(), std::size_t{kFrames} * 2 * ALContainerBits(c.Valid) / 8);

    TALThreadSafeSink sink;
    TALDSAudioPlayer player;
    player.GetOutputPin().Connect(sink.Pin);
    player.SetFileName(path);
    ASSERT_TRUE(player.Open());
    player.SetDSCurrentTime(0);
    player.Start();
    ASSERT_TRUE(ALWaitUntil([&] {
      TSLMainThreadQueue::Instance().ProcessPending();
      return sink.Count<TOWEndStopOperation>() > 0;
    }));
    TBytes played;
    for (const auto& b : sink.Buffers()) {
      EXPECT_EQ(b->GetBitsPerSample(), c.Valid);
      played.insert(played.end(), b->Read(), b->Read() + b->GetByteSize());
    }
    EXPECT_EQ(played.size(), reference.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), reference.begin(), reference.end()));
    player.Close();
    TSLMainThreadQueue::Instance().ProcessPending();
  }
}

// Calls that may stop the player take its stop lock before its component lock, whichever
// thread makes them: here the component lock is held on this thread, and the call on another
// thread is to hold the stop lock while it waits for the component lock.
TEST_F(DSAudioPlayerTest, ANewNameAndAStopFromDownstreamTakeTheStopLockFirst) {
  const std::string other = FDir / "other.wav";
  velmor_test::WriteFile(other, velmor_test::Wav(FData, 16, 2, 44100));
  const struct {
    const char* Case;
    std::function<void()> Call;
  } cases[] = {
      {"a new file name", [&] { Player->SetFileName(other); }},
      {"a stop from downstream", [&] { Sink.Pin.Notify(std::make_shared<TOWStopOperation>()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    OpenAndStart();
    std::unique_lock<ISLLock> component(Player->GetLock());
    std::thread caller(c.Call);
    const bool stopLockFirst = ALWaitUntil(
        [&] {
          if (!Player->GetStopLock().try_lock()) return true;
          Player->GetStopLock().unlock();
          return false;
        },
        std::chrono::seconds(2));
    component.unlock();
    caller.join();
    TSLMainThreadQueue::Instance().ProcessPending();
    EXPECT_TRUE(stopLockFirst);
  }
}

// An abort of the graph stops the player as a stop of the application's does: not inside
// the graph's event handler, which holds the component lock.
TEST_F(DSAudioPlayerTest, AnAbortOfTheGraphStopsThePlayerOutsideTheGraphsHandler) {
  const auto* lock = dynamic_cast<const TSLLock*>(&Player->GetLock());
  ASSERT_NE(lock, nullptr);
  int levels = -1;  // of the component lock, on this thread, when the stop goes downstream
  Sink.SetOnMessage([&](const IOWNotifyOperation& AOperation) {
    if (AOperation->Is<TOWStopOperation>() && TSLMainThreadQueue::Instance().IsMainThread() && levels < 0)
      levels = static_cast<int>(lock->HeldLevels());
  });
  OpenAndStart();
  Player->SetEnabled(false);
  const int byTheApplication = levels;
  ASSERT_GT(byTheApplication, 0);
  levels = -1;
  Faults::Set("AudioSource::Read", E_FAIL);
  OpenAndStart();
  ASSERT_TRUE(ALWaitUntil([&] {
    TSLMainThreadQueue::Instance().ProcessPending();
    return levels >= 0;
  }));
  EXPECT_EQ(levels, byTheApplication);
  EXPECT_FALSE(Player->GetEnabled());
}

TEST_F(DSAudioPlayerTest, StartOnAStoppedOpenedGraphBeginsAtTheStart) {
  OpenAndStart();
  ASSERT_TRUE(PlayToStop());
  Events.clear();
  Player->Start();
  ASSERT_TRUE(PlayToStop());
  TBytes twice = FData;
  twice.insert(twice.end(), FData.begin(), FData.end());
  EXPECT_TRUE(Played() == twice);
  EXPECT_EQ(Sink.Count<TOWStartWaveOperation>(), 2);
}

TEST_F(DSAudioPlayerTest, CurrentSampleBeforeStartConvertsIntoMediaTimeAndFlushes) {
  Player->SetFileName(FPath);
  ASSERT_TRUE(Player->Open());
  Player->SetCurrentSample(11025);
  EXPECT_EQ(Sink.Count<TOWFlushStreamOperation>(), 1);
  EXPECT_EQ(Player->GetDSCurrentTime(), 2'500'000);
  EXPECT_EQ(Player->GetCurrentSample(), 11025);
}

// A seek while the graph runs (the window's CurrentTime := 0 after the start, a slider's
// CurrentSample): the graph delivers from the new position at once. The worker is held on the
// first block it hands on after the seek began, so what else the graph delivered meanwhile
// waits in the grabber's queue. Every frame from the new position follows the flush, once.
TEST_F(DSAudioPlayerTest, ASeekWhileRunningKeepsTheFirstBlocksOfTheNewPosition) {
  FClock->SetAutoAdvance(false);
  std::mutex gateLock;
  std::condition_variable gateChanged;
  bool gateClosed = false, held = false;
  int handedOn = 0;  // blocks through the sink since the last start
  Sink.SetOnMessage([&](const IOWNotifyOperation& AOperation) {
    if (AOperation->Is<TOWSuppliedBufferOperation>()) {
      std::unique_lock lock(gateLock);
      held = gateClosed;
      gateChanged.notify_all();
      gateChanged.wait(lock, [&] { return !gateClosed; });
      held = false;
      ++handedOn;
      return;
    }
    FilterState state = FilterState::Stopped;
    const auto& control = Player->GetGraph().MediaControl();
    if (!AOperation->Is<TOWFlushStreamOperation>() || !control || FAILED(control->GetState(0, &state)) ||
        state == FilterState::Stopped) {
      return;
    }
    // The graph runs again from the new position: its first block is held at the worker, the
    // next one is queued once the graph waits on the clock.
    std::unique_lock lock(gateLock);
    EXPECT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    lock.unlock();
    EXPECT_TRUE(FClock->WaitForAdvises(1, 10000));
  });
  const auto afterLastFlush = [this] {
    TBytes bytes;
    for (const auto& m : Sink.All()) {
      if (m->Is<TOWFlushStreamOperation>()) bytes.clear();
      if (const auto* data = m->As<TOWSuppliedBufferOperation>()) {
        const auto buffer = std::dynamic_pointer_cast<IALAudioBuffer>(data->GetValue());
        bytes.insert(bytes.end(), buffer->Read(), buffer->Read() + buffer->GetByteSize());
      }
    }
    return bytes;
  };
  struct TSeek {
    const char* Name;
    std::function<void()> Seek;
    std::size_t FromFrame;
  };
  // Both leave more than one block to play.
  const TSeek seeks[] = {{"CurrentTime 0", [this] { Player->SetDSCurrentTime(0); }, 0},
                         {"CurrentSample 2000", [this] { Player->SetCurrentSample(2000); }, 2000}};
  Player->SetFileName(FPath);
  ASSERT_TRUE(Player->Open());
  Player->SetDSCurrentTime(0);
  for (const TSeek& seek : seeks) {
    SCOPED_TRACE(seek.Name);
    {
      std::lock_guard lock(gateLock);
      handedOn = 0;
    }
    Player->Start();
    // The first two blocks through the worker's pass, the graph waiting on the clock.
    ASSERT_TRUE(ALWaitUntil([&] {
      std::lock_guard lock(gateLock);
      return handedOn >= 2 && FClock->PendingAdvises() > 0;
    }));
    {
      std::lock_guard lock(gateLock);
      gateClosed = true;
    }
    Events.clear();
    seek.Seek();
    {
      std::lock_guard lock(gateLock);
      gateClosed = false;
    }
    gateChanged.notify_all();
    FClock->SetAutoAdvance(true);
    FClock->AdvanceToNextAdvise();
    ASSERT_TRUE(PlayToStop());
    FClock->SetAutoAdvance(false);
    const TBytes expected(FData.begin() + static_cast<std::ptrdiff_t>(seek.FromFrame * 4), FData.end());
    const TBytes played = afterLastFlush();
    EXPECT_EQ(played.size() / 4, expected.size() / 4);
    EXPECT_TRUE(played == expected);
  }
  Sink.SetOnMessage({});
}

TEST_F(DSAudioPlayerTest, RefusedSampleFormatKeepsMediaTimeAndConvertsWithTheRate) {
  Faults::Set("IMediaSeeking::SetTimeFormat(TIME_FORMAT_SAMPLE)", E_FAIL);
  OpenAndStart();
  ASSERT_TRUE(PlayToStop());
  EXPECT_EQ(LastStop, kFrames);
  EXPECT_EQ(Player->GetSamplesCount(), kFrames);
  EXPECT_TRUE(Played() == FData);
}

TEST_F(DSAudioPlayerTest, TheGrabberConnectionIsTriedElevenTimes) {
  struct TCase {
    int Failures;
    bool Opens;
  };
  for (const TCase c : {TCase{10, true}, TCase{11, false}}) {
    SCOPED_TRACE(c.Failures);
    Faults::Clear();
    Player = std::make_unique<TALDSAudioPlayer>();
    Player->SetFileName(FPath);
    Faults::Set("IGraphBuilder::Connect", E_FAIL, c.Failures);
    if (c.Opens) {
      EXPECT_TRUE(Player->Open());
    } else {
      try {
        Player->Open();
        ADD_FAILURE() << "no exception";
      } catch (const ESLException& e) {
        EXPECT_STREQ(e.what(), "Can't connect audio sample grabber input pin. - 0 - 0");
      }
    }
    EXPECT_EQ(Player->GetOpened(), c.Opens);
  }
}

TEST_F(DSAudioPlayerTest, FailedRunEndsTheStreamDownstreamAndLeavesThePlayerStopped) {
  Player->SetFileName(FPath);
  ASSERT_TRUE(Player->Open());
  Faults::Set("IMediaControl::Run", E_FAIL);
  try {
    Player->Start();
    ADD_FAILURE() << "no exception";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't start DirectShow graph. - 2147500037 - 80004005");
  }
  EXPECT_FALSE(Player->GetEnabled());
  EXPECT_LT(IndexOf<TOWStartWaveOperation>(), IndexOf<TOWStopOperation>());
  EXPECT_EQ(Sink.Count<TOWStartPumpOperation>(), 0);
  Faults::Clear();
  Player->Start();
  EXPECT_TRUE(Player->GetEnabled());
  ASSERT_TRUE(PlayToStop());
  EXPECT_TRUE(Played() == FData);
}

// A WAV whose LIST chunk claims gigabytes that the file does not hold.
TEST_F(DSAudioPlayerTest, AFileClaimingMoreThanItHoldsCannotBeOpened) {
  const std::string path =
      (std::filesystem::path(VELMOR_TEST_SOURCE_DIR) / "tests/platform/dshow/fuzz/regressions/audio_source_fuzzer" /
       "riff-info-huge-list.wav")
          .string();
  Player->SetFileName(path);
  try {
    Player->Open();
    ADD_FAILURE() << "no exception";
  } catch (const ESLException& e) {
    EXPECT_EQ(std::string(e.what()), "Can't open file : " + path + " . - 2147746368 - 80040240");
  }
  EXPECT_FALSE(Player->GetOpened());
}

TEST_F(DSAudioPlayerTest, PauseBeforeStartTakesEffectAtStart) {
  Player->SetFileName(FPath);
  ASSERT_TRUE(Player->Open());
  Player->Pause();
  EXPECT_TRUE(Player->GetPaused());
  Player->Start();
  const auto* start = FirstStart();
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->GetPaused());
  Player->Resume();
  EXPECT_FALSE(Player->GetPaused());
  EXPECT_EQ(Sink.Count<TOWSLResumeOperation>(), 1);
  ASSERT_TRUE(PlayToStop());
  EXPECT_TRUE(Played() == FData);
}

TEST_F(DSAudioPlayerTest, NoBlockFollowsTheStopMessage) {
  OpenAndStart();
  ASSERT_TRUE(ALWaitUntil([this] { return Sink.Count<TOWSuppliedBufferOperation>() > 0; }));
  Player->Stop();
  const int stop = IndexOf<TOWStopOperation>();
  ASSERT_GE(stop, 0);
  EXPECT_LT(IndexOf<TOWSuppliedBufferOperation>(true), stop);
  TSLMainThreadQueue::Instance().ProcessPending();
  EXPECT_LT(IndexOf<TOWSuppliedBufferOperation>(true), stop);
  EXPECT_EQ(Events.back(), "stop");
}

TEST_F(DSAudioPlayerTest, AStaleStopDoesNotReachTheNextStream) {
  OpenAndStart();
  Player->Stop();
  Player->Start();
  TSLMainThreadQueue::Instance().ProcessPending();
  // Only the second stream's own stop arrives, at its end.
  ASSERT_TRUE(PlayToStop());
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "stop"), 1);
  EXPECT_EQ(LastCurrent, kFrames);
}

TEST_F(DSAudioPlayerTest, CloseInsideTheProgressEventIsSafeAndLateReportsDoNotReopen) {
  OnProgress = [this] {
    Player->GetCurrentSample();
    Player->Close();
  };
  OpenAndStart();
  ASSERT_TRUE(ALWaitUntil([this] {
    TSLMainThreadQueue::Instance().ProcessPending();
    return !Player->GetOpened();
  }));
  // Reports queued before the close are dropped: none reopens the graph.
  for (int i = 0; i < 50; ++i) TSLMainThreadQueue::Instance().ProcessPending();
  EXPECT_FALSE(Player->GetOpened());
  EXPECT_FALSE(Player->GetEnabled());
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "progress"), 1);
}

// A free-running graph loops far faster than a test looks (and an unbounded sink fills the
// memory meanwhile): both loop tests hold the clock and move the graph one block at a time.
TEST_F(DSAudioPlayerTest, LoopPlaysTheFileAgainUntilItIsTurnedOff) {
  CountArrivals([](std::size_t) {});
  FClock->SetAutoAdvance(false);
  Player->SetLoop(true);
  OpenAndStart();
  ASSERT_TRUE(StepUntil([&] { return FArrived >= 2 * FData.size() + FData.size() / 2; }));
  EXPECT_TRUE(Player->GetEnabled());
  Player->SetLoop(false);
  ASSERT_TRUE(StepUntil([&] { return !Events.empty() && Events.back() == "stop"; }));
  // Whole passes, each the file unchanged, in one stream.
  const TBytes played = Played();
  ASSERT_EQ(played.size() % FData.size(), 0u);
  EXPECT_GE(played.size() / FData.size(), 3u);
  for (std::size_t at = 0; at < played.size(); at += FData.size()) {
    EXPECT_TRUE(std::equal(FData.begin(), FData.end(), played.begin() + static_cast<std::ptrdiff_t>(at))) << at;
  }
  EXPECT_EQ(Sink.Count<TOWStartWaveOperation>(), 1);
  EXPECT_EQ(Sink.Count<TOWStopOperation>(), 1);
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "stop"), 1);
  EXPECT_EQ(LastCurrent, kFrames);
  EXPECT_FALSE(Player->GetEnabled());
}

// The graph reaches the end while the grabber's worker still holds the first block: the
// restart must not take the position for one still at the start.
TEST_F(DSAudioPlayerTest, LoopRestartsWhenTheGrabberLagsBehindTheEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  CountArrivals([&](std::size_t) {
    if (first.exchange(false)) released.wait();
  });
  FClock->SetAutoAdvance(false);
  Player->SetLoop(true);
  OpenAndStart();
  // The only report while the worker waits is the one the end of the file makes.
  const bool ended = StepUntil([this] { return !Events.empty(); });
  release.set_value();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(StepUntil([&] { return FArrived >= 2 * FData.size(); }, std::chrono::seconds(5)))
      << "the loop did not start again";
  Player->SetLoop(false);
  ASSERT_TRUE(StepUntil([&] { return !Events.empty() && Events.back() == "stop"; }));
  const TBytes played = Played();
  ASSERT_EQ(played.size() % FData.size(), 0u);
  for (std::size_t at = 0; at < played.size(); at += FData.size()) {
    EXPECT_TRUE(std::equal(FData.begin(), FData.end(), played.begin() + static_cast<std::ptrdiff_t>(at))) << at;
  }
}

// A connected clock pin makes the clock external: the graph then moves one step per tick
// that arrives there, and the player asks downstream for no pump. The ticks come from a
// thread of their own, as from a sound card's; each waits until the step has been handed on
// (the one after the last block, which hands nothing on, waits out its second).
TEST_F(DSAudioPlayerTest, AnExternalClockStepsTheGraphTickByTick) {
  TOWClockSourcePin clock(&Sink);
  clock.Connect(Player->GetClockPin());
  OpenAndStart();
  EXPECT_EQ(Sink.Count<TOWStartPumpOperation>(), 0);
  std::atomic<int> ticks{0};
  std::atomic<bool> ticking{true};
  std::thread source([&] {
    while (ticking) {
      clock.SendClock(2048);
      ++ticks;
    }
  });
  const bool stopped = PlayToStop();
  ticking = false;
  source.join();
  ASSERT_TRUE(stopped);
  // Three blocks of at most 8192 frames: the first goes at once, each other waits for a tick.
  EXPECT_GE(ticks, 2);
  EXPECT_TRUE(Played() == FData);
  EXPECT_EQ(LastStop, kFrames);
  EXPECT_EQ(LastCurrent, kFrames);
}

TEST_F(DSAudioPlayerTest, ClockSourceInternalIgnoresAConnectedClockPin) {
  TOWClockSourcePin clock(&Sink);
  clock.Connect(Player->GetClockPin());
  Player->SetClockSource(csInternal);
  OpenAndStart();
  EXPECT_EQ(Sink.Count<TOWStartPumpOperation>(), 1);
  ASSERT_TRUE(PlayToStop());
  EXPECT_TRUE(Played() == FData);
}

// The raw grabber sits between the source and the decoder: for a PCM file it sees the PCM
// itself, and the audio output still carries the whole file.
TEST_F(DSAudioPlayerTest, ExtractRawAudioSendsTheSourcesBlocksOnTheRawPin) {
  TBytes raw;
  int rawStarts = 0, rawEnds = 0;
  std::mutex rawLock;
  TSLOWBinarySinkPin rawPin(&Sink, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOp) {
    std::lock_guard guard(rawLock);
    if (const auto* data = AOp->As<TOWSuppliedBufferOperation>()) {
      const auto buffer = std::dynamic_pointer_cast<ISLDataBuffer>(data->GetValue());
      if (buffer) raw.insert(raw.end(), buffer->ByteRead(), buffer->ByteRead() + buffer->GetByteSize());
    } else if (AOp->Is<TOWStartOperation>()) {
      ++rawStarts;
    } else if (AOp->Is<TOWEndStopOperation>()) {
      ++rawEnds;
    }
    return TOWNotifyResult{};
  });
  Player->GetRawAudioOutputPin().Connect(rawPin);
  Player->SetExtractRawAudio(true);
  OpenAndStart();
  ASSERT_TRUE(PlayToStop());
  EXPECT_TRUE(Played() == FData);
  std::lock_guard guard(rawLock);
  EXPECT_TRUE(raw == FData);
  EXPECT_EQ(rawStarts, 1);
  EXPECT_EQ(rawEnds, 1);
}

TEST_F(DSAudioPlayerTest, CodecOfAPcmFile) {
  Player->SetFileName(FPath);
  EXPECT_EQ(Player->GetAudioCodec(), 1u);
  EXPECT_EQ(Player->GetAudioCodecName(), "PCM");
  EXPECT_EQ(Player->GetAudioFilterName(), "PCM");
}

TEST(WaveFormatTagNames, RegisteredAndUnknownTags) {
  struct TCase {
    std::uint32_t Tag;
    const char* Name;
  };
  for (const TCase c : {TCase{0x0001, "PCM"}, TCase{0x0002, "Microsoft ADPCM"}, TCase{0x0003, "IEEE Float"},
                        TCase{0x0055, "MPEG Layer 3"}, TCase{0x0161, "Windows Media Audio 2"},
                        TCase{0xFFFE, "Extensible"}, TCase{0x0400, "Brooktree Digital"},
                        TCase{0x1234, "Format 4660 Unknown"}, TCase{0x10001, "Format 65537 Unknown"}}) {
    EXPECT_EQ(ALWaveFormatTagName(c.Tag), c.Name) << c.Tag;
  }
}

}  // namespace
