// The end of an input's stream: what it queued plays out, and the next stream follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "mixer_fixture.h"

namespace {

const TALWaveFormatExtensible Stereo44 = ALTestFormat(44100);

// Frame i of the whole programme holds i on both channels.
std::shared_ptr<TALAudioBuffer> Ramp(std::uint32_t AFirst, std::uint32_t AFrames) {
  return ALFrames(Stereo44, AFrames,
                  [AFirst](std::uint32_t i, std::uint32_t) { return static_cast<std::int32_t>(AFirst + i); });
}

std::vector<std::int32_t> LeftChannel(const std::vector<std::shared_ptr<IALAudioBuffer>>& ABuffers) {
  std::vector<std::int32_t> samples;
  for (const auto& b : ABuffers) {
    for (std::uint32_t i = 0; i < b->GetSize(); ++i) {
      EXPECT_EQ(b->GetItem(i, 0), b->GetItem(i, 1));
      samples.push_back(b->GetItem(i, 0));
    }
  }
  return samples;
}

TEST(MixerEndOfStream, TwoStreamsInARowReachTheOutputWholeAndWithoutAGap) {
  TMixerRig rig(1);
  rig.BecomePumpAndStop();
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(Ramp(0, 3000));
  rig.Sources[0].Pin.SubmitBuffer(Ramp(3000, 2000));
  rig.Sources[0].Pin.Stop();
  // What the ended stream left goes out at the clock's pace: one buffer per tick.
  rig.Time.Advance(47);
  EXPECT_EQ(rig.Sink.Buffers().size(), 1u);
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(Ramp(5000, 4000));
  rig.Sources[0].Pin.Stop();
  rig.Time.Advance(5 * 47);
  EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 0);  // the mixer's own stream goes on
  const auto samples = LeftChannel(rig.Sink.Buffers());
  ASSERT_GE(samples.size(), 9000u);
  for (std::uint32_t i = 0; i < 9000; ++i) ASSERT_EQ(samples[i], static_cast<std::int32_t>(i)) << "frame " << i;
  for (std::size_t i = 9000; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << "frame " << i;
}

TEST(MixerEndOfStream, ANewFormatLetsTheOldStreamPlayOutInItsOwnFormat) {
  TMixerRig rig(1);
  rig.BecomePumpAndStop();
  const TALWaveFormatExtensible mono22 = ALTestFormat(22050, 1);
  rig.Sources[0].Start(mono22);
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(mono22, 1500, 3));  // 1024 per output buffer
  rig.Sources[0].Pin.Stop();
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 7));
  EXPECT_EQ(rig.Input(0).GetEndedFrames(), 1500u);
  rig.Time.Advance(4 * 47);
  const auto buffers = rig.Sink.Buffers();
  ASSERT_GE(buffers.size(), 3u);
  EXPECT_TRUE(ALAllEqual(*buffers[0], 3));
  for (std::uint32_t i = 0; i < 2048; ++i) {
    // 476 frames left, stretched: target frame i takes Round(i / 2), ties to even.
    ASSERT_EQ(buffers[1]->GetItem(i, 0), i < 951 ? 3 : 0) << "frame " << i;
    ASSERT_EQ(buffers[1]->GetItem(i, 1), i < 951 ? 3 : 0) << "frame " << i;
  }
  EXPECT_TRUE(ALAllEqual(*buffers[2], 7));
  EXPECT_EQ(rig.Input(0).GetEndedFrames(), 0u);
}

// A stream that starts on one input while another still holds what its ended stream left
// follows that tail: the two are never summed, whichever input comes first. On the mixer's
// clock, or data-driven (no pump yet), where each buffer of the next stream makes the mixer
// send one buffer, from the producer's thread.
TEST(MixerEndOfStream, AStreamOnAnotherInputFollowsAnEndedStreamsTail) {
  for (const bool clocked : {true, false}) {
    for (const int ended : {0, 1}) {
      SCOPED_TRACE(testing::Message() << (clocked ? "clocked" : "data-driven") << ", ended on input " << ended);
      const int next = 1 - ended;
      TMixerRig rig;
      if (clocked) rig.BecomePumpAndStop();
      rig.Sources[ended].Start(Stereo44);
      rig.Sources[ended].Pin.SubmitBuffer(Ramp(1, 5000));
      rig.Sources[ended].Pin.Stop();
      if (clocked) {
        rig.Time.Advance(47);
        ASSERT_EQ(rig.Sink.Buffers().size(), 1u);
      }
      rig.Sources[next].Start(Stereo44);
      const std::uint32_t buffers = clocked ? 1 : 4;
      auto producer = std::async(std::launch::async, [&] {
        for (std::uint32_t b = 0; b < buffers; ++b) rig.Sources[next].Pin.SubmitBuffer(Ramp(10001 + 4096 * b, 4096));
      });
      if (producer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        rig.Mixer.Stop();  // lets the producer go
        producer.wait();
        FAIL() << "the producer still waits for room in the queue";
      }
      if (clocked) {
        rig.Sources[next].Pin.Stop();
        rig.Time.Advance(5 * 47);
      }
      // The tail, its last buffer padded with silence, then the next stream from its first
      // frame.
      const auto samples = LeftChannel(rig.Sink.Buffers());
      ASSERT_GE(samples.size(), 6144u + 4096u);
      for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(samples[i], static_cast<std::int32_t>(i + 1)) << "frame " << i;
      for (std::uint32_t i = 5000; i < 6144; ++i) ASSERT_EQ(samples[i], 0) << "frame " << i;
      for (std::uint32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(samples[6144 + i], static_cast<std::int32_t>(10001 + i)) << "frame " << 6144 + i;
      }
      rig.Mixer.Stop();
    }
  }
}

// The mixer's Stop is a flush, not an end of stream: nothing queued survives it.
TEST(MixerEndOfStream, StopDropsWhatTheInputsHeld) {
  TMixerRig rig(1);
  rig.BecomePumpAndStop();
  rig.Sources[0].Start(ALTestFormat(22050, 1));
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(ALTestFormat(22050, 1), 1500, 3));
  rig.Sources[0].Pin.Stop();
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 1000, 5));
  rig.Mixer.Stop();
  EXPECT_EQ(rig.Input(0).GetEndedFrames(), 0u);
  EXPECT_EQ(rig.Input(0).GetBufferQueue()->GetCollectedSamples(), 0u);
  rig.Sources[0].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 9));
  rig.Time.Advance(47);
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_TRUE(ALAllEqual(*buffers[0], 9));
}

}  // namespace
