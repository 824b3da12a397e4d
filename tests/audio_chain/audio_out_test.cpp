#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>

#include "ALPinFixtures.h"
#include "AudioDeviceFixtures.h"
#include "audio_chain/ALAudioOut.h"
#include "platform/pack/SLErrors.h"
#include "tests/platform/winmm/AlsaTestConfig.h"

namespace {

using std::chrono::milliseconds;
using winmm::VirtualWaveBackend;

// 2048 frames of 44100/16/2 whose bytes tell which buffer they belong to.
std::shared_ptr<TALAudioBuffer> Numbered(const TALWaveFormatExtensible& AFormat, int AIndex,
                                         std::int32_t AFrames = 2048) {
  auto buffer = TALAudioBuffer::CreateWaveFormat(&AFormat, AFrames);
  std::uint8_t* p = buffer->Write();
  for (std::uint32_t i = 0; i < buffer->GetByteSize(); ++i) p[i] = static_cast<std::uint8_t>(AIndex * 31 + i % 7);
  return buffer;
}

class AudioOut : public ::testing::Test {
 protected:
  void SetUp() override {
    out.SetPrefillInterval(200);
    source.Pin.Connect(out.GetInputPin());
  }
  void TearDown() override { TSLMainThreadQueue::Instance().ProcessPending(); }

  // Plays manual time in 10 ms steps, letting the wave thread catch up after each.
  void Play(milliseconds AFor) {
    for (auto t = milliseconds(0); t < AFor; t += milliseconds(10)) {
      devices.Backend->Advance(milliseconds(10));
      ASSERT_TRUE(ALWaitUntil([&] { return out.IsWaveThreadIdle(); }));
    }
  }
  void Submit(int AIndex) {
    auto b = Numbered(format, AIndex);
    expected.insert(expected.end(), b->Read(), b->Read() + b->GetByteSize());
    source.Pin.SubmitBuffer(b);
  }

