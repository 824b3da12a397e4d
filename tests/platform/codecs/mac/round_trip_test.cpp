// Every level, width and channel count, decoded by FFmpeg bit for bit with CRC checks.
#include <gtest/gtest.h>

#include "ApeTestSupport.h"

namespace velmor::mac::test {
namespace {

constexpr int kLevels[] = {1000, 2000, 3000, 4000, 5000};

// A short mix of what stresses the coder: quiet, tonal, noisy, full-scale and swept parts.
Pcm Mixed(int bits, int channels) {
  Pcm pcm{bits, channels, {}};
  Append(pcm, Wave::Silence, 200);
  Append(pcm, Wave::Sine, 800, 0.9);
  Append(pcm, Wave::TinyNoise, 400);
  Append(pcm, Wave::Noise, 900, 1.0);
  Append(pcm, Wave::Square, 600);
  Append(pcm, Wave::Sweep, 1400, 1.0);
  Append(pcm, Wave::Silence, 100);
  return pcm;
}

std::string Label(int level, int bits, int channels) {
  return "level " + std::to_string(level) + ", " + std::to_string(bits) + " bit, " +
         (channels == 1 ? "mono" : "stereo");
}

class RoundTrip : public ScratchTest {};

TEST_F(RoundTrip, EveryLevelWidthAndChannelCountDecodesExactly) {
  FfmpegBatch batch;
  for (int level : kLevels)
    for (int bits : {8, 16, 24})
      for (int channels : {1, 2}) {
        const Pcm pcm = Mixed(bits, channels);
        const auto file =
            Path(std::to_string(level) + "-" + std::to_string(bits) + "-" + std::to_string(channels) + ".ape");
        // Odd piece sizes: frames fill across many buffer hand-overs.
        ASSERT_EQ(EncodeFile(file, pcm, level, MAX_AUDIO_BYTES_UNKNOWN, 4999), 0);
        batch.Add(file, pcm, Label(level, bits, channels));
      }
  batch.ExpectAllExact();
}

// Frames of a few hundred blocks: many frames per file, last frames of every size, silent and
// identical-channel frames between ordinary ones.
TEST_F(RoundTrip, ManyShortFramesDecodeExactly) {
  FfmpegBatch batch;
  for (int level : kLevels)
    for (int bits : {8, 16, 24})
      for (int channels : {1, 2}) {
        Pcm pcm{bits, channels, {}};
        Append(pcm, Wave::Sine, 500, 0.5);
        Append(pcm, Wave::Silence, 1000);  // two whole silent frames
        Append(pcm, Wave::Noise, 700, 0.3, /*sameChannels=*/true);
        Append(pcm, Wave::Square, 300 + level / 1000 * 37 + bits);
        const auto file = Path("frames-" + std::to_string(level) + "-" + std::to_string(bits) + "-" +
                               std::to_string(channels) + ".ape");
        ASSERT_EQ(EncodeFrames(file, pcm, level, 500), 0);
        batch.Add(file, pcm, "short frames, " + Label(level, bits, channels));
      }
  batch.ExpectAllExact();
}

}  // namespace
}  // namespace velmor::mac::test
