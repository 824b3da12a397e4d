/*
 * Checks the MS ADPCM block decoder and its layout check, first against files made by sox and
 * ffmpeg and then against blocks built by hand. InfoOf and StandardInfo build the TMS_ADPCM_INFO
 * that each test passes to MSADPCMLayoutValid, DecodeMSADPCMMono or DecodeMSADPCMStereo. The
 * decoders return the number of frames they wrote, and the tests read a return of 0 as a refused
 * block. Hand-built mono blocks follow the header order of predictor byte, 16-bit delta, then two
 * 16-bit samples.
 */
#include "audio_files/WaveLittleEndian.h"
#include "audio_files/WaveMsAdpcm.h"

#include "wave_fixtures.h"

#include <gtest/gtest.h>

using namespace wave_test;

namespace {

// Reads the fields of a WAVE fmt chunk body: block align at offset 12, samples per block at 18,
// the pair count at 20, and signed coefficient pairs from 22 on at four bytes a pair. At most 32
// pairs are copied, while NumCoeff keeps the value as read.
TMS_ADPCM_INFO InfoOf(const Bytes& fmt) {
  TMS_ADPCM_INFO info;
  info.BlockLength = GetLE16(&fmt[12]);
  info.SamplesPerBlock = GetLE16(&fmt[18]);
  info.NumCoeff = GetLE16(&fmt[20]);
  for (unsigned i = 0; i < info.NumCoeff && i < 32; ++i) {
    info.CoefSets[i][0] = GetLE16s(&fmt[22 + 4 * i]);
    info.CoefSets[i][1] = GetLE16s(&fmt[24 + 4 * i]);
  }
  return info;
}

TMS_ADPCM_INFO StandardInfo(std::uint16_t blockLength, std::uint16_t samplesPerBlock) {
  TMS_ADPCM_INFO info;
  info.BlockLength = blockLength;
  info.SamplesPerBlock = samplesPerBlock;
  info.NumCoeff = 7;
  // These are the seven predictor pairs of a standard MS ADPCM file; the copy fills CoefSets row
  // by row, 7 x 2 = 14 values.
  const std::int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  std::copy(&coefs[0][0], &coefs[0][0] + 14, &info.CoefSets[0][0]);
  return info;
}

TEST(WaveMsAdpcm, DecodesSoxAndFfmpegFilesLikeFfmpeg) {
  for (const auto& c : Fixtures("ms-")) {
    SCOPED_TRACE(c.Name);
    const auto file = Made(c);
    ASSERT_FALSE(file.empty());
    const TParsedWave w = ParseWave(ReadFile(file), true);
    ASSERT_TRUE(w.HasFact);
    ASSERT_EQ(GetLE16(&w.Fmt[0]), 2);
    const TMS_ADPCM_INFO info = InfoOf(w.Fmt);
    ASSERT_TRUE(MSADPCMLayoutValid(info, c.Channels));
    std::vector<std::int16_t> ours, block(MSADPCMFramesPerBlock(info, c.Channels) * c.Channels);
    // Only whole blocks are decoded, so a trailing partial block is skipped.
    for (std::size_t at = 0; at + info.BlockLength <= w.Data.size(); at += info.BlockLength) {
      const std::size_t n = c.Channels == 1 ? DecodeMSADPCMMono(&w.Data[at], info, block.data())
                                            : DecodeMSADPCMStereo(&w.Data[at], info, block.data());
      ASSERT_GT(n, 0u);
      ours.insert(ours.end(), block.begin(), block.begin() + n * c.Channels);
    }
    // The last block can decode frames past the end of the sound; the fact chunk's frame count
    // trims them off.
    ours.resize(std::min<std::size_t>(ours.size(), w.Fact * c.Channels));
    auto theirs = FfmpegS16(file);
    ASSERT_GE(theirs.size(), ours.size());
    theirs.resize(ours.size());
    EXPECT_EQ(ours, theirs);
    // Besides matching ffmpeg sample for sample, the decoded sound must stay close to the
    // 22050-frame tone the fixtures were made from.
    EXPECT_GT(SnrDb(Tone16(22050, c.Channels, 22050), ours), 25);
  }
}

TEST(WaveMsAdpcm, LayoutsThatWouldReadPastABlockAreRefused) {
  struct Case {
    const char* what;
    TMS_ADPCM_INFO info;
    unsigned channels;
    bool valid;
  };
  TMS_ADPCM_INFO many = StandardInfo(256, 500);
  many.NumCoeff = 33;
  TMS_ADPCM_INFO none = StandardInfo(256, 500);
  none.NumCoeff = 0;
  // Worked sizes: a mono block's 7-byte header holds two samples and each further sample takes a
  // 4-bit code, so 500 samples need 7 + 498 / 2 = 256 bytes, while 502 need 257. In stereo the
  // header takes 14 bytes, and 501 frames need 14 + 2 x 499 / 2 = 513 bytes, one more than 512.
  const Case cases[] = {
      {"mono 256", StandardInfo(256, 500), 1, true},
      {"stereo 512", StandardInfo(512, 500), 2, true},
      {"mono, codes overrun the block", StandardInfo(256, 502), 1, false},
      {"stereo, codes overrun the block", StandardInfo(512, 501), 2, false},
      {"block no larger than its mono header", StandardInfo(7, 2), 1, false},
      {"block no larger than its stereo header", StandardInfo(14, 2), 2, false},
      {"no samples per block", StandardInfo(256, 0), 1, false},
      {"one sample per block", StandardInfo(256, 1), 1, false},
      {"three channels", StandardInfo(1024, 500), 3, false},
      {"33 coefficient pairs", many, 1, false},
      {"no coefficient pairs", none, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MSADPCMLayoutValid(c.info, c.channels), c.valid) << c.what;
}

TEST(WaveMsAdpcm, APredictorBeyondTheCoefficientsIsABadBlock) {
  TMS_ADPCM_INFO info = StandardInfo(16, 20);
  info.NumCoeff = 3;
  Bytes block(16, 0);
  std::int16_t out[40];
  // Predictor 2 is the last of the three allowed pairs; the delta is 16 and every other byte is
  // zero.
  block[0] = 2;
  PutLE16(&block[1], 16);
  EXPECT_EQ(DecodeMSADPCMMono(block.data(), info, out), 20u);
  // Index 3 equals NumCoeff, one past the last pair.
  block[0] = 3;
  EXPECT_EQ(DecodeMSADPCMMono(block.data(), info, out), 0u);
  block[0] = 255;
  EXPECT_EQ(DecodeMSADPCMMono(block.data(), info, out), 0u);
  info.BlockLength = 32;
  info.SamplesPerBlock = 18;
  Bytes stereo(32, 0);
  // The block holds 14 + 2 x 16 / 2 = 30 bytes, within 32. Only the second predictor byte is out
  // of range, and that alone refuses the block.
  stereo[1] = 3;
  EXPECT_EQ(DecodeMSADPCMStereo(stereo.data(), info, out), 0u);
}

TEST(WaveMsAdpcm, OutputStartsWithTheHeaderSamplesAndClamps) {
  TMS_ADPCM_INFO info = StandardInfo(16, 20);
  Bytes block(16, 0x77);  // the largest positive code everywhere
  block[0] = 1;           // 2 x sample1 - sample2
  PutLE16(&block[1], 30000);
  PutLE16(&block[3], 32000);
  PutLE16(&block[5], -5);
  std::int16_t out[20];
  ASSERT_EQ(DecodeMSADPCMMono(block.data(), info, out), 20u);
  // The second header sample is output first, followed by the first.
  EXPECT_EQ(out[0], -5);
  EXPECT_EQ(out[1], 32000);
  // Predictor 1 gives 2 x 32000 - (-5) = 64005 before any code is added, so every later sample
  // clamps to 32767.
  for (int i = 2; i < 20; ++i) EXPECT_EQ(out[i], 32767) << i;
  std::fill(block.begin() + 7, block.end(), 0x88);  // the largest negative code
  // Now the prediction is 2 x (-32000) - 5 = -64005, so each sample clamps to -32768.
  PutLE16(&block[3], -32000);
  PutLE16(&block[5], 5);
  ASSERT_EQ(DecodeMSADPCMMono(block.data(), info, out), 20u);
  for (int i = 2; i < 20; ++i) EXPECT_EQ(out[i], -32768) << i;
}

TEST(WaveMsAdpcm, AGrowingDeltaStaysDefined) {
  // Codes of 7 make delta grow by 768/256 each step: a long block must not overflow.
  TMS_ADPCM_INFO info = StandardInfo(4096, 8178);
  // 8178 samples need 7 + 8176 / 2 = 4095 bytes, within the 4096-byte block.
  Bytes block(4096, 0x77);
  // Predictor 0, the pair {256, 0}, repeats the previous sample, and the delta starts at its
  // 16-bit maximum.
  block[0] = 0;
  PutLE16(&block[1], 32767);
  std::vector<std::int16_t> out(8178);
  EXPECT_EQ(DecodeMSADPCMMono(block.data(), info, out.data()), 8178u);
  EXPECT_EQ(out.back(), 32767);
}

}  // namespace
