/*
 * Tests TALPPMMeter as a component in the chain. A source pin sends a stream start and buffers,
 * and the meter cuts them into periods. Each measuring call sends a batch of per-channel values to
 * the ValueChange handler and the output pins. When data comes from another thread, batches wait
 * on the main-thread queue until RunQueue. The synchronize type decides whether only the newest
 * batch waits (stSingleBuffer), every batch waits (stQueue), or the handler runs on the measuring
 * thread (stNone).
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALPPMMeter.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLMainThread.h"

namespace {

struct Call {
  int channel;
  // value is the reading; min and max are the range for the current mode.
  double value, min, max;
};

// A PPM meter fed from a source pin; data can be sent from a worker thread, so that batches
// queue for the user-interface thread (this test's thread) until RunQueue.
class MeterTest : public ::testing::Test {
 protected:
  TALPPMMeter meter;
  TALOWAudioSourcePin source{nullptr, {}};
  std::vector<Call> calls;
  std::thread::id handlerThread;

  void SetUp() override {
    // Clears batches that earlier tests left on the shared queue.
    TSLMainThreadQueue::Instance().ProcessPending();
    source.Connect(meter.GetInputPin());
    meter.SetPeriod(50);
    meter.SetHalfLife(500);
    meter.SetValueChange([this](TObject* sender, int ch, double v, double lo, double hi) {
      EXPECT_EQ(sender, &meter);
      // Records the thread of each call so tests can check where the handler ran.
      handlerThread = std::this_thread::get_id();
      calls.push_back({ch, v, lo, hi});
    });
  }
  void TearDown() override { source.DisconnectAll(); }

  void Start(std::uint32_t channels, std::uint32_t bits, std::uint32_t rate = 44100) {
    const auto fmt =
        TALAudioBuffer::CreateSize(static_cast<int>(rate), static_cast<int>(bits), static_cast<int>(channels), 0)
            ->GetWaveFormat();
    // Every stream must start with this operation; buffers sent without one are ignored.
    source.Notify(std::make_shared<TOWStartWaveOperation>(&fmt, false));
  }
  // Frames of a sine per channel c with amplitude amp * (c + 1) / channels, 16-bit.
  static std::shared_ptr<TALAudioBuffer> Sine(std::uint32_t channels, std::size_t frames, double amp) {
    std::vector<std::int16_t> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
      for (std::uint32_t c = 0; c < channels; ++c)
        v[i * channels + c] = static_cast<std::int16_t>(
            std::lround(amp * (c + 1) / channels * std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0)));
    return TALAudioBuffer::CreateData(v.data(), 44100, 16, static_cast<int>(channels), static_cast<int>(frames));
  }
  void Send(const std::shared_ptr<TALAudioBuffer>& b) { source.SubmitBuffer(b); }
  void SendFromWorker(const std::shared_ptr<TALAudioBuffer>& b) {
    // Joining the thread means the batch is already queued when this returns.
    std::thread t([&] { source.SubmitBuffer(b); });
    t.join();
  }
  // Returns the number of queued items it ran.
  std::size_t RunQueue() { return TSLMainThreadQueue::Instance().ProcessPending(); }
};

TEST_F(MeterTest, DefaultsAndLimits) {
  TALPPMMeter fresh;
  EXPECT_EQ(fresh.GetCountChannels(), 2);
  EXPECT_EQ(fresh.GetPeriod(), 100u);
  EXPECT_EQ(fresh.GetHalfLife(), 1000);
  EXPECT_EQ(fresh.GetMode(), vmLinear);
  EXPECT_EQ(fresh.GetSynchronizeType(), stSingleBuffer);
  // The channel count is clamped to 1 through 32.
  fresh.SetCountChannels(0);
  EXPECT_EQ(fresh.GetCountChannels(), 1);
  fresh.SetCountChannels(40);
  EXPECT_EQ(fresh.GetCountChannels(), 32);
}

TEST_F(MeterTest, MeasuresOncePerPeriodOnlyWhenMoreThanOnePeriodWaits) {
  Start(2, 16);
  EXPECT_EQ(meter.GetBufferSize(), 2205u);
  EXPECT_EQ(meter.GetActiveChannels(), 2);
  Send(Sine(2, 2205, 32767));
  // One 2205-frame period alone is not measured until more data arrives.
  EXPECT_TRUE(calls.empty());
  Send(Sine(2, 1, 32767));
  ASSERT_EQ(calls.size(), 2u);  // one batch, run at once: the data came on this thread
  EXPECT_EQ(calls[0].channel, 0);
  EXPECT_EQ(calls[1].channel, 1);
  EXPECT_GT(calls[1].value, 32000.0);
  // Channel 0 has half the amplitude, about 16383.
  EXPECT_NEAR(calls[0].value, 16383.0, 300.0);
  EXPECT_EQ(calls[0].min, 0.0);
  EXPECT_EQ(calls[0].max, 32767.0);
}

TEST_F(MeterTest, SeveralPeriodsInOneBufferGiveOneBatchWithTheLastValues) {
  Start(2, 16);
  SendFromWorker(Sine(2, 5 * 2205 + 1, 20000));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(RunQueue(), 1u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  EXPECT_NEAR(calls[1].value, 20000.0, 400.0);
  // Two buffers before the window gets to run: still one batch, the newest.
  calls.clear();
  // Together with the frame left over from before, these buffers measure two periods in two calls,
  // yet only the newest batch is delivered.
  SendFromWorker(Sine(2, 2205, 20000));
  SendFromWorker(Sine(2, 2205, 20000));
  EXPECT_EQ(RunQueue(), 1u);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MeterTest, QueueModeQueuesEveryBatch) {
  meter.SetSynchronizeType(stQueue);
  Start(2, 16);
  SendFromWorker(Sine(2, 3 * 2205 + 1, 20000));
  SendFromWorker(Sine(2, 2205, 20000));
  // The first buffer measures three periods in one call. The leftover frame plus 2205 frames make
  // a second call.
  EXPECT_EQ(RunQueue(), 2u);  // one batch per measuring call
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(MeterTest, NoSynchronisationCallsOnTheMeasuringThreadOnce) {
  meter.SetSynchronizeType(stNone);
  Start(2, 16);
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    source.SubmitBuffer(Sine(2, 3 * 2205 + 1, 20000));
  });
  t.join();
  EXPECT_EQ(calls.size(), 6u);  // three periods, two channels, each once
  EXPECT_EQ(handlerThread, worker);
  EXPECT_EQ(RunQueue(), 0u);
  EXPECT_EQ(calls.size(), 6u);
}

TEST_F(MeterTest, ANullHandlerReceivesNothingAlreadyQueued) {
  Start(2, 16);
  SendFromWorker(Sine(2, 2206, 20000));
  meter.SetValueChange(nullptr);
  RunQueue();
  EXPECT_TRUE(calls.empty());
}

TEST_F(MeterTest, AStopOrANewStreamDropsPendingBatches) {
  Start(2, 16);
  SendFromWorker(Sine(2, 2206, 20000));
  source.Stop();
  EXPECT_EQ(RunQueue(), 0u);
  SendFromWorker(Sine(2, 2206, 20000));
  Start(2, 16);
  EXPECT_EQ(RunQueue(), 0u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(MeterTest, OutputPinsCarryChangedValuesWithTheRange) {
  std::vector<Call> pinValues;
  TOWRealValueSinkPin gauge(nullptr, [&](double v, double lo, double hi) { pinValues.push_back({1, v, lo, hi}); });
  meter.GetOutputPin(1).Connect(gauge);
  // In decibel mode, full scale reads about 6.02 dB.
  meter.SetMode(vmDecibel);
  Start(2, 16);
  Send(Sine(2, 2206, 32767));
  ASSERT_EQ(pinValues.size(), 1u);
  EXPECT_NEAR(pinValues[0].value, 6.02, 0.05);
  EXPECT_NEAR(pinValues[0].min, -90.309, 1e-3);
  EXPECT_NEAR(pinValues[0].max, 6.0206, 1e-4);
  EXPECT_EQ(meter.GetOutputPin(1).GetValue(), pinValues[0].value);
  gauge.Disconnect();
}

TEST_F(MeterTest, OnlyTheFirstCountChannelsAreMeasured) {
  Start(3, 16);
  // With the default count of 2, only 2 of 3 stream channels are measured.
  EXPECT_EQ(meter.GetActiveChannels(), 2);
  Send(Sine(3, 2206, 30000));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NEAR(calls[1].value, 20000.0, 400.0);
  meter.SetCountChannels(3);
  EXPECT_EQ(meter.GetActiveChannels(), 3);
}

TEST_F(MeterTest, EightBitSilenceReadsZeroAndDataWithoutAStartIsIgnored) {
  std::vector<std::uint8_t> silence(2 * 4000, 127);
  Send(TALAudioBuffer::CreateData(silence.data(), 44100, 8, 2, 4000));
  EXPECT_TRUE(calls.empty());
  Start(2, 8);
  Send(TALAudioBuffer::CreateData(silence.data(), 44100, 8, 2, 4000));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].value, 0.0);
  EXPECT_EQ(calls[1].value, 0.0);
  // For 8 bits the linear range goes up to 127.
  EXPECT_EQ(calls[0].max, 127.0);
}

}  // namespace
