// Lengths at the frame boundaries, and the one level whose stereo prediction decoders read
// differently.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ApeTestSupport.h"
#include "tests/support/test_memory.h"

namespace velmor::mac::test {
namespace {

class EdgeCases : public ScratchTest {};

TEST_F(EdgeCases, LengthsAroundTheFrameSizeDecodeExactly) {
  constexpr size_t kFrame = APECompressor::kBlocksPerFrame;
  struct Case {
    std::string name;
    size_t blocks;
    int level;
    int channels;
  };
  std::vector<Case> cases = {
      {"exactly one frame", kFrame, 2000, 1},
      {"one frame plus one block", kFrame + 1, 1000, 1},
  };
  for (int level : {1000, 2000, 3000, 4000, 5000})
    for (int channels : {1, 2})
      cases.push_back({"one block at " + std::to_string(level) + ", " + std::to_string(channels) + " channel(s)", 1,
                       level, channels});
  FfmpegBatch batch;
  for (const Case& c : cases) {
    Pcm pcm{16, c.channels, {}};
    Append(pcm, Wave::Noise, c.blocks, 0.7);
    const auto file =
        Path(std::to_string(c.blocks) + "-" + std::to_string(c.level) + "-" + std::to_string(c.channels) + ".ape");
    ASSERT_EQ(EncodeFile(file, pcm, c.level), 0) << c.name;
    batch.Add(file, pcm, c.name);
  }
  batch.ExpectAllExact();
}

// Loud 24-bit stereo drives the prediction sums out of 32 bits. Decoders of one generation
// wrap them at the insane level and others do not; extra high is read alike by all.
TEST_F(EdgeCases, InsaneLevelFallsBackToExtraHighWhereDecodersWouldDisagree) {
  struct Case {
    const char* name;
    double quietBlocks;  // frames of quiet sine before the loud part
    bool loud;
    int expectedLevel;
  };
  const Case cases[] = {
      {"quiet 24-bit stays insane", 2, false, 5000},
      {"loud from the start", 0, true, 4000},
      {"loud after two frames", 2, true, 4000},
  };
  FfmpegBatch batch;
  for (const Case& c : cases) {
    Pcm pcm{24, 2, {}};
    Append(pcm, Wave::Sine, static_cast<size_t>(c.quietBlocks * 1000) + 500, 0.01);
    if (c.loud) Append(pcm, Wave::Noise, 3000, 1.0);
    Append(pcm, Wave::Sweep, 700, c.loud ? 1.0 : 0.01);
    const auto file = Path(std::string(c.name) + ".ape");
    int level = 0;
    ASSERT_EQ(EncodeFrames(file, pcm, 5000, 1000, &level), 0) << c.name;
    EXPECT_EQ(level, c.expectedLevel) << c.name;
    const std::vector<uint8_t> bytes = ReadFile(file);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[52] | bytes[53] << 8, c.expectedLevel) << c.name << ": level in the header";
    batch.Add(file, pcm, c.name);
  }
  batch.ExpectAllExact();
}

}  // namespace
}  // namespace velmor::mac::test

namespace velmor::mac::test {

// 79-byte files whose descriptor claims a seek table of 150 MB (and 16 million frames), a
// 107-byte one whose header claims 1.3 MB, and a 106-byte one claiming 140 bytes of WAV data
// after the frames, which made the demuxer size the last frame's packet at 1.5 GiB: refused
// before anything is reserved for the claims.
TEST(DamagedHeaders, PartsClaimingMoreThanTheFileAreRefusedBeforeAnythingIsReserved) {
  for (const char* name : {"ape-seek-table-claim.ape", "ape-seek-table-claim-b.ape", "ape-header-length-claim.ape",
                           "ape-terminating-data-claim.ape"}) {
    const std::string path = (std::filesystem::path(VELMOR_TEST_SOURCE_DIR) /
                              "tests/audio_files/fuzz/regressions/mac_in_fuzzer" / name)
                                 .string();
    const long growth = velmor_test::PeakGrowthKiB("VmPeak:", [&] {
      int error = 0;
      if (c_APEDecompress_CreateW(path.c_str(), &error) != nullptr || error != ERROR_INVALID_INPUT_FILE) _exit(3);
    });
    EXPECT_GE(growth, 0) << name << ": the file was not refused";
    EXPECT_LT(growth, 64 * 1024) << name;
  }
}

}  // namespace velmor::mac::test

namespace velmor::mac::test {

// 104-byte files whose last frame claims 117 million blocks in a file of one frame of 294912:
// refused at open, instead of a decode that makes up every one of them.
TEST(DamagedHeaders, ALastFrameLongerThanAFrameIsRefused) {
  for (const char* name : {"ape-final-frame-claim.ape", "ape-final-frame-claim-b.ape"}) {
    const std::string path = (std::filesystem::path(VELMOR_TEST_SOURCE_DIR) /
                              "tests/audio_files/fuzz/regressions/mac_in_fuzzer" / name)
                                 .string();
    int error = 0;
    void* handle = c_APEDecompress_CreateW(path.c_str(), &error);
    EXPECT_EQ(handle, nullptr) << name;
    EXPECT_EQ(error, ERROR_INVALID_INPUT_FILE) << name;
    if (handle) c_APEDecompress_Destroy(handle);
  }
}

}  // namespace velmor::mac::test
