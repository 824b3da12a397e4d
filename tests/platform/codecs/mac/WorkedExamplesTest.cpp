// Small files whose every byte is known, decoded by FFmpeg as stated.
#include <gtest/gtest.h>

#include "ApeTestSupport.h"

namespace velmor::mac::test {
namespace {

// A one-frame file at 44100 Hz, 16 bits, with the given frame words.
std::vector<uint8_t> OneFrameFile(int level, int channels, uint32_t blocks,
                                  const std::vector<uint8_t>& frame) {
  // The table is the expected file up to the frame data; the lines below patch single bytes of it,
  // so each patched value keeps only its low byte, which is enough for these examples: frames of
  // 12 or 16 bytes, 3 or 4 blocks, 1 or 2 channels.
  std::vector<uint8_t> f = {
      0x4d, 0x41, 0x43, 0x20, 0x96, 0x0f, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x44, 0xac, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00};
  f[0x18] = static_cast<uint8_t>(frame.size());
  // The level is stored low byte first: 2000 gives 0xD0 then 0x07, and 1000 gives 0xE8 then 0x03.
  f[0x34] = static_cast<uint8_t>(level & 0xFF);
  f[0x35] = static_cast<uint8_t>(level >> 8);
  // This is the block count, which is samples divided by channels: 4 for each mono example and 6 /
  // 2 = 3 for TinyStereo.
  f[0x3C] = static_cast<uint8_t>(blocks);
  f[0x46] = static_cast<uint8_t>(channels);
  // The frame bytes follow the fixed part directly, so the file's length is the table's plus the
  // frame's.
  f.insert(f.end(), frame.begin(), frame.end());
  return f;
}

// Samples are interleaved as in Pcm and are 16-bit; `frame` is every byte the encoder must write
// after the fixed part.
struct Example {
  const char* name;
  int level;
  int channels;
  std::vector<int32_t> samples;
  std::vector<uint8_t> frame;
};

class WorkedExamples : public ScratchTest, public ::testing::WithParamInterface<Example> {};

// The encoder must write exactly the built file, and FFmpeg must then turn it back into the same
// PCM, so the example bytes and the decoder are checked against each other.
TEST_P(WorkedExamples, AreReproducedByteForByteAndDecodeBack) {
  const Example& e = GetParam();
  Pcm pcm{16, e.channels, e.samples};
  const auto file = Path("example.ape");
  ASSERT_EQ(EncodeFile(file, pcm, e.level), 0);
  EXPECT_EQ(ReadFile(file), OneFrameFile(e.level, e.channels, pcm.Blocks(), e.frame));
  const ProgramRun decoded = DecodeWithFfmpeg(file, 16);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out, pcm.Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Note, WorkedExamples,
    ::testing::Values(
        Example{"MonoSilence", 2000, 1, {0, 0, 0, 0},
                {0xb4, 0x6f, 0x91, 0xb2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        Example{"TinyMono", 1000, 1, {10, 20, 15, -5},
                {0x40, 0x22, 0x46, 0x77, 0xbc, 0xd6, 0x02, 0x00, 0x29, 0x9d, 0xb3, 0x1b, 0x00, 0x00,
                 0x00, 0xc4}},
        Example{"TinyStereo", 1000, 2, {100, 90, -50, 10, 30, 35},
                {0x03, 0xf6, 0x2c, 0x56, 0xfb, 0x00, 0x03, 0x00, 0xdd, 0x6c, 0xdb, 0xe7, 0x00, 0x52,
                 0x1c, 0xb1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::mac::test