  TScopedVirtualDevices devices;
  TALAudioOut out;
  TALScriptedSource source;
  const TALWaveFormatExtensible format = ALTestFormat(44100);
  std::vector<std::uint8_t> expected;
};

TEST_F(AudioOut, StartsTheDeviceAfterTheFifthBufferOf2048FramesAt44100) {
  source.Start(format);
  EXPECT_EQ(devices.Backend->Events(), (std::vector<std::string>{"out.open Virtual Output 44100/16/2", "out.pause"}));
  for (int i = 0; i < 4; ++i) Submit(i);
  EXPECT_EQ(devices.CountEvents("out.write 8192"), 4u);
  EXPECT_EQ(devices.CountEvents("out.restart"), 0u);  // 185 ms queued
  EXPECT_TRUE(out.IsPaused());
  Submit(4);  // 232 ms
  EXPECT_EQ(devices.Backend->Events().back(), "out.restart");
  EXPECT_FALSE(out.IsPaused());
  Play(milliseconds(240));
  EXPECT_EQ(devices.Backend->Played(), expected);
}

TEST_F(AudioOut, ThreeBuffersAndAStopStillPlay) {
  source.Start(format);
  for (int i = 0; i < 3; ++i) Submit(i);
  EXPECT_EQ(devices.CountEvents("out.restart"), 0u);
  source.Pin.Stop();
  EXPECT_EQ(devices.CountEvents("out.restart"), 1u);
  Play(milliseconds(150));
  EXPECT_EQ(devices.Backend->Played(), expected);
  EXPECT_TRUE(out.IsOpen());  // kept open between streams
}

TEST_F(AudioOut, FlushReturnsEverythingAndStaysPausedUntilThePrefillAgain) {
  source.Start(format);
  for (int i = 0; i < 7; ++i) Submit(i);
  Play(milliseconds(50));
  devices.Backend->ClearEvents();
  out.Flush();
  EXPECT_EQ(devices.Backend->Events(), (std::vector<std::string>{"out.reset", "out.pause"}));
  EXPECT_EQ(out.QueuedMessages(), 0u);
  ASSERT_TRUE(ALWaitUntil([&] { return out.BuffersInDriver() == 0; }));
  EXPECT_TRUE(out.IsPaused());
  const auto playedBefore = devices.Backend->PlayedBytes();
  for (int i = 0; i < 4; ++i) source.Pin.SubmitBuffer(Numbered(format, 10 + i));
  devices.Backend->Advance(milliseconds(100));
  EXPECT_EQ(devices.Backend->PlayedBytes(), playedBefore);
  EXPECT_EQ(devices.CountEvents("out.restart"), 0u);
  source.Pin.SubmitBuffer(Numbered(format, 14));
  EXPECT_EQ(devices.CountEvents("out.restart"), 1u);
}

// A pause holds the device: nothing plays and nothing is dropped; neither the prefill's end
// nor a stop starts it again; Resume plays on with every frame in order.
TEST_F(AudioOut, APauseHoldsWhatTheDeviceAndItsQueueHoldUntilResume) {
  const struct {
    const char* Name;
    int Before;  // buffers before the pause (five end the prefill)
    int During;  // buffers while paused
    bool Stop;   // the stream ends while paused
  } cases[] = {
      {"playing", 7, 3, false},
      {"in the prefill", 2, 4, false},
      {"in the prefill, then a stop", 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    devices.Backend->ClearPlayed();
    expected.clear();
    source.Start(format);
    for (int i = 0; i < c.Before; ++i) Submit(i);
    Play(milliseconds(30));
    const auto playedBefore = devices.Backend->PlayedBytes();
    out.Pause();
    EXPECT_TRUE(out.IsPaused());
    for (int i = 0; i < c.During; ++i) Submit(c.Before + i);
    if (c.Stop) source.Pin.Stop();
    Play(milliseconds(300));
    EXPECT_EQ(devices.Backend->PlayedBytes(), playedBefore);
    EXPECT_TRUE(out.IsPaused());
    out.Resume();
    EXPECT_FALSE(out.IsPaused());
    Play(milliseconds(600));
    EXPECT_EQ(devices.Backend->Played(), expected);
    if (!c.Stop) source.Pin.Stop();
    out.Flush();
  }
}

// A device that refuses the pause plays on, one that refuses to restart stays held, and the
// next Pause or Resume tries again; nothing is lost. Reported to OnError or raised.
TEST_F(AudioOut, ARefusedPauseOrRestartLeavesTheDeviceAsItWasAndTheNextCallTriesAgain) {
  for (const winmm::WaveOp refused : {winmm::WaveOp::Pause, winmm::WaveOp::Restart}) {
    for (const bool handled : {true, false}) {
      const std::string text =
          refused == winmm::WaveOp::Pause ? "Can't pause audio device." : "Can't restart audio device.";
      SCOPED_TRACE(text + (handled ? " handled" : " raised"));
      std::vector<std::string> errors;
      if (handled) {
        out.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
          errors.push_back(AText + " - " + std::to_string(ACode));
          AHandled = true;
        });
      } else {
        out.SetOnError({});
      }
      const auto refusedCall = [&](void (TALAudioOut::*ACall)()) {
        devices.Backend->InjectFailure(refused, winmm::MMSYSERR_ERROR);
        if (handled) {
          (out.*ACall)();
        } else {
          try {
            (out.*ACall)();
            errors.push_back("nothing raised");
          } catch (const ESLException& e) {
            errors.push_back(e.what());
          }
        }
        EXPECT_EQ(errors, std::vector<std::string>{text + (handled ? " - 1" : " - 1 - 1")});
      };
      devices.Backend->ClearPlayed();
      expected.clear();
      source.Start(format);
      for (int i = 0; i < 7; ++i) Submit(i);
      Play(milliseconds(30));
      if (refused == winmm::WaveOp::Pause) {
        refusedCall(&TALAudioOut::Pause);
        EXPECT_FALSE(out.IsPaused());
        const auto before = devices.Backend->PlayedBytes();
        Play(milliseconds(50));
        EXPECT_GT(devices.Backend->PlayedBytes(), before);
      }
      out.Pause();
      EXPECT_TRUE(out.IsPaused());
      const auto held = devices.Backend->PlayedBytes();
      Play(milliseconds(100));
      EXPECT_EQ(devices.Backend->PlayedBytes(), held);
      if (refused == winmm::WaveOp::Restart) {
        refusedCall(&TALAudioOut::Resume);
        EXPECT_TRUE(out.IsPaused());
        Play(milliseconds(100));
        EXPECT_EQ(devices.Backend->PlayedBytes(), held);
      }
      out.Resume();
      EXPECT_FALSE(out.IsPaused());
      Play(milliseconds(600));
      EXPECT_EQ(devices.Backend->Played(), expected);
      source.Pin.Stop();
      out.Flush();
    }
  }
}

