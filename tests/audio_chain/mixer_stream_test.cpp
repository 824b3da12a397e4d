#include <gtest/gtest.h>

#include <thread>

#include <pthread.h>
#include <sched.h>

#include "audio_chain/ALThreadPriority.h"
#include "mixer_fixture.h"

namespace {

const TALWaveFormatExtensible Stereo44 = ALTestFormat(44100);

// A downstream component that claims every pump request with a hardware pump.
class TClaimingSink : public TObject {
 public:
  explicit TClaimingSink(std::uint32_t APriority)
      : Pin(this, [this, APriority](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          if (auto* request = AOperation->As<TOWPumpRequestOperation>()) {
            request->Claim(this, APriority);
          }
          return TOWNotifyResult{};
        }) {}
  TALOWAudioSinkPin Pin;
};

// The play mixer with one input and a sink that only counts.
struct TCountingRig {
  explicit TCountingRig(bool AThreading = false) {
    Mixer.SetTickSource(Time);
    Mixer.GetThreading().SetEnabled(AThreading);
    Mixer.GetAudioFormat().SetEnabled(true);
    Mixer.GetAudioFormat().SetSampleRate(44100);
    Mixer.GetAudioFormat().SetBufferSize(2048);
    Source.Pin.Connect(Mixer.GetChannels().Add().GetInputPin());
    Mixer.GetOutputPin().Connect(Sink.Pin);
  }
  TSLManualTickSource Time;
  TALAudioMixer Mixer;
  TALScriptedSource Source;
  TALCountingSink Sink;
};

}  // namespace

TEST(MixerStream, ClockIntervalTable) {
  struct Case {
    std::uint32_t size, rate;
    std::int64_t interval;
  } cases[] = {{2048, 44100, 464399}, {1024, 44100, 232200}, {512, 44100, 116100}, {1024, 48000, 213333}, {2048, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TALAudioMixer::CalculateClockInterval(c.size, c.rate), c.interval) << c.size << " at " << c.rate;
  }
}

TEST(MixerStream, PumpRoleTakenAtFirstRequestClockFromTheNextStream) {
  TMixerRig rig;
  rig.Sources[0].Start(Stereo44);
  const auto request = rig.RequestPump(0);
  // Nobody below claimed the mixer's own request: it is the pump, the sender stays its own.
  EXPECT_TRUE(rig.Mixer.GetIsPump());
  EXPECT_EQ(request->GetPump(), &rig.Sources[0]);
  EXPECT_EQ(request->GetPumpType(), ptMaster);
  EXPECT_EQ(rig.Sink.Count<TOWPumpRequestOperation>(), 1);
  EXPECT_EQ(rig.Sink.At<TOWPumpRequestOperation>(1)->GetPump(), &rig.Mixer);
  EXPECT_FALSE(rig.Mixer.HasClock());  // the first stream mixes as data arrives

  rig.Mixer.Stop();
  EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 1);
  rig.Sources[0].Start(Stereo44);
  EXPECT_TRUE(rig.Mixer.HasClock());
  EXPECT_EQ(rig.Mixer.GetClockInterval(), 464399);
  EXPECT_EQ(rig.Sink.Count<TOWPumpRequestOperation>(), 1);  // the role is kept without a new request
}

TEST(MixerStream, RequestBeforeTheStartGivesAClockAtOnce) {
  TMixerRig rig(1, 1024);
  rig.RequestPump(0, ptHardware, 0);  // the capture input asks before it starts
  rig.Sources[0].Start(Stereo44);
  EXPECT_EQ(rig.Mixer.GetClockInterval(), 232200);
}

