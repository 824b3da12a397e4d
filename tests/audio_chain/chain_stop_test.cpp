// Ending a stream while its producer is still sending: a stopped mixer must never make the
// producer wait, so the calls that end a recording or a playback return at once in either
// order, whatever the user-interface thread does between them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "ALPinFixtures.h"
#include "AudioDeviceFixtures.h"
#include "audio_chain/ALAudioIn.h"
#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALSwitch.h"
#include "mixer_fixture.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Runs ACall on another thread and gives it AWithin; a call that hangs ends the process,
// as nothing could clean up after it.
void ReturnsWithin(const char* AWhat, milliseconds AWithin, const std::function<void()>& ACall) {
  std::packaged_task<void()> task(ACall);
  auto done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(AWithin) == std::future_status::timeout) {
    std::fprintf(stderr, "%s did not return within %lld ms\n", AWhat, static_cast<long long>(AWithin.count()));
    std::abort();
  }
  worker.join();
  done.get();
}

// Ends the process when a test hangs (a thread stuck in a wait cannot be cleaned up after).
class TWatchdog {
 public:
  explicit TWatchdog(std::chrono::seconds ALimit)
      : FThread([this, ALimit] {
          std::unique_lock lock(FMutex);
          if (!FDone.wait_for(lock, ALimit, [this] { return FDisarmed; })) {
            std::fprintf(stderr, "test hangs\n");
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(FMutex);
      FDisarmed = true;
    }
    FDone.notify_all();
    FThread.join();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FDisarmed = false;
  std::thread FThread;
};

// Capture on the virtual input in manual time → record mixer (its clock on manual time) →
// a counting sink, as the application wires the record chain.
struct TRecordRig {
  explicit TRecordRig(std::uint32_t ARate) : Rate(ARate) {
    Mixer.SetTickSource(Time);
    Mixer.GetAudioFormat().SetEnabled(true);
    Mixer.GetAudioFormat().SetSampleRate(ARate);
    Mixer.GetAudioFormat().SetBufferSize(1024);
    In.GetAudioFormat().SetSampleRate(ARate);
    In.GetAudioFormat().SetBufferSize(1024);
    In.GetOutputPin().Connect(Mixer.GetChannels().Add().GetInputPin());
    Mixer.GetOutputPin().Connect(Sink.Pin);
  }
  // One capture buffer of device time; the wave thread hands it on before this returns
  // (or, when it cannot, within the watchdog: false).
  bool CaptureOneBuffer(bool AMixerRuns) {
    const auto step = microseconds(1024LL * 1000000 / Rate + 1);
    const std::size_t before = Devices.CountEvents("in.add");
    Devices.Backend->Advance(step);
    if (AMixerRuns) Time.Advance(step.count() / 1000 + 1);
    return ALWaitUntil([&] { return Devices.CountEvents("in.add") > before && In.BuffersInDriver() == 40u; },
                       std::chrono::seconds(5));
  }

  const std::uint32_t Rate;
  TScopedVirtualDevices Devices;
  TSLManualTickSource Time;
  TALAudioMixer Mixer;
  TALAudioIn In;
  TALCountingSink Sink;
};

// The user-interface thread stalls between the two calls for 500 ms: at 44.1 kHz the capture
// fills the mixer's 10000-frame queue in 230 ms, at 192 kHz in 52 ms.
TEST(RecordingEnd, StopsInEitherOrderAtOnceWithTheUserInterfaceStalledBetween) {
  struct Case {
    std::uint32_t rate;
    bool mixerFirst;
  } cases[] = {{44100, true}, {192000, true}, {44100, false}, {192000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.mixerFirst ? " Hz, mixer first" : " Hz, capture first"));
    TWatchdog watchdog(std::chrono::seconds(60));
    TRecordRig rig(c.rate);
    rig.In.SetEnabled(true);
    ASSERT_TRUE(rig.Mixer.GetIsPump());
    ASSERT_TRUE(rig.Mixer.HasClock());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.CaptureOneBuffer(true));
    EXPECT_GT(rig.Sink.Buffers, 0);
    const int stall = static_cast<int>(c.rate / 2 / 1024);  // 500 ms of capture
    if (c.mixerFirst) {
      ReturnsWithin("the record mixer's Stop", milliseconds(2000), [&] { rig.Mixer.Stop(); });
      // The capture goes on and its data is dropped, not queued: its thread never waits.
      for (int i = 0; i < stall; ++i) ASSERT_TRUE(rig.CaptureOneBuffer(false)) << "buffer " << i;
      EXPECT_EQ(rig.Mixer.GetChannels()[0].GetInputPin().GetBufferQueue()->GetCollectedSamples(), 0u);
      ReturnsWithin("disabling the capture", milliseconds(500), [&] { rig.In.SetEnabled(false); });
    } else {
      ReturnsWithin("disabling the capture", milliseconds(500), [&] { rig.In.SetEnabled(false); });
      rig.Time.Advance(500);
      ReturnsWithin("the record mixer's Stop", milliseconds(2000), [&] { rig.Mixer.Stop(); });
    }
    EXPECT_FALSE(rig.In.GetEnabled());
    EXPECT_FALSE(rig.Mixer.IsRunning());
    EXPECT_EQ(rig.Devices.Backend->OpenHandles(), 0u);
    EXPECT_EQ(rig.Sink.Stops, 1);
  }
}