// A restart refused at the prefill's end is tried again by the next buffer.
TEST_F(AudioOut, ARestartRefusedAtThePrefillsEndIsTriedAgainByTheNextBuffer) {
  std::vector<std::string> errors;
  out.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
    errors.push_back(AText + " - " + std::to_string(ACode));
    AHandled = true;
  });
  source.Start(format);
  for (int i = 0; i < 4; ++i) Submit(i);
  devices.Backend->InjectFailure(winmm::WaveOp::Restart, winmm::MMSYSERR_ERROR);
  Submit(4);
  EXPECT_EQ(errors, std::vector<std::string>{"Can't restart audio device. - 1"});
  EXPECT_TRUE(out.IsPaused());
  Submit(5);
  EXPECT_FALSE(out.IsPaused());
  Play(milliseconds(300));
  EXPECT_EQ(devices.Backend->Played(), expected);
  out.SetOnError({});
}

// A flush lets a held device go: what follows starts it after the prefill, as after any flush.
TEST_F(AudioOut, AFlushEndsAPause) {
  source.Start(format);
  for (int i = 0; i < 7; ++i) Submit(i);
  out.Pause();
  out.Flush();
  devices.Backend->ClearEvents();
  for (int i = 0; i < 5; ++i) source.Pin.SubmitBuffer(Numbered(format, 10 + i));
  EXPECT_EQ(devices.CountEvents("out.restart"), 1u);
  // Resume without a pause changes nothing.
  out.Resume();
  EXPECT_EQ(devices.CountEvents("out.restart"), 1u);
}

TEST_F(AudioOut, AFlushKeepsTheCountOfStartsAndStopsSoTheNextStartReopens) {
  source.Start(format);
  for (int i = 0; i < 6; ++i) Submit(i);
  source.Pin.Stop();
  out.Flush();
  EXPECT_EQ(out.PendingStartsAndStops(), 0);
  source.Start(ALTestFormat(48000));
  EXPECT_EQ(devices.CountEvents("out.open Virtual Output 48000/16/2"), 1u);
  EXPECT_EQ(out.PendingStartsAndStops(), 0);
}

// Two files in a row in the same format: the second stream queues behind the first, so the
// device receives their exact concatenation; nothing is reset or re-opened.
TEST_F(AudioOut, AStreamInTheSameFormatQueuesBehindTheLastWithoutAReset) {
  source.Start(format);
  for (int i = 0; i < 6; ++i) Submit(i);
  source.Pin.Stop();
  source.Start(format);
  for (int i = 6; i < 9; ++i) Submit(i);
  source.Pin.Stop();
  Play(milliseconds(450));
  EXPECT_EQ(devices.Backend->Played(), expected);
  EXPECT_EQ(devices.CountEvents("out.open"), 1u);
  EXPECT_EQ(devices.CountEvents("out.reset"), 0u);
  EXPECT_EQ(devices.CountEvents("out.close"), 0u);
  EXPECT_EQ(out.PendingStartsAndStops(), 0);
}

// A device that ran dry before the next stream began waits for the prefill again.
TEST_F(AudioOut, AStreamAfterTheDeviceRanDryBeginsWithAPrefill) {
  source.Start(format);
  for (int i = 0; i < 2; ++i) Submit(i);
  source.Pin.Stop();
  Play(milliseconds(150));
  ASSERT_EQ(out.BuffersInDriver(), 0u);
  source.Start(format);
  EXPECT_TRUE(out.IsPaused());
  for (int i = 2; i < 6; ++i) Submit(i);
  EXPECT_EQ(devices.CountEvents("out.restart"), 1u);  // the first stream's, at its stop
  Submit(6);
  EXPECT_EQ(devices.CountEvents("out.restart"), 2u);
  Play(milliseconds(400));
  EXPECT_EQ(devices.Backend->Played(), expected);
  EXPECT_EQ(devices.CountEvents("out.open"), 1u);
}