TEST(MixerStream, ClaimBelowIsHandedUpstreamOnlyWhenStronger) {
  struct Case {
    TOWPumpType upType;
    std::uint32_t upPriority, claimPriority;
    bool rewritten;
  } cases[] = {
      {ptMaster, 0, 5, true},     // hardware beats master
      {ptHardware, 3, 5, true},   // same type, higher priority
      {ptHardware, 5, 5, false},  // same type, same priority
      {ptHardware, 10, 5, false},
  };
  for (const auto& c : cases) {
    TMixerRig rig(1);
    TClaimingSink claimer(c.claimPriority);
    rig.Mixer.GetOutputPin().Connect(claimer.Pin);
    rig.Sources[0].Start(Stereo44);
    const auto request = rig.RequestPump(0, c.upType, c.upPriority);
    EXPECT_FALSE(rig.Mixer.GetIsPump());
    EXPECT_EQ(rig.Mixer.GetMasterPump(), &claimer);
    if (c.rewritten) {
      EXPECT_EQ(request->GetPump(), &claimer);
      EXPECT_EQ(request->GetPumpType(), ptHardware);
      EXPECT_EQ(request->GetPumpPriority(), c.claimPriority);
    } else {
      EXPECT_EQ(request->GetPump(), &rig.Sources[0]);
      EXPECT_EQ(request->GetPumpType(), c.upType);
      EXPECT_EQ(request->GetPumpPriority(), c.upPriority);
    }
  }
}

TEST(MixerStream, ClockSendsOneBufferPerTick) {
  TMixerRig rig;
  rig.BecomePumpAndStop();
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 4096, 9));
  EXPECT_TRUE(rig.Sink.Buffers().empty());  // data waits for the clock
  rig.Time.Advance(46);
  EXPECT_TRUE(rig.Sink.Buffers().empty());
  rig.Time.Advance(1);                       // 47 ms >= 46.4399 ms
  ASSERT_EQ(rig.Sink.Buffers().size(), 2u);  // a live first input may work off its backlog
  rig.Sources[0].Pin.Stop();
  rig.Time.Advance(47);
  rig.Time.Advance(46);
  // After the only stream stopped, one buffer of silence per tick.
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 4u);
  EXPECT_TRUE(ALAllEqual(*buffers[3], 0));
  EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 0);
}

TEST(MixerStream, StaleFirstInputMakesOneBufferPerTick) {
  TMixerRig rig;
  rig.BecomePumpAndStop();
  rig.Sources[0].Start(Stereo44);
  rig.Sources[1].Start(Stereo44);
  rig.Sources[0].Pin.Stop();  // streamed and stopped: still Running, ignored, empty
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 3 * 2048, 2));
  rig.Time.Advance(47);
  EXPECT_EQ(rig.Sink.Buffers().size(), 1u);
  rig.Time.Advance(47);
  EXPECT_EQ(rig.Sink.Buffers().size(), 2u);
}

TEST(MixerStream, OneHourOfManualTimeGivesEveryBufferExactly) {
  TCountingRig rig;
  auto& [time, mixer, source, sink] = rig;
  source.Send<TOWPumpRequestOperation>(&source, ptMaster, 0u, 1.0);
  source.Start(Stereo44);
  source.Pin.Stop();
  ASSERT_EQ(mixer.GetClockInterval(), 464399);
  time.Advance(3600 * 1000);
  EXPECT_EQ(sink.Buffers, 77519);  // floor(3600 s / 46.4399 ms): no drift
}

TEST(MixerStream, StoppedMixerSendsNothing) {
  TMixerRig rig;
  rig.Sources[0].Start(Stereo44);
  rig.RequestPump(0);
  rig.Mixer.Stop();
  EXPECT_FALSE(rig.Mixer.IsRunning());
  EXPECT_FALSE(rig.Mixer.HasClock());
  EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 1);
  const std::size_t before = rig.Sink.Messages.size();
  // Data after the stop runs the send loop inline, with every input ignored.
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 1));
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 1));
  rig.Time.Advance(1000);
  EXPECT_EQ(rig.Sink.Messages.size(), before);
}

