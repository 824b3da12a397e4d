// The C interface the APE writer drives: results, refusals and what ends up in the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ApeTestSupport.h"
#include "tests/support/test_tmpfs.h"

namespace velmor::mac::test {
namespace {

// Reads a little-endian 32-bit value: the bytes 04 00 00 00 give 4. The top byte is widened to
// uint32_t before its shift by 24, so the result is not formed as a negative int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// Each test gets a fresh handle from SetUp, and TearDown destroys it; format_ starts as 44100 Hz,
// 16-bit stereo.
class CompressorApi : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // The error starts at -1, so the check that it is 0 proves Create wrote it.
    int error = -1;
    h_ = c_APECompress_Create(&error);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(error, 0);
    FillWaveFormatEx(&format_, 44100, 16, 2);
  }
  void TearDown() override {
    c_APECompress_Destroy(h_);
    ScratchTest::TearDown();
  }
  // An empty header is passed as a null pointer with length 0, not as a pointer to nothing.
  int Start(int maxAudioBytes = MAX_AUDIO_BYTES_UNKNOWN, int level = 2000, const std::vector<uint8_t>& header = {}) {
    return c_APECompress_Start(h_, Path("out.ape").c_str(), &format_, maxAudioBytes, level,
                               header.empty() ? nullptr : header.data(), static_cast<int>(header.size()));
  }
  // Copies into the buffer the compressor lends and commits the bytes. If no buffer is lent or it
  // is too small, nothing is copied and -1 is returned, so a test never commits part of its bytes.
  int Add(const std::vector<uint8_t>& bytes) {
    int available = 0;
    unsigned char* p = c_APECompress_LockBuffer(h_, &available);
    if (!p || static_cast<size_t>(available) < bytes.size()) return -1;
    std::memcpy(p, bytes.data(), bytes.size());
    return c_APECompress_UnlockBuffer(h_, static_cast<int>(bytes.size()), 1);
  }

  APE_COMPRESS_HANDLE h_ = nullptr;
  MAC_WAVEFORMATEX format_{};
};

TEST(FillWaveFormatEx, DescribesPcm) {
  static_assert(sizeof(MAC_WAVEFORMATEX) == 18);
  MAC_WAVEFORMATEX f;
  ASSERT_EQ(FillWaveFormatEx(&f, 48000, 24, 2), 0);
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 48000u);
  EXPECT_EQ(f.wBitsPerSample, 24);
  // Block align is 24 / 8 * 2 = 6 bytes, and the byte rate is 48000 * 6 = 288000.
  EXPECT_EQ(f.nBlockAlign, 6);
  EXPECT_EQ(f.nAvgBytesPerSec, 288000u);
  EXPECT_EQ(f.cbSize, 0);
  EXPECT_EQ(FillWaveFormatEx(nullptr, 48000, 24, 2), ERROR_INVALID_FUNCTION_PARAMETER);
}

// Start already creates the file; a Finish with no audio must remove it again.
TEST_F(CompressorApi, EmptyInputIsRefusedAndLeavesNoFile) {
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(std::filesystem::exists(Path("out.ape")));
  EXPECT_EQ(c_APECompress_Finish(h_, nullptr, 0), ERROR_INPUT_FILE_TOO_SMALL);
  EXPECT_FALSE(std::filesystem::exists(Path("out.ape")));
}

TEST_F(CompressorApi, LessThanOneBlockCountsAsEmpty) {
  ASSERT_EQ(Start(), 0);
  // Three bytes are less than one 4-byte block of 16-bit stereo, so Finish treats them like no
  // input.
  ASSERT_EQ(Add({1, 2, 3}), 0);
  EXPECT_EQ(c_APECompress_Finish(h_, nullptr, 0), ERROR_INPUT_FILE_TOO_SMALL);
  EXPECT_FALSE(std::filesystem::exists(Path("out.ape")));
}

