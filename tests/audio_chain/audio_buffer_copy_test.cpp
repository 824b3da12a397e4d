/*
 * Checks TALAudioBuffer::CopyTo, channel extraction and ConvertBuffers. Make fills a buffer with
 * SetItem, and Column reads one channel back with GetItem, so 8-bit values are unsigned codes with
 * silence at 127. The CopyTo tests cover conversion between every pair of widths, frame offsets
 * and pairing by speaker. They also cover separating a shared target and copying raw bytes into a
 * generic buffer. The ConvertBuffers tests cover equal rates, whole-ratio decimation,
 * interpolation at other ratios, and zero rates, empty input and zero width.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio_chain/ALErrors.h"
#include "audio_chain/ALSimpleAudioBuffer.h"

namespace {

using Buf = std::shared_ptr<TALAudioBuffer>;

// A buffer of the given layout whose channel c of frame i holds values[i][c] (GetItem terms).
Buf Make(int bits, int channels, const std::vector<std::vector<std::int32_t>>& values, TALSpeakers mask = {},
         int rate = 44100) {
  // rate defaults to 44100; only the ConvertBuffers tests pass their own.
  auto b = TALAudioBuffer::CreateSizeEx(rate, bits, channels, static_cast<int>(values.size()), mask);
  for (std::uint32_t i = 0; i < values.size(); ++i)
    for (std::uint32_t c = 0; c < values[i].size(); ++c) b->SetItem(i, c, values[i][c]);
  return b;
}

std::vector<std::int32_t> Column(const TALAudioBuffer& b, std::uint32_t c) {
  std::vector<std::int32_t> out;
  for (std::uint32_t i = 0; i < b.GetSize(); ++i) out.push_back(b.GetItem(i, c));
  return out;
}

constexpr std::int32_t kMin24 = -8388608, kMax24 = 8388607;

}  // namespace

// Every pair of widths at the end points and at zero (8-bit: codes 0, 127, 255). A full-scale
// negative sample widened to 24 or 32 bits stays at the target's minimum.
TEST(ALAudioBufferCopy, EveryWidthPairAtEndPointsAndZero) {
  const std::vector<std::int32_t> input[] = {
      {0, 127, 255}, {-32768, 0, 32767}, {kMin24, 0, kMax24}, {INT_MIN, 0, INT_MAX}};
  const int widths[] = {8, 16, 24, 32};
  // Rows are the source width and columns the target width. From 8 to 16 bits, code c becomes c x
  // 257 - 32768, so 0, 127 and 255 give -32768, -129 and 32767. From 8 to 32 bits it becomes c x
  // 16843009 - 2^31, so 127 gives -8421505. Narrowing is not symmetric: 24-bit kMax24 gives code
  // 254, and 16-bit 0 gives code 128.
  const std::vector<std::int32_t> expected[4][4] = {
      // from 8
      {{0, 127, 255}, {-32768, -129, 32767}, {-8388607, 0, kMax24}, {INT_MIN, -8421505, INT_MAX}},
      // from 16
      {{0, 128, 255}, {-32768, 0, 32767}, {kMin24, 0, kMax24}, {INT_MIN, 0, INT_MAX}},
      // from 24
      {{0, 127, 254}, {-32767, 0, 32767}, {kMin24, 0, kMax24}, {INT_MIN, 0, INT_MAX}},
      // from 32
      {{0, 128, 255}, {-32767, 0, 32767}, {-8388607, 0, kMax24}, {INT_MIN, 0, INT_MAX}},
  };
  for (int f = 0; f < 4; ++f) {
    for (int t = 0; t < 4; ++t) {
      SCOPED_TRACE(std::to_string(widths[f]) + " -> " + std::to_string(widths[t]));
      auto src = Make(widths[f], 1, {{input[f][0]}, {input[f][1]}, {input[f][2]}});
      auto dst = TALAudioBuffer::CreateSize(44100, widths[t], 1, 3);
      src->CopyTo(0, *dst, 0, 3);
      EXPECT_EQ(Column(*dst, 0), expected[f][t]);
    }
  }
}

TEST(ALAudioBufferCopy, OffsetsAndStereoLayouts) {
  auto src = Make(16, 2, {{1, -1}, {2, -2}, {3, -3}});
  auto dst = Make(16, 2, {{9, 9}, {9, 9}, {9, 9}, {9, 9}});
  // Source frames 1 and 2 land on target frames 2 and 3, and frames 0 and 1 keep 9.
  src->CopyTo(1, *dst, 2, 2);
  EXPECT_EQ(Column(*dst, 0), (std::vector<std::int32_t>{9, 9, 2, 3}));
  EXPECT_EQ(Column(*dst, 1), (std::vector<std::int32_t>{9, 9, -2, -3}));

  // Stereo 16 into stereo 24: channel by channel, converted.
  auto wide = TALAudioBuffer::CreateSize(44100, 24, 2, 3);
  src->CopyTo(0, *wide, 0, 3);
  // Widening scales by 8388607 / 32767 in integers: -3 x 8388607 = -25165821, divided by 32767 and
  // truncated, is -768.
  EXPECT_EQ(wide->GetItem(2, 1), -3 * 8388607 / 32767);
}

TEST(ALAudioBufferCopy, MonoIntoStereoFillsLeftAndSilencesRight) {
  auto mono = Make(16, 1, {{32767}, {-32768}});
  auto stereo = Make(8, 2, {{1, 1}, {1, 1}});
  // Left gets the converted mono samples, 32767 to code 255 and -32768 to code 0. Right has no
  // source and is set to 8-bit silence, 127.
  mono->CopyTo(0, *stereo, 0, 2);
  EXPECT_EQ(Column(*stereo, 0), (std::vector<std::int32_t>{255, 0}));
  EXPECT_EQ(Column(*stereo, 1), (std::vector<std::int32_t>{127, 127}));
}

TEST(ALAudioBufferCopy, StereoIntoFrontCentreCopiesNothingAndSilences) {
  auto stereo = Make(16, 2, {{5, 6}});
  auto centre = Make(32, 1, {{77}}, {spFrontCenter});
  // No stereo channel pairs with front centre, so the 32-bit target's 77 becomes silence, 0.
  stereo->CopyTo(0, *centre, 0, 1);
  EXPECT_EQ(centre->GetItem(0, 0), 0);
}

// Target channels the mask does not name are silenced too, not left with stale samples.
TEST(ALAudioBufferCopy, TargetChannelsBeyondTheMaskAreSilenced) {
  const std::uint8_t stale[6] = {9, 9, 9, 9, 9, 9};
  // Three 8-bit channels over two frames, every byte 9, with only front left named in the mask.
  auto target = TALAudioBuffer::CreateDataEx(stale, 44100, 8, 3, 2, {spFrontLeft});
  auto source = Make(8, 2, {{200, 201}, {202, 203}});
  source->CopyTo(0, *target, 0, 2);
  EXPECT_EQ(Column(*target, 0), (std::vector<std::int32_t>{200, 202}));
  EXPECT_EQ(Column(*target, 1), (std::vector<std::int32_t>{127, 127}));
  EXPECT_EQ(Column(*target, 2), (std::vector<std::int32_t>{127, 127}));
}

// A mask naming more speakers than there are channels never pairs a channel past the frame.
TEST(ALAudioBufferCopy, MaskWithMoreSpeakersThanChannelsStaysInsideTheFrame) {
  const std::int16_t data[4] = {1, 2, 3, 4};
  // The buffer has two 16-bit channels but three speakers in its mask. The source's front-centre
  // channel finds no channel inside the frame, and the second channel still gets 8.
  auto wide = TALAudioBuffer::CreateDataEx(data, 44100, 16, 2, 2, {spFrontLeft, spFrontRight, spFrontCenter});
  auto source = Make(16, 3, {{7, 8, 9}, {7, 8, 9}});
  source->CopyTo(0, *wide, 0, 2);
  EXPECT_EQ(Column(*wide, 1), (std::vector<std::int32_t>{8, 8}));
  EXPECT_EQ(wide->GetViewByteSize(), 48u);
}

TEST(ALAudioBufferCopy, SharedTargetSeparatesAndGenericTargetGetsBytes) {
  auto src = Make(16, 1, {{5}, {6}});
  auto dst = Make(16, 1, {{0}, {0}});
  auto other = TALAudioBuffer::CreateEx(*dst);
  // dst shares its block with other, so the copy moves dst onto its own block and other still
  // reads 0, 0.
  src->CopyTo(0, *dst, 0, 2);
  EXPECT_EQ(Column(*dst, 0), (std::vector<std::int32_t>{5, 6}));
  EXPECT_EQ(Column(*other, 0), (std::vector<std::int32_t>{0, 0}));

  TSLGenericBuffer bytes(4);
  // A TSLGenericBuffer receives raw sample bytes, low byte first. Frame 1 (value 6) fills bytes 0
  // and 1, and byte 2 stays 0.
  src->CopyTo(1, bytes, 0, 1);  // one frame of two bytes
  EXPECT_EQ(bytes.ByteRead()[0], 6);
  EXPECT_EQ(bytes.ByteRead()[2], 0);
}

TEST(ALAudioBufferCopy, ChannelExtraction) {
  auto b8 = Make(8, 2, {{0, 127}, {255, 1}});
  // Integer channel values are centred on 8-bit silence: code 0 gives -127 and code 255 gives 128.
  auto ints = b8->GetChannel(0);
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->GetSize(), 2u);
  EXPECT_EQ(ints->GetItem(0), -127);
  EXPECT_EQ(ints->GetItem(1), 128);
  auto b24 = Make(24, 2, {{0, kMin24}, {0, -1}});
  // Real values are the 24-bit samples, unscaled.
  auto reals = b24->GetChannelAsReal(1);
  ASSERT_TRUE(reals);
  EXPECT_DOUBLE_EQ(reals->GetItem(0), kMin24);
  EXPECT_DOUBLE_EQ(reals->GetItem(1), -1.0);
  EXPECT_THROW(b24->GetChannel(2), ERangeError);
  // A zero-width buffer returns nullptr instead of raising.
  EXPECT_EQ(TALAudioBuffer::CreateSize(44100, 0, 2, 0)->GetChannel(0), nullptr);
}

TEST(ALConvertBuffers, EqualRatesConvertTheLayoutOnly) {
  auto in = Make(16, 2, {{32767, 0}, {-32768, 0}, {0, 32767}});
  std::shared_ptr<IALAudioBuffer> out = TALAudioBuffer::CreateSize(44100, 8, 2, 0);
  // At equal rates, out is resized to the input's 3 frames and keeps its 8-bit width, so 32767
  // becomes 255 and -32768 becomes 0.
  ConvertBuffers(*in, 44100, *out, 44100);
  ASSERT_EQ(out->GetSize(), 3u);
  EXPECT_EQ(out->GetItem(0, 0), 255);
  EXPECT_EQ(out->GetItem(1, 0), 0);
  EXPECT_EQ(out->GetItem(2, 1), 255);
  EXPECT_EQ(out->GetBitsPerSample(), 8u);
}

TEST(ALConvertBuffers, WholeRatioDownsamplingKeepsEveryKthFrame) {
  struct Case {
    std::uint32_t frames, expected;
  } cases[] = {{6, 3}, {5, 2}, {7, 4}};  // half of an odd count rounds to even
  for (const auto& c : cases) {
    std::vector<std::vector<std::int32_t>> values;
    for (std::uint32_t i = 0; i < c.frames; ++i) values.push_back({static_cast<std::int32_t>(i * 100)});
    auto in = Make(16, 1, values, {}, 88200);
    auto out = TALAudioBuffer::CreateSize(44100, 16, 1, 1);
    // Halving the rate keeps frames 0, 2, 4 and so on, and the output count rounds half to even:
    // 2.5 gives 2 and 3.5 gives 4. For 7 frames, j = 3 reads the last input frame, 600.
    ConvertBuffers(*in, 88200, *out, 44100);
    ASSERT_EQ(out->GetSize(), c.expected) << c.frames;
    for (std::uint32_t j = 0; j < c.expected; ++j)
      EXPECT_EQ(out->GetItem(j, 0), std::min<std::int32_t>(j * 200, (c.frames - 1) * 100)) << j;
  }
}

// 48 kHz or 32 kHz into a 44.1 kHz chain and upsampling: every output frame is written, each
// between its two neighbours in the input (a ramp stays a ramp).
TEST(ALConvertBuffers, EveryOutputFrameIsWrittenForAnyRatio) {
  struct Case {
    std::uint32_t in, out;
  } cases[] = {{48000, 44100}, {32000, 44100}, {22050, 44100}, {44100, 48000}, {11025, 8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
    const std::uint32_t frames = 512;
    std::vector<std::vector<std::int32_t>> values;
    for (std::uint32_t i = 0; i < frames; ++i)
      values.push_back({static_cast<std::int32_t>(i * 60), -static_cast<std::int32_t>(i * 60)});
    auto in = Make(16, 2, values, {}, static_cast<int>(c.in));
    // The caller's buffer starts with stale samples that must not survive.
    auto out = TALAudioBuffer::CreateSize(44100, 16, 2, 4096);
    out->SetValue(12345);
    ConvertBuffers(*in, c.in, *out, c.out);
    // For example, 48000 to 44100 gives 512 x 0.91875 = 470.4, so 470 frames.
    const auto n = static_cast<std::uint32_t>(std::nearbyint(double(frames) * c.out / c.in));
    ASSERT_EQ(out->GetSize(), n);
    for (std::uint32_t j = 0; j < n; ++j) {
      // Output frame j sits at input position j x in / out, clamped to the last input frame, and
      // must lie within 1 of the ramp there.
      const double position = std::min<double>(double(j) * c.in / c.out, frames - 1);
      EXPECT_NEAR(out->GetItem(j, 0), position * 60, 1.0) << j;
      EXPECT_NEAR(out->GetItem(j, 1), -position * 60, 1.0) << j;
    }
  }
}

TEST(ALConvertBuffers, ZeroRatesEmptyInputAndBadWidth) {
  auto in = Make(16, 1, {{1}, {2}});
  auto out = TALAudioBuffer::CreateSize(44100, 16, 1, 0);
  // With a zero target rate there is no ratio, so the input passes through frame for frame.
  ConvertBuffers(*in, 44100, *out, 0);  // no ratio: passes at its own rate
  EXPECT_EQ(Column(*out, 0), (std::vector<std::int32_t>{1, 2}));
  ConvertBuffers(*in, 0, *out, 44100);
  EXPECT_EQ(out->GetSize(), 2u);

  auto empty = TALAudioBuffer::CreateSize(48000, 16, 1, 0);
  // Empty input leaves out with no frames, not the two frames it held before.
  ConvertBuffers(*empty, 48000, *out, 44100);
  EXPECT_EQ(out->GetSize(), 0u);  // no stale frames left over

  auto noWidth = TALAudioBuffer::CreateSize(48000, 0, 1, 0);
  // Zero width raises EAssertionFailed with this exact message.
  try {
    ConvertBuffers(*noWidth, 48000, *out, 44100);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "BitWidth is incorrect (ALSimpleAudioBuffer)");
  }
}
