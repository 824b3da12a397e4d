// The encoder's vector paths give the very bytes of its portable one, and files stay the bytes
// they have always been.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "ApeTestSupport.h"
#include "platform/codecs/mac/APENNFilter.h"
#include "platform/codecs/mac/APEPredictor.h"

namespace velmor::mac::test {
namespace {

// The five levels, 1000 through 5000, that every source in EveryLevelWritesThePortableBytes is
// written at.
constexpr int kAllLevels[] = {1000, 2000, 3000, 4000, 5000};

// Runs the filters on `paths` kind, or skips the test where the processor has none of it.
#define USE_FILTER_PATH(paths)                                                           \
  do {                                                                                   \
    SetNNFilterVectorLimit(paths);                                                       \
    if (NNFilterVectorsInUse() != (paths)) GTEST_SKIP() << "this processor has no AVX2"; \
  } while (0)

// Tests here switch the filters between the portable and vector paths; TearDown puts the limit
// back so a test that stops on the portable path does not leave the next test there.
class EncoderPaths : public ScratchTest {
 protected:
  void TearDown() override {
    // The value is a limit, not a choice: where the processor lacks AVX2 the path in use stays
    // below it, which is why USE_FILTER_PATH compares NNFilterVectorsInUse() afterwards.
    SetNNFilterVectorLimit(NNFilterVectors::Avx2);
    ScratchTest::TearDown();
  }
};

// A stage's output, the frame run through it in pieces of the given sizes (cycled).
std::vector<int32_t> Filtered(int order, int shift, std::vector<int32_t> data, const std::vector<size_t>& pieces,
                              int frames) {
  // One filter serves every frame and is Reset before each, so with two frames the second half of
  // the output also checks that Reset leaves nothing of the first frame behind.
  APENNFilter filter(order, shift);
  std::vector<int32_t> out;
  for (int f = 0; f < frames; ++f) {
    filter.Reset();
    // Encode works in place, so each frame starts from a fresh copy and the changed copy is the
    // stage's output.
    std::vector<int32_t> frame = data;
    size_t k = 0;
    for (size_t at = 0; at < frame.size(); ++k) {
      // Sizes cycle with k and the last one is cut to what is left; with the eight pieces below, a
      // 3000-block frame goes 1, 7, 511, 512, 513, 2, 1280 (2826 in all) and then 174 of the 1000.
      const size_t n = std::min(pieces[k % pieces.size()], frame.size() - at);
      filter.Encode(frame.data() + at, n);
      at += n;
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST_F(EncoderPaths, EveryFilterOrderGivesThePortableOutputInAnyPieces) {
  struct Signal {
    const char* name;
    int bits;
    Wave wave;
    size_t blocks;
    double level;
  };
  // Loud 24-bit values pass the int16 history clip; the high sweep makes the dot products and
  // coefficients wrap.
  const Signal signals[] = {
      {"16-bit noise", 16, Wave::Noise, 3000, 0.7},   {"16-bit tone", 16, Wave::Sine, 2500, 0.9},
      {"24-bit sweep", 24, Wave::Sweep, 20000, 1.0},  {"24-bit noise", 24, Wave::Noise, 2000, 1.0},
      {"tiny noise", 16, Wave::TinyNoise, 1500, 1.0}, {"square", 16, Wave::Square, 1700, 1.0},
      {"silence", 16, Wave::Silence, 600, 0.0},
  };
  // Pairs of filter order and shift.
  const int stages[][2] = {{16, 11}, {32, 10}, {64, 11}, {256, 13}, {1280, 15}};
  // SIZE_MAX is cut by the min in Filtered to the whole frame, so each frame is encoded in a
  // single call.
  const std::vector<size_t> whole = {SIZE_MAX};
  // Single blocks, sizes either side of 512 and one equal to the largest order make the calls
  // start and end at many offsets within the filter's history.
  const std::vector<size_t> pieces = {1, 7, 511, 512, 513, 2, 1280, 1000};
  for (const auto& s : signals)
    for (const auto& stage : stages) {
      Pcm pcm{s.bits, 1, {}};
      Append(pcm, s.wave, s.blocks, s.level);
      // The expected output is always taken on the portable path first.
      SetNNFilterVectorLimit(NNFilterVectors::Portable);
      const std::vector<int32_t> expected = Filtered(stage[0], stage[1], pcm.samples, whole, 2);
      // On a processor without AVX2 GTEST_SKIP returns from the whole test here, on its first
      // signal.
      USE_FILTER_PATH(NNFilterVectors::Avx2);
      const std::string label = std::string(s.name) + ", order " + std::to_string(stage[0]);
      EXPECT_TRUE(Filtered(stage[0], stage[1], pcm.samples, whole, 2) == expected) << label;
      EXPECT_TRUE(Filtered(stage[0], stage[1], pcm.samples, pieces, 2) == expected) << label << " in pieces";
    }
}

// The predictor's stereo channels run one after the other over a piece: its history carries
// what the next piece needs of both.
TEST_F(EncoderPaths, StereoPredictionIsTheSameInAnyPieces) {
  // Both ways of summing must keep the same results whether the blocks come in one call or many.
  for (const APEPredictor::Sum sum : {APEPredictor::Sum::Wrap32, APEPredictor::Sum::Exact64}) {
    Pcm pcm{24, 2, {}};
    Append(pcm, Wave::Sweep, 3000, 1.0);
    Append(pcm, Wave::Noise, 1000, 0.5);
    std::vector<int32_t> side, mid;
    // Even samples are taken as side and odd as mid, one pair per block.
    for (size_t t = 0; t < pcm.Blocks(); ++t) {
      side.push_back(pcm.samples[2 * t]);
      mid.push_back(pcm.samples[2 * t + 1]);
    }
    APEPredictor whole;
    // EncodeStereo rewrites both channels in place, so each run gets its own copies and the copies
    // are compared afterwards.
    std::vector<int32_t> s0 = side, m0 = mid;
    const bool differ = whole.EncodeStereo(s0.data(), m0.data(), s0.size(), sum);
    APEPredictor pieces;
    std::vector<int32_t> s1 = side, m1 = mid;
    bool differ1 = false;
    // 4000 blocks go through this cycle of 1022 almost four times, so most calls are only a few
    // blocks long.
    const size_t sizes[] = {1, 2, 3, 4, 5, 7, 1000};
    for (size_t at = 0, k = 0; at < s1.size(); ++k) {
      const size_t n = std::min(sizes[k % std::size(sizes)], s1.size() - at);
      differ1 |= pieces.EncodeStereo(s1.data() + at, m1.data() + at, n, sum);
      at += n;
    }
    EXPECT_TRUE(s1 == s0 && m1 == m0) << static_cast<int>(sum);
    // The flag is ORed over the pieces, so one piece that sets it is enough to match a whole run
    // that sets it.
    EXPECT_EQ(differ1, differ);
  }
}

// The vector path takes both channels at once at 32 bits, and hands a piece whose values 32 bits
// cannot hold to the portable one: any mix of the two in any pieces gives the portable residuals.
TEST_F(EncoderPaths, WrappedStereoPredictionIsThePortableOne) {
  struct Signal {
    const char* name;
    // Each sample is made from the block index, the channel (0 side, 1 mid) and a fresh
    // pseudo-random value.
    int32_t (*sample)(size_t t, int c, uint32_t noise);
    size_t blocks;
  };
  const Signal signals[] = {
      {"25-bit side and 24-bit mid noise", [](size_t, int c, uint32_t r) { return static_cast<int32_t>(r) >> (7 + c); },
       5000},
      {"loud tones",
       [](size_t t, int c, uint32_t r) {
         // A square of period 50 blocks for side and 51 for mid at plus or minus 2^22, plus r >>
         // 12 (0 to 2^20 - 1), so the two channels drift in and out of step.
         return static_cast<int32_t>((t % (50 + c) < 25 ? 1 : -1) * (1 << 22)) + static_cast<int32_t>(r >> 12);
       },
       3001},
      // Stage-1 values from well inside 2^30 to past it and back: pieces on both sides.
      {"swelling to 32 bits",
       [](size_t t, int, uint32_t r) {
         // k steps every 400 blocks through 0 to 16, so the shift falls 8, 7, ..., 0 and climbs
         // back to 8 over 6800 blocks; 7200 blocks start a second swell.
         const int k = static_cast<int>(t / 400 % 17);  // shifts of 8 ... 0 ... 8
         return static_cast<int32_t>(r) >> (k <= 8 ? 8 - k : k - 8);
       },
       7200},
      {"just within 2^30",
       [](size_t t, int c, uint32_t) { return static_cast<int32_t>((t + c) % 2 ? (1 << 29) - 1 : -(1 << 29)); }, 2100},
      {"full-scale 32-bit noise", [](size_t, int, uint32_t r) { return static_cast<int32_t>(r); }, 1500},
      {"silence", [](size_t, int, uint32_t) { return 0; }, 700},
  };
  const std::vector<size_t> whole = {SIZE_MAX};
  const std::vector<size_t> pieces = {1, 2, 3, 1023, 1024, 1025, 5, 2500};
  // Takes the channels by value, since EncodeStereo rewrites them, and returns side followed by
  // mid with the ORed flag, so one comparison covers both channels and the flag.
  const auto run = [](std::vector<int32_t> side, std::vector<int32_t> mid, const std::vector<size_t>& sizes) {
    APEPredictor predictor;
    bool differ = false;
    for (size_t at = 0, k = 0; at < side.size(); ++k) {
      const size_t n = std::min(sizes[k % sizes.size()], side.size() - at);
      differ |= predictor.EncodeStereo(side.data() + at, mid.data() + at, n, APEPredictor::Sum::Wrap32);
      at += n;
    }
    side.insert(side.end(), mid.begin(), mid.end());
    return std::make_pair(side, differ);
  };
  for (const Signal& s : signals) {
    std::vector<int32_t> side, mid;
    // A fixed seed and a linear congruential step give the same samples on every run; draws
    // alternate side, mid within each block.
    uint32_t state = 99;
    for (size_t t = 0; t < s.blocks; ++t)
      for (int c = 0; c < 2; ++c) {
        state = state * 1664525u + 1013904223u;
        (c ? mid : side).push_back(s.sample(t, c, state));
      }
    SetNNFilterVectorLimit(NNFilterVectors::Portable);
    const auto expected = run(side, mid, whole);
    // The portable path never sets the flag for any of these signals.
    EXPECT_FALSE(expected.second) << s.name;
    USE_FILTER_PATH(NNFilterVectors::Avx2);
    EXPECT_TRUE(run(side, mid, whole) == expected) << s.name;
    // Pieces of 1023, 1024 and 1025 put piece ends on either side of 1024.
    EXPECT_TRUE(run(side, mid, pieces) == expected) << s.name << " in pieces";
  }
}

// Each source is written at each level on both paths, and the two files must be byte for byte the
// same.
TEST_F(EncoderPaths, EveryLevelWritesThePortableBytes) {
  struct Source {
    const char* name;
    int bits;
    int channels;
    std::vector<std::pair<Wave, size_t>> parts;
    double level;
    uint32_t blocksPerFrame;
  };
  const Source sources[] = {
      {"16-bit stereo tones", 16, 2, {{Wave::Sine, 9973}}, 0.8, APECompressor::kBlocksPerFrame},
      {"16-bit mono noise", 16, 1, {{Wave::Noise, 7919}}, 0.9, APECompressor::kBlocksPerFrame},
      {"loud 24-bit stereo", 24, 2, {{Wave::Sweep, 6007}, {Wave::Noise, 1999}}, 1.0, APECompressor::kBlocksPerFrame},
      {"24-bit mono tones", 24, 1, {{Wave::Sine, 4001}}, 0.5, APECompressor::kBlocksPerFrame},
      {"8-bit stereo mix", 8, 2, {{Wave::Square, 3001}, {Wave::TinyNoise, 1003}}, 1.0, APECompressor::kBlocksPerFrame},
      {"8-bit mono sweep", 8, 1, {{Wave::Sweep, 2999}}, 0.9, APECompressor::kBlocksPerFrame},
      {"one block", 16, 2, {{Wave::Noise, 1}}, 0.5, APECompressor::kBlocksPerFrame},
      {"seventeen blocks", 24, 1, {{Wave::Noise, 17}}, 0.5, APECompressor::kBlocksPerFrame},
      {"frames of 1283 blocks", 16, 2, {{Wave::Sweep, 4111}, {Wave::Silence, 1283}, {Wave::Noise, 777}}, 0.9, 1283},
  };
  for (const Source& s : sources)
    for (int level : kAllLevels) {
      Pcm pcm{s.bits, s.channels, {}};
      // The last source's 4111 sweep blocks are three frames of 1283 and 262 more, so its silence
      // and noise start partway through a frame.
      for (const auto& [wave, blocks] : s.parts) Append(pcm, wave, blocks, s.level);
      const std::string label = std::string(s.name) + " at " + std::to_string(level);
      // The same two file names are written over on each pass.
      const auto portable = Path("portable.ape");
      const auto wide = Path("wide.ape");
      SetNNFilterVectorLimit(NNFilterVectors::Portable);
      ASSERT_EQ(EncodeFrames(portable, pcm, level, s.blocksPerFrame), 0) << label;
      USE_FILTER_PATH(NNFilterVectors::Avx2);
      ASSERT_EQ(EncodeFrames(wide, pcm, level, s.blocksPerFrame), 0) << label;
      EXPECT_TRUE(ReadFile(wide) == ReadFile(portable)) << label;
    }
}

// Sources made with integer arithmetic alone, so that their samples are the same everywhere.
// Full-scale squares and lone clicks in silence swing the entropy coder between its largest and
// smallest divisors, through its escapes and long carries.
enum class Shape { Tones, Loud, Noise, Square, Clicks };

Pcm IntegerSource(int bits, int channels, Shape shape, size_t blocks) {
  Pcm pcm{bits, channels, {}};
  // The largest positive sample, 32767 at 16 bits; negative values go down to -top - 1.
  const int32_t top = (1 << (bits - 1)) - 1;
  uint32_t state = 12345;
  const auto noise = [&](int32_t span) {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits of the state are scaled by 2 * span + 1 and shifted down 24, giving 0 to 2
    // * span, then moved down by span; span 1 gives -1, 0 or 1.
    return static_cast<int32_t>(static_cast<int64_t>(state >> 8) * (2 * int64_t{span} + 1) >> 24) - span;
  };
  const auto triangle = [](size_t t, size_t period, int32_t peak) {
    const auto phase = static_cast<int64_t>(t % period);
    const auto half = static_cast<int64_t>(period / 2);
    // v rises 0 to half and falls back, so with period 97 (half 48) phase 0 gives -peak, phase 48
    // gives +peak, and phase 96 is back near -peak.
    const int64_t v = phase < half ? phase : 2 * half - phase;
    return static_cast<int32_t>((4 * v - 2 * half) * peak / (2 * half));
  };
  for (size_t t = 0; t < blocks; ++t)
    for (int c = 0; c < channels; ++c) {
      int64_t v = 0;
      switch (shape) {
        case Shape::Tones:
          // Two triangles of different periods per channel with a little noise on top.
          v = triangle(t, 97 + 10 * c, top / 2) + triangle(t, 13 + c, top / 5) + noise(top / 64);
          break;
        // Full scale in a pattern of period 3, divided by 1, 2, 3 and 4 in turn every 1000 blocks,
        // plus noise of up to top / 8.
        case Shape::Loud: v = ((t + c) % 3 == 0 ? top : -top) / ((t / 1000) % 4 + 1) + noise(top / 8); break;
        case Shape::Noise: v = noise(top); break;
        // A full-scale square whose half period is 37 blocks on channel 0 and 48 on channel 1.
        case Shape::Square: v = (t / (37 + 11 * c)) % 2 ? top : -top - 1; break;
        // One full-scale click every 2203 blocks, 301 blocks later on each further channel, and
        // silence between.
        case Shape::Clicks: v = (t + 301 * c) % 2203 == 0 ? (t % 2 ? top : -top - 1) : 0; break;
      }
      // Loud and noise can pass the range (top plus top / 8), so every value is clamped to what
      // the bit depth holds.
      pcm.samples.push_back(static_cast<int32_t>(std::clamp<int64_t>(v, -top - 1, top)));
    }
  return pcm;
}

// 64-bit FNV-1a over the whole file, with its standard offset basis and prime.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

TEST_F(EncoderPaths, FilesAreTheBytesTheyHaveAlwaysBeen) {
  struct Pin {
    int bits;
    int channels;
    Shape shape;
    size_t blocks;
    int level;
    size_t size;
    uint64_t hash;
  };
  // Made by the encoder before its vector paths (the full-scale noise, squares and clicks by the
  // one before its entropy coder took quotients without dividing); every file since has to be
  // the same.
  // clang-format off
  const Pin pins[] = {
      {16, 2, Shape::Tones, 20011, 1000, 62968, 0xeb3a63fbfa463e74u},
      {16, 2, Shape::Tones, 20011, 2000, 59380, 0x4f20892e089c4232u},
      {16, 2, Shape::Tones, 20011, 3000, 56928, 0x92d17f4f24551890u},
      {16, 2, Shape::Tones, 20011, 4000, 56100, 0x7338932002196fd1u},
      {16, 2, Shape::Tones, 20011, 5000, 55252, 0x6b9498c31ece2cd1u},
      {24, 2, Shape::Loud, 12007, 1000, 73840, 0x9ef2f5f62e527409u},
      {24, 2, Shape::Loud, 12007, 2000, 73788, 0x1dffdd02452857aau},
      {24, 2, Shape::Loud, 12007, 3000, 73840, 0x83403b672c6ec6fbu},
      {24, 2, Shape::Loud, 12007, 4000, 73776, 0x58c2c9a16332bc02u},
      {24, 2, Shape::Loud, 12007, 5000, 73776, 0x58c2c9a16332bc02u},
      {8, 1, Shape::Noise, 5003, 1000, 5516, 0x8eca38bd137b89cbu},
      {8, 1, Shape::Noise, 5003, 2000, 5396, 0xc943991e26b1b483u},
      {8, 1, Shape::Noise, 5003, 3000, 5404, 0x303b8747febbe936u},
      {8, 1, Shape::Noise, 5003, 4000, 5380, 0xe02013d4764d3f2cu},
      {8, 1, Shape::Noise, 5003, 5000, 5376, 0x41be8bd81ee9c4c6u},
      {24, 1, Shape::Tones, 7001, 1000, 18140, 0x32c34c3ebd488e4au},
      {24, 1, Shape::Tones, 7001, 2000, 17980, 0xd2eab8f8948ad497u},
      {24, 1, Shape::Tones, 7001, 3000, 17724, 0xd13487a92b61ecc2u},
      {24, 1, Shape::Tones, 7001, 4000, 17876, 0xb3f12c8ab36a76dbu},
      {24, 1, Shape::Tones, 7001, 5000, 18028, 0x8e752f468ce732edu},
      {24, 1, Shape::Loud, 9001, 1000, 27936, 0x5355eeba1121eebfu},
      {24, 1, Shape::Loud, 9001, 2000, 27916, 0x01dae7d4db5d9cabu},
      {24, 1, Shape::Loud, 9001, 3000, 27952, 0x5643c1f36e34e37eu},
      {24, 1, Shape::Loud, 9001, 4000, 27892, 0xcb341dc4faf90ca2u},
      {24, 1, Shape::Loud, 9001, 5000, 27912, 0xa87f6d397d1409c4u},
      {24, 2, Shape::Noise, 8009, 1000, 49772, 0xf5f5932adfd11ed4u},
      {24, 2, Shape::Noise, 8009, 3000, 49728, 0x439df9f053fc4b3eu},
      {16, 1, Shape::Noise, 3001, 1000, 6396, 0x3116e8faf4b00924u},
      {16, 2, Shape::Square, 6001, 1000, 22804, 0x73dce7566fc9c622u},
      {16, 2, Shape::Square, 6001, 3000, 22548, 0x58df3395a7c80639u},
      {24, 1, Shape::Square, 5003, 1000, 13804, 0x97d88bb3b99935e5u},
      {8, 2, Shape::Square, 4001, 1000, 7296, 0x7fe6a11c3f2198f9u},
      {24, 2, Shape::Clicks, 9001, 1000, 12392, 0xd479209d89cafb84u},
      {16, 1, Shape::Clicks, 7001, 1000, 2492, 0x1d6381b79922e7aau},
      {16, 1, Shape::Clicks, 7001, 2000, 2468, 0x52661febadc736d0u},
  };
  // clang-format on
  FfmpegBatch batch;
  for (const NNFilterVectors paths : {NNFilterVectors::Portable, NNFilterVectors::Avx2}) {
    SetNNFilterVectorLimit(paths);
    // The Avx2 pass runs only where the processor has it; the portable pass always runs.
    if (NNFilterVectorsInUse() != paths) continue;  // the portable path has been checked
    for (const Pin& p : pins) {
      const Pcm pcm = IntegerSource(p.bits, p.channels, p.shape, p.blocks);
      const std::string name = std::to_string(p.bits) + "-" + std::to_string(p.channels) + "-" +
                               std::to_string(static_cast<int>(p.shape)) + "-" + std::to_string(p.level) + "-" +
                               std::to_string(static_cast<int>(paths)) + ".ape";
      ASSERT_EQ(EncodeFile(Path(name), pcm, p.level, MAX_AUDIO_BYTES_UNKNOWN, 6007), 0) << name;
      const std::vector<uint8_t> bytes = ReadFile(Path(name));
      // The size is checked apart from the hash so a change in length is reported as such.
      EXPECT_EQ(bytes.size(), p.size) << name;
      // On a mismatch the new hash is printed in hex.
      EXPECT_EQ(Fnv1a(bytes), p.hash) << name << std::hex << ": 0x" << Fnv1a(bytes);
      // Every pinned file is also queued with its PCM for the batch check at the end.
      batch.Add(Path(name), pcm, name);
    }
  }
  batch.ExpectAllExact();
}

}  // namespace
}  // namespace velmor::mac::test