TEST_F(CompressorApi, StartRefusesWhatCannotBeStored) {
  struct Case {
    const char* name;
    int bits, channels;
    uint32_t rate;
    int tag, level, maxBytes;
    int expected;
  };
  // Each case changes one thing from a valid format; level 3500 lies between the accepted steps,
  // and a maxBytes of 0 declares an empty input.
  const Case cases[] = {
      {"12-bit", 12, 2, 44100, 1, 2000, -1, ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH},
      {"32-bit", 32, 2, 44100, 1, 2000, -1, ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH},
      {"3 channels", 16, 3, 44100, 1, 2000, -1, ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT},
      {"rate 0", 16, 2, 0, 1, 2000, -1, ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE},
      {"rate 2^31, negative to decoders", 16, 2, 1u << 31, 1, 2000, -1, ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE},
      {"not PCM", 16, 2, 44100, 3, 2000, -1, ERROR_UNSUPPORTED_FILE_TYPE},
      {"level 3500", 16, 2, 44100, 1, 3500, -1, ERROR_BAD_PARAMETER},
      {"level 0", 16, 2, 44100, 1, 0, -1, ERROR_BAD_PARAMETER},
      {"level 6000", 16, 2, 44100, 1, 6000, -1, ERROR_BAD_PARAMETER},
      {"declared empty", 16, 2, 44100, 1, 2000, 0, ERROR_INPUT_FILE_TOO_SMALL},
  };
  for (const Case& c : cases) {
    MAC_WAVEFORMATEX f;
    // The format is rebuilt for each case because the previous case overwrote the rate and tag.
    FillWaveFormatEx(&f, 44100, c.bits, c.channels);
    f.nSamplesPerSec = c.rate;
    f.wFormatTag = static_cast<uint16_t>(c.tag);
    EXPECT_EQ(c_APECompress_Start(h_, Path("x.ape").c_str(), &f, c.maxBytes, c.level, nullptr, 0), c.expected)
        << c.name;
  }
  // No refused Start may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("x.ape")));
  EXPECT_EQ(c_APECompress_GetSystemError(h_), 0) << "no refusal above is the system's";
  // Only a folder that does not exist makes the system refuse, so the handle keeps ENOENT for the
  // caller, while a null handle reports 0.
  EXPECT_EQ(c_APECompress_Start(h_, Path("no/such/folder.ape").c_str(), &format_, -1, 2000, nullptr, 0),
            ERROR_INVALID_OUTPUT_FILE);
  EXPECT_EQ(c_APECompress_GetSystemError(h_), ENOENT);
  EXPECT_EQ(c_APECompress_GetSystemError(nullptr), 0);
}

// A write a full folder refuses ends the file with the system's reason kept for the caller.
TEST_F(CompressorApi, AWriteTheDiskRefusesKeepsTheSystemsReason) {
  // A 64k tmpfs is used; where it cannot be mounted the test is skipped. Fill leaves no room, so
  // the first real write fails.
  velmor_test::TTmpfs folder(Path("small"), "64k");
  if (!folder.Mounted) GTEST_SKIP() << folder.Why;
  ASSERT_TRUE(folder.Fill());
  const std::string path = (folder.Folder / "x.ape").string();
  ASSERT_EQ(c_APECompress_Start(h_, path.c_str(), &format_, -1, 2000, nullptr, 0), 0);
  EXPECT_EQ(c_APECompress_GetSystemError(h_), 0);
  int available = 0;
  unsigned char* p = c_APECompress_LockBuffer(h_, &available);
  ASSERT_NE(p, nullptr);
  // Varied bytes are used so that the compressed data does not shrink to almost nothing.
  for (int i = 0; i < available; ++i) p[i] = static_cast<unsigned char>(static_cast<unsigned>(i) * 7919u >> 3);
  int rc = c_APECompress_UnlockBuffer(h_, available, 1);
  // The refused write may surface at Unlock or only at Finish, depending on when the compressor
  // flushes, and both paths must give ERROR_IO_WRITE.
  if (rc == 0) rc = c_APECompress_Finish(h_, nullptr, 0);
  EXPECT_EQ(rc, ERROR_IO_WRITE);
  EXPECT_EQ(c_APECompress_GetSystemError(h_), ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The next file starts afresh.
  ASSERT_EQ(c_APECompress_Start(h_, Path("next.ape").c_str(), &format_, -1, 2000, nullptr, 0), 0);
  EXPECT_EQ(c_APECompress_GetSystemError(h_), 0);
}

TEST_F(CompressorApi, CallsOutOfOrderOrWithoutHandleAreRefused) {
  // `available` starts at 7, so the check shows that a refused LockBuffer sets it to 0.
  int available = 7;
  EXPECT_EQ(c_APECompress_LockBuffer(h_, &available), nullptr);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(c_APECompress_UnlockBuffer(h_, 0, 1), ERROR_INVALID_FUNCTION_PARAMETER);
  EXPECT_EQ(c_APECompress_Finish(h_, nullptr, 0), ERROR_INVALID_FUNCTION_PARAMETER);
  EXPECT_EQ(c_APECompress_LockBuffer(nullptr, &available), nullptr);
  EXPECT_EQ(c_APECompress_UnlockBuffer(nullptr, 4, 1), ERROR_INVALID_FUNCTION_PARAMETER);
  EXPECT_EQ(c_APECompress_Start(nullptr, "x", &format_, -1, 2000, nullptr, 0), ERROR_INVALID_FUNCTION_PARAMETER);
  c_APECompress_Destroy(nullptr);

  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Start(), ERROR_INVALID_FUNCTION_PARAMETER);  // already started
  unsigned char* p = c_APECompress_LockBuffer(h_, &available);
  ASSERT_NE(p, nullptr);
  // Committing one byte more than was lent is refused.
  EXPECT_EQ(c_APECompress_UnlockBuffer(h_, available + 1, 1), ERROR_INVALID_FUNCTION_PARAMETER);
}