// A consumer that holds the buffer in hand forever does not hold the capture's stop: it
// returns after HandOverLimit and still ends the stream.
TEST(RecordingEnd, TheCapturesStopWaitsForAStuckHandOverOnlySoLong) {
  TScopedVirtualDevices devices;
  TALThreadSafeSink sink;
  TALAudioIn in;
  in.GetOutputPin().Connect(sink.Pin);
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  std::atomic<bool> left{false};
  sink.SetOnMessage([&](const IOWNotifyOperation& AOperation) {
    if (AOperation->Is<TOWSuppliedBufferOperation>() && first.exchange(false)) {
      entered.set_value();
      released.wait();
      left = true;
    }
  });
  in.SetEnabled(true);
  devices.Backend->Advance(microseconds(1024 * 1000000 / 11025 + 1));
  entered.get_future().wait();
  const auto begin = std::chrono::steady_clock::now();
  ReturnsWithin("disabling the capture", TALAudioIn::HandOverLimit * 3, [&] { in.SetEnabled(false); });
  EXPECT_GE(std::chrono::steady_clock::now() - begin, TALAudioIn::HandOverLimit);

  EXPECT_FALSE(in.GetEnabled());
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1);
  EXPECT_EQ(devices.Backend->OpenHandles(), 0u);
  release.set_value();
  ASSERT_TRUE(ALWaitUntil([&] { return left.load(); }));
}

const TALWaveFormatExtensible Stereo44 = ALTestFormat(44100);

// A player's worker still sending after the play mixer stopped returns at once for every
// buffer; nothing of it is queued for the next stream.
TEST(PlayEnd, AProducerStillSendingAfterTheMixerStoppedNeverWaits) {
  TMixerRig rig(1);
  rig.BecomePumpAndStop();
  rig.Sources[0].Start(Stereo44);
  rig.Mixer.Stop();
  ReturnsWithin("sending into a stopped mixer", milliseconds(2000), [&] {
    for (int i = 0; i < 20; ++i) rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 5));
  });
  EXPECT_EQ(rig.Input(0).GetBufferQueue()->GetCollectedSamples(), 0u);
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 9));
  rig.Time.Advance(47);
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_TRUE(ALAllEqual(*buffers[0], 9));
}

// The player's worker waits on the mixer's full queue with the switch in between: closing the
// gate from the user-interface thread does not wait for it, and stopping the mixer releases it.
TEST(PlayEnd, ClosingTheGateDoesNotWaitForAProducerBlockedBelowIt) {
  TWatchdog watchdog(std::chrono::seconds(60));
  TMixerRig rig(1);
  rig.BecomePumpAndStop();
  TALSwitch gate;
  TALScriptedSource player;
  rig.Sources[0].Pin.DisconnectAll();
  player.Pin.Connect(gate.GetInputPin());
  gate.GetOutputPin().Connect(rig.Input(0));
  player.Start(Stereo44);
  ASSERT_TRUE(rig.Mixer.HasClock());  // its time stands still: nothing is taken
  std::thread worker([&] {
    for (int i = 0; i < 8; ++i) player.Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 1));
  });
  auto& queue = dynamic_cast<TALSamplesQueue&>(*rig.Input(0).GetBufferQueue());
  ASSERT_TRUE(ALWaitUntil([&] { return queue.GetWaitingProducers() > 0; }, std::chrono::seconds(5)));
  ReturnsWithin("closing the gate", milliseconds(2000), [&] { gate.SetEnabled(false); });
  ReturnsWithin("the play mixer's Stop", milliseconds(2000), [&] { rig.Mixer.Stop(); });
  ReturnsWithin("the player's worker", milliseconds(2000), [&] { worker.join(); });
  EXPECT_EQ(queue.GetCollectedSamples(), 0u);
}

}  // namespace