// A start in another format without a stop in between is a change of format: the device
// plays out what it holds in the old format, then re-opens (on the user-interface thread,
// as the last returned buffer dispatches the start) and plays the rest in the new one.
TEST_F(AudioOut, AStartInAnotherFormatWithoutAStopPlaysOutAndReopens) {
  source.Start(format);
  for (int i = 0; i < 5; ++i) Submit(i);
  const std::size_t first = expected.size();
  const auto format48 = ALTestFormat(48000);
  source.Start(format48);
  for (int i = 5; i < 11; ++i) {
    auto b = Numbered(format48, i);
    expected.insert(expected.end(), b->Read(), b->Read() + b->GetByteSize());
    source.Pin.SubmitBuffer(b);
  }
  EXPECT_EQ(devices.CountEvents("out.open"), 1u);
  EXPECT_EQ(devices.CountEvents("out.reset"), 0u);
  Play(milliseconds(240));
  EXPECT_EQ(devices.Backend->PlayedBytes(), first);
  EXPECT_GE(TSLMainThreadQueue::Instance().ProcessPending(), 1u);
  EXPECT_EQ(devices.CountEvents("out.open Virtual Output 48000/16/2"), 1u);
  Play(milliseconds(300));
  EXPECT_EQ(devices.Backend->Played(), expected);
  EXPECT_EQ(out.PendingStartsAndStops(), 0);
  // The old stream closed before the new one opened.
  const auto events = devices.Backend->Events();
  const auto close = std::find(events.begin(), events.end(), "out.close");
  const auto open48 = std::find(events.begin(), events.end(), "out.open Virtual Output 48000/16/2");
  EXPECT_LT(close - events.begin(), open48 - events.begin());

  // A start in the same format without a stop changes nothing.
  devices.Backend->ClearEvents();
  source.Start(format48);
  EXPECT_TRUE(devices.Backend->Events().empty());
  EXPECT_EQ(out.PendingStartsAndStops(), 0);
}

// A start that the wave thread dispatches (a returned buffer dispatches the queue) is put
// back at the head of the queue and the device is re-opened on the user-interface thread.
class TALQueueAccess : public TALAudioOut {
 public:
  void QueueStart(const TALWaveFormatExtensible& AFormat) {
    ++FStopping;
    FBufferQueue.PushBack(std::make_shared<TOWStartWaveOperation>(&AFormat, false));
  }
  void DispatchOnAnotherThread() {
    std::thread([this] { ProcessQueue(true); }).join();
  }
};

TEST(AudioOutWaveThread, AStartOnTheWaveThreadReopensOnTheUserInterfaceThread) {
  TScopedVirtualDevices devices;
  TALQueueAccess out;
  TALScriptedSource source;
  source.Pin.Connect(out.GetInputPin());
  const auto format = ALTestFormat(44100);
  source.Start(format);
  for (int i = 0; i < 6; ++i) source.Pin.SubmitBuffer(Numbered(format, i));
  source.Pin.Stop();
  out.Flush();  // nothing left to play out first
  out.QueueStart(ALTestFormat(22050, 1));
  out.DispatchOnAnotherThread();
  EXPECT_EQ(devices.CountEvents("out.open"), 1u);
  EXPECT_EQ(out.QueuedMessages(), 1u);
  EXPECT_EQ(out.PendingStartsAndStops(), 1);
  EXPECT_GE(TSLMainThreadQueue::Instance().ProcessPending(), 1u);
  EXPECT_EQ(devices.CountEvents("out.close"), 1u);
  EXPECT_EQ(devices.CountEvents("out.open Virtual Output 22050/16/1"), 1u);
  EXPECT_EQ(out.QueuedMessages(), 0u);
  EXPECT_EQ(out.PendingStartsAndStops(), 0);
}