TEST(MixerStream, NewStartDropsWhatArrivedAfterTheStop) {
  TMixerRig rig(1);
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.Stop();
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 1000, 7));  // the old stream's tail
  rig.Sources[0].Start(Stereo44);
  rig.Sink.Messages.clear();
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 9));
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_TRUE(ALAllEqual(*buffers[0], 9));
}

TEST(MixerStream, ProducerWaitsOnAFullQueueWithoutTheMixersLocks) {
  TMixerRig rig;
  rig.Mixer.GetChannels()[0].SetMaxSamples(100);
  rig.Sources[0].Start(Stereo44);
  std::thread producer([&] {
    // Less than a buffer each: nothing is taken, so the fourth finds the queue over its limit.
    for (int i = 0; i < 4; ++i) {
      rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 50, 1));
    }
  });
  auto& queue = dynamic_cast<TALSamplesQueue&>(*rig.Input(0).GetBufferQueue());
  while (queue.GetWaitingProducers() == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(queue.GetCollectedSamples(), 150u);
  // Setters and the other producer go on meanwhile.
  rig.Mixer.GetChannels()[1].SetCoefficient(0.5);
  rig.Mixer.GetAudioFormat().SetBufferSize(1024);
  rig.Sources[1].Start(Stereo44);
  rig.Sources[1].Send<TOWSLPauseOperation>();
  EXPECT_TRUE(rig.Input(1).GetIgnored());
  // A raised limit releases the producer, which ends before the stop: its last submit and
  // the stop's own steps never interleave.
  rig.Mixer.GetChannels()[0].SetMaxSamples(1000);
  producer.join();
  EXPECT_EQ(queue.GetCollectedSamples(), 200u);
  rig.Mixer.Stop();
  EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 1);
  EXPECT_TRUE(rig.Sink.Buffers().empty());
}

TEST(MixerStream, WorkerMixesBeforeAClockExists) {
  TCountingRig rig(true);
  auto& [time, mixer, source, sink] = rig;
  source.Start(Stereo44);
  source.Send<TOWPumpRequestOperation>(&source, ptMaster, 0u, 1.0);
  EXPECT_TRUE(mixer.HasWorker());
  EXPECT_FALSE(mixer.HasClock());
  source.Pin.SubmitBuffer(ALConstant(Stereo44, 2 * 2048, 1));
  while (sink.Buffers < 2) {
    std::this_thread::yield();
  }
  mixer.Stop();
  EXPECT_FALSE(mixer.HasWorker());
  EXPECT_EQ(sink.Stops, 1);
  EXPECT_EQ(sink.Buffers, 2);
}

TEST(MixerStream, TimeCriticalPriorityIsBestEffort) {
  std::thread([] {
    EXPECT_FALSE(ALRaiseCurrentThreadPriority(tpNormal));
    const bool realTime = ALRaiseCurrentThreadPriority(tpTimeCritical);
    int policy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    EXPECT_EQ(policy == SCHED_FIFO, realTime);
    EXPECT_EQ(ALRaiseCurrentThreadPriority(tpTimeCritical), realTime);  // once per thread
  }).join();
}

TEST(MixerStream, MasterPumpFromBelowAsksEachInputAtItsRate) {
  TMixerRig rig;
  TClaimingSink claimer(5);
  rig.Mixer.GetOutputPin().Connect(claimer.Pin);
  rig.Sources[0].Start(ALTestFormat(22050));
  rig.Sources[1].Start(ALTestFormat(88200));
  rig.RequestPump(0);
  ASSERT_EQ(rig.Mixer.GetMasterPump(), &claimer);
  for (int i = 0; i < 4; ++i) {
    claimer.Pin.MasterPump(&claimer);
  }
  const auto count = [](const TALScriptedSource& ASource) {
    int n = 0;
    for (const auto& op : ASource.Upstream) n += op->Is<TOWMasterPumpOperation>() ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(rig.Sources[0]), 2);  // half the output rate: every second request
  EXPECT_EQ(count(rig.Sources[1]), 8);  // twice the output rate: two per request
  rig.Mixer.Stop();
}
