/*
 * Exercises the stretch helpers directly: how many input frames an output buffer needs, the
 * prefill count, and the copy from a source buffer into a target of another frame or channel
 * count. Frames are chosen by nearest index with ties rounded to even, and channels are mapped by
 * index. Indexed buffers make every value name its source frame and channel.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio_chain/ALSampleStretch.h"

namespace {

// A value of i * 10 + c encodes frame i and channel c. The rate passed here does not matter, since
// the stretch maps frames by count even when both buffers use 22050 Hz.
std::shared_ptr<TALAudioBuffer> Indexed(std::uint32_t AFrames, std::uint32_t AChannels, std::int32_t ABits = 16) {
  auto buffer = TALAudioBuffer::CreateSize(22050, ABits, static_cast<std::int32_t>(AChannels),
                                           static_cast<std::int32_t>(AFrames));
  for (std::uint32_t i = 0; i < AFrames; ++i) {
    for (std::uint32_t c = 0; c < AChannels; ++c) {
      buffer->SetItem(i, c, static_cast<std::int32_t>(i * 10 + c));
    }
  }
  return buffer;
}

}  // namespace

// Rate times size overflows 32 bits in the last case: 65536 * 192000 is about 1.26e10, and divided
// by 44100 it gives 285326.8, which rounds to 285327.
TEST(MixerStretch, NeededSamplesRoundTiesToEven) {
  struct Case {
    std::uint32_t size, inRate;
    float outRate;
    std::uint32_t expected;
  } cases[] = {
      {2048, 22050, 44100, 1024},
      {2048, 44100, 44100, 2048},
      {2048, 48000, 44100, 2229},
      {2048, 11025, 44100, 512},
      {1024, 8000, 44100, 186},
      {3, 1, 2, 2},  // 1.5 -> 2
      {5, 1, 2, 2},  // 2.5 -> 2
      {2048, 44100, 0, 0},
      {65536, 192000, 44100, 285327},  // no 32-bit wrap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ALNeededSamples(c.size, c.inRate, c.outRate), c.expected) << c.size << " " << c.inRate;
  }
}

// The prefill is interval times rate over 1000, rounded with ties to even: 1 * 22050 / 1000 =
// 22.05 gives 22.
TEST(MixerStretch, PrefillCount) {
  EXPECT_EQ(ALPrefillSamples(100, 44100), 4410);
  EXPECT_EQ(ALPrefillSamples(0, 44100), 0);
  EXPECT_EQ(ALPrefillSamples(1, 22050), 22);  // 22.05
  EXPECT_EQ(ALPrefillSamples(1, 2500), 2);    // 2.5 -> 2
  EXPECT_EQ(ALPrefillSamples(3, 2500), 8);    // 7.5 -> 8
}

TEST(MixerStretch, HalfRateIndicesFollowTiesToEven) {
  auto source = Indexed(1024, 1);
  auto target = TALAudioBuffer::CreateSize(44100, 16, 1, 2048);
  ALStretchSamples(*source, *target);
  // Target frame i takes source frame Round(i * 1024 / 2048), which is Round(i / 2).
  const std::int32_t expected[] = {0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6};
  for (std::uint32_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(target->GetItem(i, 0), expected[i] * 10) << i;
  }
  EXPECT_EQ(target->GetItem(2047, 0), 1023 * 10);  // Round(1023.5) = 1024, limited to the last frame
}

// Target channel j reads source channel min(j, source channels - 1), checked at every sample
// width.
TEST(MixerStretch, ChannelsMapByIndexAndMonoReachesEveryChannel) {
  struct Case {
    std::uint32_t sourceChannels, targetChannels;
    std::vector<std::uint32_t> sourceChannelOf;
  } cases[] = {
      {1, 2, {0, 0}},
      {2, 1, {0}},
      {2, 2, {0, 1}},
      {2, 4, {0, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    for (std::int32_t bits : {8, 16, 24, 32}) {
      SCOPED_TRACE(testing::Message() << c.sourceChannels << "->" << c.targetChannels << " at " << bits);
      auto source = Indexed(8, c.sourceChannels, bits);
      auto target = TALAudioBuffer::CreateSize(22050, bits, static_cast<std::int32_t>(c.targetChannels), 8);
      ALStretchSamples(*source, *target);
      for (std::uint32_t i = 0; i < 8; ++i) {
        for (std::uint32_t j = 0; j < c.targetChannels; ++j) {
          ASSERT_EQ(target->GetItem(i, j), source->GetItem(i, c.sourceChannelOf[j])) << i << "," << j;
        }
      }
    }
  }
}

TEST(MixerStretch, FasterInputSkipsFrames) {
  auto source = Indexed(3, 1);
  auto target = TALAudioBuffer::CreateSize(22050, 16, 1, 2);
  ALStretchSamples(*source, *target);  // step 1.5: Round(0) = 0, Round(1.5) = 2
  EXPECT_EQ(target->GetItem(0, 0), 0);
  EXPECT_EQ(target->GetItem(1, 0), 20);
}
