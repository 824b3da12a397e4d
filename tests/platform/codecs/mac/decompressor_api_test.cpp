// The C interface the APE reader drives: opening, what GetInfo reports, decoding in pieces,
// exact seeks, damaged data, what a tag holds and the ID3v1 record.
#include <gtest/gtest.h>

#include <fstream>

#include "ApeTestSupport.h"

namespace velmor::mac::test {
namespace {

// The 12001-block input spans three frames: 4096 + 4096 + 3809.
constexpr uint32_t kFrameBlocks = 4096;

class DecompressorApi : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    pcm_ = Pcm{16, 2, {}};
    Append(pcm_, Wave::Sine, 5000, 0.9);
    Append(pcm_, Wave::Noise, 7001, 0.7);
    file_ = Path("in.ape");
    // Fixed-size frames let the seek test aim at known frame edges.
    ASSERT_EQ(EncodeFrames(file_, pcm_, 2000, kFrameBlocks), 0);
    // The PCM is 16-bit stereo, so each block is 4 bytes; ReadRest and Tail both rely on this.
    bytes_ = pcm_.Bytes();
  }
  APE_DECOMPRESS_HANDLE Open(const std::filesystem::path& file, int* error = nullptr) {
    int e = -1;
    APE_DECOMPRESS_HANDLE h = c_APEDecompress_CreateW(file.c_str(), &e);
    if (error) *error = e;
    return h;
  }
  // Blocks from the current position on, asked for `piece` at a time; *rc gets the last result.
  std::vector<uint8_t> ReadRest(APE_DECOMPRESS_HANDLE h, int piece, int* rc = nullptr) {
    // The buffer holds `piece` blocks of 4 bytes each.
    std::vector<uint8_t> out, buffer(size_t(piece) * 4);
    for (;;) {
      int got = -1;
      const int r = c_APEDecompress_GetData(h, reinterpret_cast<char*>(buffer.data()), piece, &got);
      if (rc) *rc = r;
      if (got > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + got * 4);
      // The loop stops on an error or on a call that gives no blocks, which is how the end of the
      // file shows.
      if (r != 0 || got <= 0) return out;
    }
  }
  // Returns the PCM bytes from `block` to the end, which is what reading after a seek to that
  // block must give.
  std::vector<uint8_t> Tail(size_t block) const {
    return std::vector<uint8_t>(bytes_.begin() + std::ptrdiff_t(block * 4), bytes_.end());
  }

  Pcm pcm_;
  std::filesystem::path file_;
  std::vector<uint8_t> bytes_;
};

TEST_F(DecompressorApi, InfoDescribesTheFile) {
  int error = -1;
  APE_DECOMPRESS_HANDLE h = Open(file_, &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, 0);
  const int64_t blocks = int64_t(pcm_.Blocks());
  // The length in ms uses integer division: 12001 * 1000 / 48000 = 250. An unknown field such as
  // 12345 reads as 0.
  const std::pair<int, int64_t> table[] = {{APE_INFO_SAMPLE_RATE, 48000},
                                           {APE_INFO_BITS_PER_SAMPLE, 16},
                                           {APE_INFO_CHANNELS, 2},
                                           {APE_INFO_BLOCK_ALIGN, 4},
                                           {APE_INFO_WAV_TOTAL_BYTES, blocks * 4},
                                           {APE_DECOMPRESS_TOTAL_BLOCKS, blocks},
                                           {APE_DECOMPRESS_LENGTH_MS, blocks * 1000 / 48000},
                                           {APE_DECOMPRESS_CURRENT_BLOCK, 0},
                                           {12345, 0}};
  for (const auto& [field, want] : table) EXPECT_EQ(c_APEDecompress_GetInfo(h, field), want) << field;
  EXPECT_GT(c_APEDecompress_GetInfo(h, APE_DECOMPRESS_AVERAGE_BITRATE), 0);
  EXPECT_EQ(c_APEDecompress_GetInfo(nullptr, APE_INFO_SAMPLE_RATE), 0);
  c_APEDecompress_Destroy(h);
  c_APEDecompress_Destroy(nullptr);
}

// Whatever the piece size, the blocks come out as they went in; the end gives 0 blocks.
TEST_F(DecompressorApi, DecodesInAnyPieces) {
  // The piece sizes are one block, a frame minus some, one frame, one frame plus one, and more
  // than the whole file.
  for (int piece : {1, 1000, int(kFrameBlocks), int(kFrameBlocks) + 1, 100000}) {
    SCOPED_TRACE(piece);
    APE_DECOMPRESS_HANDLE h = Open(file_);
    ASSERT_NE(h, nullptr);
    int rc = -1;
    EXPECT_EQ(ReadRest(h, piece, &rc), bytes_);
    EXPECT_EQ(rc, 0);
    // After reading everything, the position is the total, 12001.
    EXPECT_EQ(c_APEDecompress_GetInfo(h, APE_DECOMPRESS_CURRENT_BLOCK), int64_t(pcm_.Blocks()));
    c_APEDecompress_Destroy(h);
  }
}