TEST_F(CompressorApi, MoreThanTheDeclaredTotalIsRefused) {
  Pcm pcm{16, 2, {}};
  Append(pcm, Wave::Sine, 100);
  const std::vector<uint8_t> bytes = pcm.Bytes();
  // The declared total is exactly 100 blocks of 4 bytes, which is 400 bytes.
  ASSERT_EQ(Start(static_cast<int>(bytes.size())), 0);
  ASSERT_EQ(Add(bytes), 0);
  // Four bytes past the declared total are refused, but the 400 bytes already given still finish
  // into a complete, decodable file.
  EXPECT_EQ(Add({0, 0, 0, 0}), ERROR_APE_COMPRESS_TOO_MUCH_DATA);
  ASSERT_EQ(c_APECompress_Finish(h_, nullptr, 0), 0);
  ExpectFfmpegDecodes(Path("out.ape"), pcm.bits, pcm.Bytes(), "declared total");
}

TEST_F(CompressorApi, StoresTheGivenWavHeaderAndTail) {
  Pcm pcm{16, 2, {}};
  Append(pcm, Wave::Noise, 300, 0.2);
  // The 44-byte header is filled with 0x5A so it cannot be mistaken for generated data; the 8-byte
  // tail starts with LIST.
  const std::vector<uint8_t> header(44, 0x5A), tail = {'L', 'I', 'S', 'T', 0, 0, 0, 0};
  ASSERT_EQ(Start(MAX_AUDIO_BYTES_UNKNOWN, 3000, header), 0);
  ASSERT_EQ(Add(pcm.Bytes()), 0);
  ASSERT_EQ(c_APECompress_Finish(h_, tail.data(), static_cast<int>(tail.size())), 0);
  const std::vector<uint8_t> file = ReadFile(Path("out.ape"));
  ASSERT_GT(file.size(), 84u + 44u + tail.size());
  EXPECT_EQ(Get32(file, 20), 44u);  // stored header length
  EXPECT_EQ(Get32(file, 32), tail.size());
  EXPECT_EQ(file[54] | file[55] << 8, 0);  // no "create a header" flag
  // The header is stored verbatim from offset 80, and the tail forms the file's last bytes.
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin() + 80));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.end() - tail.size()));
  ExpectFfmpegDecodes(Path("out.ape"), pcm.bits, pcm.Bytes(), "header and tail");
}