TEST_F(AudioOut, ChoosesTheDeviceByName) {
  devices.Backend->AddDevice(winmm::WaveDirection::Output, "Speakers");
  devices.Backend->AddDevice(winmm::WaveDirection::Output, "Headphones");
  struct Case {
    const char* name;
    std::vector<TALWaveDeviceItem> alternatives;
    winmm::UINT id;
  };
  const Case cases[] = {
      {"Default", {}, winmm::WAVE_MAPPER},
      {"default", {}, winmm::WAVE_MAPPER},
      {"DEFAULT", {{"Speakers"}}, winmm::WAVE_MAPPER},
      {"Speakers", {}, 1},
      {"speakers", {}, winmm::WAVE_MAPPER},  // letter case counts for a device name
      {"Unknown", {}, winmm::WAVE_MAPPER},
      {"Unknown", {{"Gone"}, {"Headphones"}}, 2},
      {"Unknown", {{"default"}, {"Headphones"}}, winmm::WAVE_MAPPER},
  };
  for (const Case& c : cases) {
    out.SetDeviceName(c.name);
    out.GetDevice().SetAlternativeDevices(c.alternatives);
    EXPECT_EQ(out.GetDevice().GetDeviceID(), c.id) << c.name;
  }

  std::vector<std::string> warnings;
  out.SetOnWarning(
      [&](TObject*, const std::string& AText, int ACode) { warnings.push_back(AText + " " + std::to_string(ACode)); });
  devices.Backend->InjectFailure(winmm::WaveOp::Caps, winmm::MMSYSERR_NOMEM, -1, 1);
  std::vector<std::string> list;
  out.GetDeviceList(list);
  EXPECT_EQ(list, std::vector<std::string>{"Virtual Output"});
  out.SetDeviceName("Headphones");
  out.GetDevice().SetAlternativeDevices({});
  source.Start(format);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"Can't get device capabilities. 7", "Can't get device capabilities. 7"}));
  EXPECT_EQ(devices.CountEvents("out.open Virtual Output"), 1u);  // the search answered device 0
  devices.Backend->ClearFailures();

  // A change of name waits for the next open.
  out.SetDeviceName("Speakers");
  EXPECT_EQ(devices.CountEvents("out.open"), 1u);
  out.Close();
  EXPECT_TRUE(out.Open());
  EXPECT_EQ(devices.Backend->Events().back(), "out.open Speakers 44100/16/2");

  out.GetDevice().SetAlternativeDevices({{"Speakers"}});
  EXPECT_EQ(out.GetDevice().AddAlternativeDevice(), 1u);
  EXPECT_EQ(out.GetDevice().GetAlternativeDevices()[1].DeviceName, "Virtual Output");
}

TEST_F(AudioOut, OpenBeforeAnyStreamReturnsFalseAndOpensNothing) {
  EXPECT_FALSE(out.Open());
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  source.Start(format);
  EXPECT_FALSE(out.Open());  // already open
  out.Close();
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  devices.Backend->ClearEvents();
  EXPECT_TRUE(out.Open());  // the last stream's format, running
  EXPECT_EQ(devices.Backend->Events(), std::vector<std::string>{"out.open Virtual Output 44100/16/2"});
}

TEST_F(AudioOut, AFailedOpenDropsTheDataInsteadOfPilingItUp) {
  devices.Backend->InjectFailure(winmm::WaveOp::Open, winmm::MMSYSERR_ALLOCATED);
  std::vector<std::string> errors;
  out.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
    errors.push_back(AText + " " + std::to_string(ACode));
    AHandled = true;
  });
  source.Start(format);
  EXPECT_EQ(errors, std::vector<std::string>{"Can't open audio device. 4"});
  EXPECT_FALSE(out.IsOpen());
  for (int i = 0; i < 100; ++i) source.Pin.SubmitBuffer(Numbered(format, i));
  EXPECT_EQ(out.BuffersInDriver(), 0u);
  EXPECT_EQ(out.QueuedMessages(), 0u);
  EXPECT_EQ(devices.CountEvents("out.write"), 0u);
}

TEST_F(AudioOut, WithoutAnErrorHandlerAFailedOpenRaises) {
  devices.Backend->InjectFailure(winmm::WaveOp::Open, winmm::MMSYSERR_ALLOCATED);
  try {
    source.Start(format);
    FAIL() << "no exception";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't open audio device. - 4 - 4");
  }
}