// A seek lands on the block asked for, inside a frame or at its edges; past the end it fails.
TEST_F(DecompressorApi, SeeksExactly) {
  APE_DECOMPRESS_HANDLE h = Open(file_);
  ASSERT_NE(h, nullptr);
  const size_t total = pcm_.Blocks();
  // 4095, 4096 and 4097 straddle the first frame edge. Seeking back to 0 follows a seek near the
  // end, and seeking to the total is allowed and then reads nothing.
  for (size_t to : {size_t(7), size_t(kFrameBlocks - 1), size_t(kFrameBlocks), size_t(kFrameBlocks + 1), total - 1,
                    size_t(0), total}) {
    SCOPED_TRACE(to);
    ASSERT_EQ(c_APEDecompress_Seek(h, int64_t(to)), 0);
    EXPECT_EQ(c_APEDecompress_GetInfo(h, APE_DECOMPRESS_CURRENT_BLOCK), int64_t(to));
    EXPECT_EQ(ReadRest(h, 777), Tail(to));
  }
  // Positions above the total or below 0 are out of range and are refused.
  EXPECT_EQ(c_APEDecompress_Seek(h, int64_t(total) + 1), ERROR_BAD_PARAMETER);
  EXPECT_EQ(c_APEDecompress_Seek(h, -1), ERROR_BAD_PARAMETER);
  EXPECT_EQ(c_APEDecompress_Seek(nullptr, 0), ERROR_INVALID_FUNCTION_PARAMETER);
  c_APEDecompress_Destroy(h);
}

TEST_F(DecompressorApi, RefusesWhatItCannotOpenOrUse) {
  int error = 0;
  EXPECT_EQ(Open(Path("missing.ape"), &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_INPUT_FILE);
  { std::ofstream(Path("noise.ape"), std::ios::binary) << std::string(5000, 'x'); }
  EXPECT_EQ(Open(Path("noise.ape"), &error), nullptr);
  EXPECT_NE(error, 0);
  EXPECT_EQ(c_APEDecompress_CreateW(nullptr, &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_FUNCTION_PARAMETER);
  int got = -1;
  char buffer[16];
  EXPECT_EQ(c_APEDecompress_GetData(nullptr, buffer, 4, &got), ERROR_INVALID_FUNCTION_PARAMETER);
  // `got` is set to 0 even when the call is refused.
  EXPECT_EQ(got, 0);
}

// A cut file delivers its whole frames before the cut, then says the data is broken.
TEST_F(DecompressorApi, TruncatedDataEndsWithAnError) {
  std::vector<uint8_t> file = ReadFile(file_);
  // The file keeps three quarters of its bytes, so it ends in the middle of its frames.
  file.resize(file.size() * 3 / 4);
  {
    std::ofstream out(Path("cut.ape"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  APE_DECOMPRESS_HANDLE h = Open(Path("cut.ape"));
  ASSERT_NE(h, nullptr);
  int rc = 0;
  const std::vector<uint8_t> got = ReadRest(h, 1000, &rc);
  EXPECT_NE(rc, 0);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), bytes_.size());
  // Whatever came out must be exactly the start of the PCM.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes_.begin()));
  c_APEDecompress_Destroy(h);
}

TEST_F(DecompressorApi, Id3RecordIsTheLast128Bytes) {
  unsigned char record[128];
  // Before a record is appended, both the plain file and a missing one give -1.
  EXPECT_EQ(GetID3Tag(file_.c_str(), record), -1);
  EXPECT_EQ(GetID3Tag(Path("missing.ape").c_str(), record), -1);
  std::string tag(128, '\0');
  tag.replace(0, 3, "TAG");
  tag.replace(3, 5, "Title");
  tag[126] = 7;
  { std::ofstream(file_, std::ios::binary | std::ios::app) << tag; }
  ASSERT_EQ(GetID3Tag(file_.c_str(), record), 0);
  // The record comes back byte for byte, including the nonzero byte near its end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 128), tag);
  // The audio before it still decodes.
  APE_DECOMPRESS_HANDLE h = Open(file_);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadRest(h, 4000), bytes_);
  c_APEDecompress_Destroy(h);
}

// A picture in the file's APEv2 tag is not audio: the file decodes whole, also after a seek.
TEST_F(DecompressorApi, CoverArtInTheTagIsNotAudio) {
  // The APEv2 item is a 32-bit value length (12, the size of the second part), 32-bit flags, the
  // key ending in NUL, and then the value.
  const std::string item =
      std::string("\x0c\0\0\0\x02\0\0\0Cover Art (Front)\0", 26) + std::string("f.jpg\0\xFF\xD8\xFF\xE0\0\0", 12);
  std::string footer = "APETAGEX";
  // The footer fields are version 2000, size (item plus the 32-byte footer, so 38 + 32 = 70), one
  // item and flags 0, each little-endian, followed by 8 zero bytes.
  for (uint32_t v : {2000u, uint32_t(item.size() + 32), 1u, 0u})
    for (int i = 0; i < 4; ++i) footer += char(v >> (8 * i));
  footer += std::string(8, '\0');
  { std::ofstream(file_, std::ios::binary | std::ios::app) << item << footer; }
  APE_DECOMPRESS_HANDLE h = Open(file_);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadRest(h, 4000), bytes_);
  // Block 6000 lies inside the second frame, which covers 4096 to 8191.
  ASSERT_EQ(c_APEDecompress_Seek(h, 6000), 0);
  EXPECT_EQ(ReadRest(h, 1000), Tail(6000));
  c_APEDecompress_Destroy(h);
}

}  // namespace
}  // namespace velmor::mac::test