// The seek table is sized for the total when it is known, and made to fit afterwards when not:
// both give the same file.
TEST_F(CompressorApi, KnownAndUnknownTotalsGiveTheSameFile) {
  Pcm pcm{16, 2, {}};
  Append(pcm, Wave::Sine, 2000);
  const int bytes = static_cast<int>(pcm.Bytes().size());
  // 2000 stereo 16-bit blocks make 8000 bytes, which fit in one frame.
  ASSERT_EQ(EncodeFile(Path("known.ape"), pcm, 2000, bytes), 0);
  ASSERT_EQ(EncodeFile(Path("unknown.ape"), pcm, 2000), 0);
  // 40 << 20 declares 41943040 bytes, far above the 8000 given, so the seek table sized for that
  // total must be cut back to give the same file.
  ASSERT_EQ(EncodeFile(Path("larger.ape"), pcm, 2000, 40 << 20), 0);
  const std::vector<uint8_t> known = ReadFile(Path("known.ape"));
  EXPECT_EQ(Get32(known, 16), 4u);  // one frame, one seek entry
  EXPECT_EQ(known, ReadFile(Path("unknown.ape")));
  EXPECT_EQ(known, ReadFile(Path("larger.ape")));
}

// Far more frames than the first seek table has room for: the frames move up as it grows.
TEST_F(CompressorApi, SeekTableGrowsWithTheFrames) {
  Pcm pcm{8, 1, {}};
  Append(pcm, Wave::Sine, 2600, 0.5);
  // 8-bit mono has one byte per block, and one block per frame gives 2600 frames.
  ASSERT_EQ(EncodeFrames(Path("many.ape"), pcm, 1000, 1), 0);
  const std::vector<uint8_t> file = ReadFile(Path("many.ape"));
  // There is one 4-byte seek entry for each frame: 4 * 2600 = 10400.
  EXPECT_EQ(Get32(file, 16), 4u * 2600);
  // 52 + 24 + 10400 = 10476, so the first frame sits after the whole grown table.
  EXPECT_EQ(Get32(file, 76), 52u + 24 + 4 * 2600);  // seek entry 0: the first frame
  ExpectFfmpegDecodes(Path("many.ape"), pcm.bits, pcm.Bytes(), "2600 frames");
}

TEST_F(CompressorApi, BytesShortOfAWholeBlockAtTheEndAreDropped) {
  Pcm pcm{16, 2, {}};
  Append(pcm, Wave::Sine, 50);
  std::vector<uint8_t> bytes = pcm.Bytes();
  const std::vector<uint8_t> whole = bytes;
  // Three bytes are less than one 4-byte block, so they must not reach the file.
  bytes.insert(bytes.end(), {9, 9, 9});
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Add(bytes), 0);
  ASSERT_EQ(c_APECompress_Finish(h_, nullptr, 0), 0);
  ExpectFfmpegDecodes(Path("out.ape"), 16, whole, "trailing partial block");
}

// A compressor started again after finishing writes the second file from its own PCM only,
// also when the second file has to fall back from the insane level.
TEST_F(CompressorApi, CanBeStartedAgainAfterFinishing) {
  // Both files are 48 kHz, 24-bit stereo, written at level 5000 through the same handle.
  FillWaveFormatEx(&format_, 48000, 24, 2);
  Pcm quiet{24, 2, {}}, loud{24, 2, {}};
  Append(quiet, Wave::Sine, 800, 0.01);
  Append(loud, Wave::Noise, 1500, 1.0);
  FfmpegBatch batch;
  for (const Pcm* pcm : {&quiet, &loud}) {
    const auto file = Path(pcm == &quiet ? "quiet.ape" : "loud.ape");
    ASSERT_EQ(c_APECompress_Start(h_, file.c_str(), &format_, -1, 5000, nullptr, 0), 0);
    ASSERT_EQ(Add(pcm->Bytes()), 0);
    ASSERT_EQ(c_APECompress_Finish(h_, nullptr, 0), 0);
    // Both files are decoded in one FFmpeg run, each labelled by its file name.
    batch.Add(file, *pcm, file.filename().string());
  }
  batch.ExpectAllExact();
}

}  // namespace
}  // namespace velmor::mac::test