TEST_F(AudioOut, AfterACloseDataIsDroppedAndNoReportReachesTheOldThread) {
  source.Start(format);
  for (int i = 0; i < 6; ++i) Submit(i);
  Play(milliseconds(20));
  out.Close();
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  EXPECT_EQ(out.BuffersInDriver(), 0u);
  for (int i = 0; i < 10; ++i) source.Pin.SubmitBuffer(Numbered(format, i));
  EXPECT_EQ(out.QueuedMessages(), 0u);
  EXPECT_EQ(devices.CountEvents("out.write"), 5u);  // the sixth waited in the queue
}

TEST_F(AudioOut, AStopAndANewFormatPlaysOutWhatTheDeviceHoldsThenReopens) {
  source.Start(format);
  for (int i = 0; i < 6; ++i) Submit(i);
  source.Pin.Stop();
  source.Start(ALTestFormat(48000, 1));
  EXPECT_EQ(devices.CountEvents("out.reset"), 0u);
  EXPECT_EQ(devices.CountEvents("out.close"), 0u);
  EXPECT_EQ(out.PendingStartsAndStops(), 1);
  Play(milliseconds(300));
  EXPECT_EQ(devices.Backend->Played(), expected);  // the whole stream, then the re-open
  EXPECT_GE(TSLMainThreadQueue::Instance().ProcessPending(), 1u);
  EXPECT_EQ(devices.CountEvents("out.close"), 1u);
  EXPECT_EQ(devices.Backend->Events().back(), "out.pause");
  EXPECT_EQ(devices.CountEvents("out.open Virtual Output 48000/16/1"), 1u);
  EXPECT_EQ(out.BuffersInDriver(), 0u);
  EXPECT_EQ(out.PendingStartsAndStops(), 0);
}

// A pause message holds the device: a new format then re-opens at once, as a flush would.
TEST_F(AudioOut, ANewFormatWhilePausedReopensAtOnce) {
  source.Start(format);
  for (int i = 0; i < 6; ++i) Submit(i);
  source.Send<TOWSLPauseOperation>();
  source.Pin.Stop();
  source.Start(ALTestFormat(48000, 1));
  EXPECT_EQ(devices.CountEvents("out.reset"), 1u);
  EXPECT_EQ(devices.CountEvents("out.open Virtual Output 48000/16/1"), 1u);
}

TEST_F(AudioOut, DisabledDataIsNeitherQueuedNorPlayedAndEnablingReopens) {
  out.SetEnabled(false);
  source.Start(format);
  for (int i = 0; i < 3; ++i) source.Pin.SubmitBuffer(Numbered(format, i));
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  EXPECT_EQ(out.QueuedMessages(), 0u);
  out.SetEnabled(true);
  EXPECT_EQ(devices.Backend->Events(), (std::vector<std::string>{"out.open Virtual Output 44100/16/2", "out.pause"}));
}

TEST_F(AudioOut, QueueEmptyIsPostedToTheUserInterfaceThread) {
  int calls = 0;
  out.SetOnQueueEmpty([&](TObject* ASender) {
    EXPECT_EQ(ASender, &out);
    EXPECT_TRUE(TSLMainThreadQueue::Instance().IsMainThread());
    ++calls;
  });
  source.Start(format);
  for (int i = 0; i < 2; ++i) Submit(i);
  source.Pin.Stop();
  Play(milliseconds(100));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(ALWaitUntil([] { return TSLMainThreadQueue::Instance().PendingCount() > 0; }));
  TSLMainThreadQueue::Instance().ProcessPending();
  EXPECT_EQ(calls, 1);
}

