/*
 * Drives the mixer through TMixerRig, where scripted sources start streams and submit buffers on
 * the channel inputs and the recording sink keeps what reaches the output. The rig's output runs
 * at 44100 Hz with 2048-frame buffers, so one output buffer needs 2048 frames from each input at
 * that rate. The tests cover the output format, gain rounding, saturation of sums, stretching of
 * other rates and channel counts, and prefill. They also cover pausing, stopping and disabling an
 * input, waiting for data, and moving a channel. Most cases build a fresh rig so each submission
 * is checked alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mixer_fixture.h"

namespace {

// Inputs in this format already run at the output rate, so each one needs exactly one output
// buffer's worth of frames.
const TALWaveFormatExtensible Stereo44 = ALTestFormat(44100);

}  // namespace

// The 22050 Hz mono 8-bit start comes first, yet the output uses the rig's preset format, which
// shows the first input does not set it.
TEST(MixerMixing, StartGoesDownstreamOnceWithThePresetFormat) {
  TMixerRig rig;
  rig.Sources[0].Start(ALTestFormat(22050, 1, 8));
  rig.Sources[1].Start(Stereo44);
  ASSERT_EQ(rig.Sink.Count<TOWStartWaveOperation>(), 1);
  const auto& format = rig.Sink.At<TOWStartWaveOperation>(0)->GetWaveFormat();
  EXPECT_EQ(format.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.Format.nChannels, 2);
  EXPECT_EQ(format.wValidBitsPerSample, 16);
  EXPECT_EQ(format.dwChannelMask, TALSpeakers({spFrontLeft, spFrontRight}).Mask);
  EXPECT_FALSE(rig.Sink.At<TOWStartWaveOperation>(0)->GetPaused());
  // Needed samples scale the output buffer by the input rate: 2048 * 22050 / 44100 = 1024.
  EXPECT_EQ(rig.Input(0).GetNeededSamples(), 1024u);
  EXPECT_EQ(rig.Input(1).GetNeededSamples(), 2048u);
}

// The products 500.5, 501.5 and -500.5 fall on ties and round to the even neighbours 500, 502 and
// -500.
TEST(MixerMixing, GainsRoundTiesToEven) {
  struct Case {
    double gain;
    std::int32_t in, out;
  } cases[] = {
      {1.0, 12345, 12345}, {1.0, -32768, -32768}, {0.0, 12345, 0},    {0.5, 1001, 500},
      {0.5, 1003, 502},    {0.5, -1001, -500},    {0.8, 10000, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gain << " x " << c.in);
    // With a single input, one 2048-frame submission fills exactly one output buffer.
    TMixerRig rig(1);
    rig.Mixer.GetChannels()[0].SetCoefficient(c.gain);
    rig.Sources[0].Start(Stereo44);
    rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, c.in));
    const auto buffers = rig.Sink.Buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0]->GetSize(), 2048u);
    EXPECT_TRUE(ALAllEqual(*buffers[0], c.out));
  }
}

TEST(MixerMixing, GainOneKeepsEverySample) {
  TMixerRig rig(1);
  rig.Sources[0].Start(Stereo44);
  auto input = ALFrames(Stereo44, 2048, [](std::uint32_t i, std::uint32_t c) {
    // Values stay within 16 bits, from -32768 at frame 0 to 30689 at frame 2047, and the two
    // channels differ by one, so a swap or lost channel would fail the byte comparison.
    return static_cast<std::int32_t>(i * 31 % 65536) - 32768 + static_cast<std::int32_t>(c);
  });
  rig.Sources[0].Pin.SubmitBuffer(input);
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_EQ(std::memcmp(buffers[0]->Read(), input->Read(), input->GetByteSize()), 0);
}

// The sums 60000 and -60000 clamp to 32767 and -32768, while 29000 passes through unchanged.
TEST(MixerMixing, SumOfTwoInputsSaturatesAtSixteenBits) {
  struct Case {
    std::int32_t a, b, out;
  } cases[] = {{30000, 30000, 32767}, {-30000, -30000, -32768}, {30000, -1000, 29000}};
  for (const auto& c : cases) {
    TMixerRig rig;
    rig.Sources[0].Start(Stereo44);
    rig.Sources[1].Start(Stereo44);
    // Input 1 joined a running output: it is mixed once it holds a whole buffer.
    rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, c.b));
    EXPECT_TRUE(rig.Sink.Buffers().empty());  // input 0 has no data yet
    rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, c.a));
    const auto buffers = rig.Sink.Buffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_TRUE(ALAllEqual(*buffers[0], c.out)) << c.a << " + " << c.b;
  }
}

// Frames per buffer are Round(2048 * rate / 44100), for example 2229.06 becomes 2229 at 48000 Hz.
TEST(MixerMixing, MonoInputReachesBothChannelsAtEveryRate) {
  struct Case {
    std::uint32_t rate, framesPerBuffer;
  } cases[] = {{44100, 2048}, {22050, 1024}, {48000, 2229}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TMixerRig rig(1);
    const TALWaveFormatExtensible mono = ALTestFormat(c.rate, 1);
    rig.Sources[0].Start(mono);
    rig.Sources[0].Pin.SubmitBuffer(
        ALFrames(mono, c.framesPerBuffer, [](std::uint32_t i, std::uint32_t) { return static_cast<std::int32_t>(i); }));
    const auto buffers = rig.Sink.Buffers();
    ASSERT_EQ(buffers.size(), 1u);
    // The single submission is fully used up, so nothing remains in the input queue.
    EXPECT_EQ(rig.Input(0).GetBufferQueue()->GetCollectedSamples(), 0u);
    for (std::uint32_t i = 0; i < 2048; ++i) {
      ASSERT_EQ(buffers[0]->GetItem(i, 0), buffers[0]->GetItem(i, 1)) << i;
      // Each input frame holds its own index, so the output value is the source frame chosen for
      // output frame i, capped at the last frame.
      ASSERT_EQ(buffers[0]->GetItem(i, 0),
                static_cast<std::int32_t>(
                    std::min<double>(std::nearbyint(i * double(c.framesPerBuffer) / 2048), c.framesPerBuffer - 1)))
          << i;
    }
  }
}

TEST(MixerMixing, HalfRateInputTakesEachSampleTwiceOrThrice) {
  TMixerRig rig(1);
  const TALWaveFormatExtensible mono = ALTestFormat(22050, 1);
  rig.Sources[0].Start(mono);
  rig.Sources[0].Pin.SubmitBuffer(
      ALFrames(mono, 1024, [](std::uint32_t i, std::uint32_t) { return static_cast<std::int32_t>(i); }));
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);
  // Source frame Round(i / 2) with ties to even: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2 and 3.5
  // gives 4.
  const std::int32_t expected[] = {0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6};
  for (std::uint32_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(buffers[0]->GetItem(i, 1), expected[i]) << i;
  }
}

TEST(MixerMixing, StereoInputIntoMonoOutputUsesItsFirstChannel) {
  TMixerRig rig(1);
  rig.Mixer.GetAudioFormat().SetCountChannels(1);
  rig.Mixer.GetAudioFormat().SetChannelMask({spFrontLeft});
  // The same source restarts at 22050 Hz with 2048 * 22050 / 44100 = 1024 frames, so each pass
  // yields one buffer.
  for (std::uint32_t rate : {44100u, 22050u}) {
    rig.Sources[0].Start(ALTestFormat(rate));
    rig.Sources[0].Pin.SubmitBuffer(ALFrames(ALTestFormat(rate), 2048 * rate / 44100,
                                             [](std::uint32_t, std::uint32_t c) { return c == 0 ? 111 : 222; }));
  }
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 2u);
  for (const auto& buffer : buffers) {
    EXPECT_EQ(buffer->GetChannels(), 1u);
    EXPECT_TRUE(ALAllEqual(*buffer, 111));
  }
}

// At 100 ms and 44100 Hz the prefill is 4410 samples, and each 2048-frame load lowers it: 4410,
// 2362, 314, then -1734.
TEST(MixerMixing, PrefillHoldsBackThreeBuffersAt100Milliseconds) {
  TMixerRig rig(1);
  rig.Mixer.GetChannels()[0].SetPrefillInterval(100);
  rig.Sources[0].Start(Stereo44);
  std::vector<std::int32_t> before;
  for (int i = 1; i <= 4; ++i) {
    before.push_back(rig.Input(0).GetPrefillCount());
    rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, i));
  }
  EXPECT_EQ(before, (std::vector<std::int32_t>{4410, 2362, 314, -1734}));
  // One silent buffer per load held back, then the whole backlog in order.
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 7u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ALAllEqual(*buffers[i], 0)) << i;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ALAllEqual(*buffers[3 + i], i + 1)) << i;
}

TEST(MixerMixing, PausedStartIsIgnoredUntilResume) {
  TMixerRig rig;
  rig.Sources[0].Start(Stereo44, true);
  rig.Sources[1].Start(Stereo44);
  EXPECT_TRUE(rig.Input(0).GetIgnored());
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 5));
  ASSERT_EQ(rig.Sink.Buffers().size(), 1u);  // input 0 holds nothing back
  EXPECT_TRUE(ALAllEqual(*rig.Sink.Buffers()[0], 5));

  // After the resume, input 0 is no longer ignored, so the next buffer waits for its data and then
  // mixes to 5 + 1 = 6.
  rig.Sources[0].Send<TOWSLResumeOperation>();
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 5));
  EXPECT_EQ(rig.Sink.Buffers().size(), 1u);  // now the loop waits for input 0
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 1));
  ASSERT_EQ(rig.Sink.Buffers().size(), 2u);
  EXPECT_TRUE(ALAllEqual(*rig.Sink.Buffers()[1], 6));
}

TEST(MixerMixing, StoppingOneOfTwoInputsKeepsTheOutputRunning) {
  TMixerRig rig;
  rig.Sources[0].Start(Stereo44);
  rig.Sources[1].Start(Stereo44);
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 1000, 3));
  rig.Sources[0].Pin.Stop();
  EXPECT_EQ(rig.Sink.Count<TOWStopOperation>(), 0);
  EXPECT_TRUE(rig.Mixer.IsRunning());
  EXPECT_TRUE(rig.Input(0).GetRunning());
  EXPECT_FALSE(rig.Input(0).GetStreaming());
  // The input is still running but no longer streaming, and its 1000 queued frames remain to be
  // mixed.
  EXPECT_EQ(rig.Input(0).GetBufferQueue()->GetCollectedSamples(), 1000u);  // its tail still plays

  // Input 0 is the first contributor: its last 1000 frames padded with silence, then
  // silence, one buffer per call.
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 4096, 7));
  auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);
  // Frames 0 to 999 sum to 3 + 7 = 10, and the rest carry only input 1's 7.
  EXPECT_EQ(buffers[0]->GetItem(0, 0), 10);
  EXPECT_EQ(buffers[0]->GetItem(999, 1), 10);
  EXPECT_EQ(buffers[0]->GetItem(1000, 0), 7);
  EXPECT_EQ(buffers[0]->GetItem(2047, 1), 7);
  // Input 1 still holds 2048 of its 4096 frames, so even a 10-frame submit lets the second buffer
  // go out.
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 10, 7));
  buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_TRUE(ALAllEqual(*buffers[1], 7));
}

TEST(MixerMixing, DisabledInputIsConsumedButNotAdded) {
  TMixerRig rig;
  rig.Mixer.GetChannels()[1].SetEnabled(false);
  rig.Sources[0].Start(Stereo44);
  rig.Sources[1].Start(Stereo44);
  // Input 1's 1000 is submitted first but never appears in the output, while its queue is still
  // emptied.
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 1000));
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 10));
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_TRUE(ALAllEqual(*buffers[0], 10));
  EXPECT_EQ(rig.Input(1).GetBufferQueue()->GetCollectedSamples(), 0u);
}

TEST(MixerMixing, InputNeedingNoSamplesGivesSilence) {
  TMixerRig rig(1);
  rig.Sources[0].Start(ALTestFormat(10));  // Round(2048 * 10 / 44100) = 0 frames per buffer
  EXPECT_EQ(rig.Input(0).GetNeededSamples(), 0u);
  // A single frame is enough to trigger output, and with zero frames needed the result is one
  // silent buffer.
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(ALTestFormat(10), 1, 99));
  const auto buffers = rig.Sink.Buffers();
  ASSERT_EQ(buffers.size(), 1u);  // one defined buffer, not a burst
  EXPECT_TRUE(ALAllEqual(*buffers[0], 0));
}

TEST(MixerMixing, WaitForDataBeforeStartHoldsTheOutput) {
  TMixerRig rig;
  rig.Mixer.GetChannels()[0].SetWaitForDataBefore(cwStart);
  rig.Sources[1].Start(Stereo44);
  rig.Sources[0].Start(Stereo44, true);  // ignored: the loop does not wait for it
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 4));
  EXPECT_TRUE(rig.Sink.Buffers().empty());
  // Ten frames on channel 0 release the held output, and since that input is ignored, its value 1
  // is not added to the 4.
  rig.Sources[0].Pin.SubmitBuffer(ALConstant(Stereo44, 10, 1));
  ASSERT_EQ(rig.Sink.Buffers().size(), 1u);
  EXPECT_TRUE(ALAllEqual(*rig.Sink.Buffers()[0], 4));
}

TEST(MixerMixing, MovedChannelTakesItsInputAndGainAlong) {
  TMixerRig rig;
  TALOWQueuedAudioSinkPin* pin1 = &rig.Input(1);
  rig.Mixer.GetChannels()[0].SetCoefficient(0.0);
  rig.Mixer.GetChannels()[1].SetCoefficient(1.0);
  // Moving channel 1 to index 0 carries its input pin and its gain of 1.0, so the output of 21
  // shows the moved gain rather than 0.0.
  rig.Mixer.GetChannels().SetIndex(1, 0);
  EXPECT_EQ(&rig.Input(0), pin1);
  EXPECT_EQ(rig.Mixer.GetInputPins().Get(0), pin1);
  EXPECT_EQ(rig.Mixer.GetChannels()[0].GetCoefficient(), 1.0);
  rig.Sources[1].Start(Stereo44);  // source 1 still feeds the moved pin
  rig.Sources[1].Pin.SubmitBuffer(ALConstant(Stereo44, 2048, 21));
  ASSERT_EQ(rig.Sink.Buffers().size(), 1u);
  EXPECT_TRUE(ALAllEqual(*rig.Sink.Buffers()[0], 21));
}
