// Every level, width and channel count, decoded by FFmpeg bit for bit with CRC checks.
#include <gtest/gtest.h>

#include <tuple>

#include "ApeTestSupport.h"
#include "platform/codecs/mac/APECompressor.h"

namespace velmor::mac::test {
namespace {

// A short mix of what stresses the coder: quiet, tonal, noisy, full-scale and swept parts.
Pcm Mixed(int bits, int channels) {
  Pcm pcm{bits, channels, {}};
  Append(pcm, Wave::Silence, 300);
  Append(pcm, Wave::Sine, 1200, 0.9);
  Append(pcm, Wave::TinyNoise, 700);
  Append(pcm, Wave::Noise, 1200, 1.0);
  Append(pcm, Wave::Square, 900);
  Append(pcm, Wave::Sweep, 1500, 1.0);
  Append(pcm, Wave::Silence, 100);
  return pcm;
}

using Case = std::tuple<int, int, int>;  // level, bits, channels

class RoundTrip : public ScratchTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RoundTrip, MixedSignalDecodesExactly) {
  const auto [level, bits, channels] = GetParam();
  const Pcm pcm = Mixed(bits, channels);
  const auto file = Path("mixed.ape");
  ASSERT_EQ(EncodeFile(file, pcm, level, MAX_AUDIO_BYTES_UNKNOWN, 5000), 0);
  const ProgramRun decoded = DecodeWithFfmpeg(file, bits);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_TRUE(decoded.out == pcm.Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    All, RoundTrip,
    ::testing::Combine(::testing::Values(1000, 2000, 3000, 4000, 5000), ::testing::Values(8, 16, 24),
                       ::testing::Values(1, 2)),
    [](const auto& info) {
      return "Level" + std::to_string(std::get<0>(info.param)) + "_" +
             std::to_string(std::get<1>(info.param)) + "bit_" +
             (std::get<2>(info.param) == 1 ? "mono" : "stereo");
    });

}  // namespace
}  // namespace velmor::mac::test