// Start and stop 200 times with the device on its own thread (200 times real time): the
// stop-start at each track change must never hang. A watchdog ends the process if it does.
TEST(AudioOutStress, TwoHundredStartStopCyclesFinish) {
  TScopedVirtualDevices devices(VirtualWaveBackend::Time::Real, 200.0);
  devices.Backend->KeepPlayed(false);
  std::promise<void> finished;
  std::thread watchdog([done = finished.get_future()]() mutable {
    if (done.wait_for(std::chrono::seconds(120)) == std::future_status::timeout) {
      std::fprintf(stderr, "start/stop cycles hang\n");
      std::abort();
    }
  });
  {
    TALAudioOut out;
    out.SetPrefillInterval(200);
    TALScriptedSource source;
    source.Pin.Connect(out.GetInputPin());
    for (int cycle = 0; cycle < 200; ++cycle) {
      const auto format = ALTestFormat(cycle % 2 ? 48000 : 44100);
      source.Start(format);
      for (int i = 0; i < 3 + cycle % 5; ++i) source.Pin.SubmitBuffer(Numbered(format, i, 512));
      if (cycle % 7 == 3) out.Flush();
      source.Pin.Stop();
      TSLMainThreadQueue::Instance().ProcessPending();
    }
    EXPECT_TRUE(out.IsOpen());
    out.Close();
    EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  }
  TSLMainThreadQueue::Instance().ProcessPending();
  finished.set_value();
  watchdog.join();
}

}  // namespace

namespace {

// Ten seconds of a generated tone in manual time: the device receives exactly the samples
// sent, in order, and never runs dry once it has started.
TEST_F(AudioOut, PlaysTenSecondsOfAToneExactly) {
  source.Start(format);
  std::int64_t frame = 0;
  auto send = [&] {
    auto b = TALAudioBuffer::CreateWaveFormat(&format, 2048);
    auto* p = reinterpret_cast<std::int16_t*>(b->Write());
    for (int f = 0; f < 2048; ++f, ++frame) {
      p[2 * f] = p[2 * f + 1] =
          static_cast<std::int16_t>(std::lround(8000 * std::sin(frame * 2 * 3.141592653589793 * 1000 / 44100)));
    }
    expected.insert(expected.end(), b->Read(), b->Read() + b->GetByteSize());
    source.Pin.SubmitBuffer(b);
  };
  for (int i = 0; i < 6; ++i) send();
  const auto underrunAtStart = devices.Backend->UnderrunFrames();
  for (int ms = 0; ms < 10000; ms += 10) {
    devices.Backend->Advance(milliseconds(10));
    ASSERT_TRUE(ALWaitUntil([&] { return out.IsWaveThreadIdle(); }));
    // Stay 300 ms ahead of the device, as the play mixer does.
    while (expected.size() - devices.Backend->PlayedBytes() < 6 * 8192) send();
  }
  EXPECT_EQ(devices.Backend->UnderrunFrames(), underrunAtStart);
  const auto played = devices.Backend->Played();
  ASSERT_EQ(played.size(), 441000u * 4);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin()));
}

}  // namespace

namespace {

TEST_F(AudioOut, AFailedResetIsReportedAndTheNextStreamStillOpens) {
  std::vector<std::string> errors;
  out.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
    errors.push_back(AText + " " + std::to_string(ACode));
    AHandled = true;
  });
  source.Start(format);
  for (int i = 0; i < 3; ++i) Submit(i);
  source.Pin.Stop();
  devices.Backend->InjectFailure(winmm::WaveOp::Reset, winmm::MMSYSERR_ERROR);
  source.Start(ALTestFormat(48000));
  Play(milliseconds(200));  // the old stream plays out first
  TSLMainThreadQueue::Instance().ProcessPending();
  EXPECT_EQ(errors, std::vector<std::string>{"Can't restart audio device. 1"});
  EXPECT_EQ(devices.CountEvents("out.open Virtual Output 48000/16/2"), 1u);
  for (int i = 0; i < 6; ++i) source.Pin.SubmitBuffer(Numbered(ALTestFormat(48000), i));
  EXPECT_EQ(devices.CountEvents("out.restart"), 2u);
}

}  // namespace

namespace {

// The device refuses writes: a short run of refusals only loses what was refused; one that
// lasts more than the tolerance is reported once (also when the reset that lets the device go
// is refused too), the device is let go, what follows is dropped, and the next stream opens the
// device again and plays. A device gone (unplugged) is let go at its first refusal.
TEST_F(AudioOut, ADeviceThatKeepsRefusingWritesIsReportedOnceAndLetGo) {
  const struct {
    const char* Name;
    int Refused;  // writes refused from the eighth buffer on (-1: every one, 0: the device is lost)
    bool Reported;
    bool ResetRefused = false;
  } cases[] = {{"two refused", 2, false},
               {"six refused (279 ms)", 6, true},
               {"every one refused", -1, true},
               {"every one refused, and the reset", -1, true, true},
               {"the device lost", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScopedVirtualDevices scoped;
    TALAudioOut output;
    output.SetPrefillInterval(200);
    TALScriptedSource feed;
    feed.Pin.Connect(output.GetInputPin());
    std::vector<std::string> errors;
    output.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
      errors.push_back(AText + " - " + std::to_string(ACode));
      AHandled = true;
    });
    // One buffer at a time, as the mixer's clock sends them.
    const auto send = [&](int AFrom, int ATo) {
      for (int i = AFrom; i < ATo; ++i) {
        feed.Pin.SubmitBuffer(Numbered(format, i));
        scoped.Backend->Advance(milliseconds(46));
        ASSERT_TRUE(ALWaitUntil([&] { return output.IsWaveThreadIdle(); }));
      }
    };
    feed.Start(format);
    send(0, 7);
    if (c.Refused == 0) {
      scoped.Backend->InjectLoss(winmm::WaveDirection::Output, 1);
    } else {
      scoped.Backend->InjectFailure(winmm::WaveOp::Write, winmm::MMSYSERR_ERROR, c.Refused);
    }
    if (c.ResetRefused) scoped.Backend->InjectFailure(winmm::WaveOp::Reset, winmm::MMSYSERR_ERROR);
    send(7, 20);
    const std::string code = c.Refused == 0 ? "6" : "1";
    EXPECT_EQ(errors, c.Reported ? std::vector<std::string>{"Can't write to audio device. - " + code}
                                 : std::vector<std::string>{});
    EXPECT_EQ(output.IsOpen(), !c.Reported);
    // Tried up to the report, nothing after it: the rest was dropped.
    if (c.Refused != 0) {
      EXPECT_EQ(scoped.CountEvents("out.write"), c.Reported ? 7u + 6u : 20u);
    } else {
      EXPECT_EQ(scoped.CountEvents("out.lost"), 1u);
    }
    scoped.Backend->ClearFailures();
    feed.Pin.Stop();
    scoped.Backend->ClearEvents();
    feed.Start(format);
    send(0, 6);
    EXPECT_TRUE(output.IsOpen());
    EXPECT_EQ(scoped.CountEvents("out.write 8192"), 6u);
    EXPECT_EQ(errors.size(), c.Reported ? 1u : 0u);
    output.SetOnError({});
  }
}

// The same on ALSA, in real time, with a device that reports itself disconnected after a
// tenth of a second (the tests' own plugin, named by a private .asoundrc): the first write it
// refuses is reported, once, and the device is let go.
TEST(AudioOutOnAlsa, ADeviceGoneMidPlayIsReportedOnceAndLetGo) {
  winmm::test::TAlsaDevices alsa(winmm::test::AlsaLostDevice("gone", 4410));
  std::mutex mutex;
  std::vector<std::string> errors;
  TALAudioOut output;
  output.SetPrefillInterval(0);
  output.SetDeviceName("gone");
  TALScriptedSource feed;
  feed.Pin.Connect(output.GetInputPin());
  output.SetOnError([&](TObject*, const std::string& AText, int ACode, bool& AHandled) {
    std::lock_guard lock(mutex);
    errors.push_back(AText + " - " + std::to_string(ACode));
    AHandled = true;
  });
  const TALWaveFormatExtensible format = ALTestFormat(44100);
  feed.Start(format);
  ASSERT_TRUE(output.IsOpen());
  // A buffer every 10 ms, as a player would go on sending them.
  const auto told = [&] {
    std::lock_guard lock(mutex);
    return !errors.empty();
  };
  for (int i = 0; i < 2000 && !told(); ++i) {
    feed.Pin.SubmitBuffer(Numbered(format, i, 441));
    std::this_thread::sleep_for(milliseconds(10));
  }
  for (int i = 0; i < 5; ++i) feed.Pin.SubmitBuffer(Numbered(format, i, 441));
  std::lock_guard lock(mutex);
  EXPECT_EQ(errors, std::vector<std::string>{"Can't write to audio device. - 6"});
  EXPECT_FALSE(output.IsOpen());
}

}  // namespace
