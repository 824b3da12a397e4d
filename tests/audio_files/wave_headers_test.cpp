/*
 * Checks byte by byte the fixed-size headers built for plain PCM, extensible PCM and IMA ADPCM
 * files, and the masks WaveChannelMask returns. It then writes two of the headers with 600 data
 * bytes and has sox read back their sample counts, bits and rate.
 */
#include "audio_files/WaveHeaders.h"
#include "audio_files/WaveLittleEndian.h"

#include "wave_fixtures.h"

#include <gtest/gtest.h>

using namespace wave_test;

namespace {

std::string Id(const std::uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

TEST(WaveHeaders, PcmHeader) {
  const TWaveHeader h = FillHeaderPCM(2, 44100, 16, 1000);
  EXPECT_EQ(Id(&h[0]), "RIFF");
  // 1036 = 36 + 1000 data bytes; the header is 44 bytes and the RIFF size leaves out its first 8.
  EXPECT_EQ(GetLE32(&h[4]), 1036u);
  EXPECT_EQ(Id(&h[8]), "WAVE");
  EXPECT_EQ(Id(&h[12]), "fmt ");
  EXPECT_EQ(GetLE32(&h[16]), 16u);
  EXPECT_EQ(GetLE16(&h[20]), 1);
  EXPECT_EQ(GetLE16(&h[22]), 2);
  EXPECT_EQ(GetLE32(&h[24]), 44100u);
  // 176400 = 44100 * 2 channels * 2 bytes per sample.
  EXPECT_EQ(GetLE32(&h[28]), 176400u);
  EXPECT_EQ(GetLE16(&h[32]), 4);
  EXPECT_EQ(GetLE16(&h[34]), 16);
  EXPECT_EQ(Id(&h[36]), "data");
  EXPECT_EQ(GetLE32(&h[40]), 1000u);
  // With 1001 data bytes: 36 + 1001 + 1 pad byte = 1038.
  EXPECT_EQ(GetLE32(&FillHeaderPCM(1, 8000, 8, 1001)[4]), 1038u) << "the RIFF size counts the pad byte";
}

TEST(WaveHeaders, ExtensibleHeader) {
  const TWaveHeaderExt h = FillHeaderExtPCM(2, 48000, 24, 600);
  // 660 = 600 + 60, for a 68-byte header less its first 8.
  EXPECT_EQ(GetLE32(&h[4]), 660u);
  EXPECT_EQ(GetLE32(&h[16]), 40u);
  EXPECT_EQ(GetLE16(&h[20]), 0xFFFE);
  EXPECT_EQ(GetLE16(&h[22]), 2);
  EXPECT_EQ(GetLE32(&h[24]), 48000u);
  // 288000 = 48000 * 6, where the block align is 2 * 24 / 8 = 6.
  EXPECT_EQ(GetLE32(&h[28]), 288000u);
  EXPECT_EQ(GetLE16(&h[32]), 6);
  EXPECT_EQ(GetLE16(&h[34]), 24);
  EXPECT_EQ(GetLE16(&h[36]), 22);
  EXPECT_EQ(GetLE16(&h[38]), 24);
  EXPECT_EQ(GetLE32(&h[40]), 3u);
  const std::uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  EXPECT_TRUE(std::equal(pcm, pcm + 16, &h[44]));
  EXPECT_EQ(Id(&h[60]), "data");
  EXPECT_EQ(GetLE32(&h[64]), 600u);
  for (const auto& [channels, mask] :
       {std::pair{1u, 0x1u}, {2u, 0x3u}, {6u, 0x3Fu}, {8u, 0xFFu}, {3u, 0x7u}, {4u, 0xFu}})
    EXPECT_EQ(WaveChannelMask(channels), mask) << channels;
}

TEST(WaveHeaders, ImaAdpcmHeader) {
  const TDVIADPCMHeader mono = FillHeaderDVIADPCM(1, 22050, 1024, 5000, 3072);
  // 52 is the 60-byte header (fmt, fact and data) less its first 8 bytes.
  EXPECT_EQ(GetLE32(&mono[4]), 3072u + 52);
  EXPECT_EQ(GetLE32(&mono[16]), 20u);
  EXPECT_EQ(GetLE16(&mono[20]), 0x11);
  // 22050 / 2041 is 10 in integer division, so the byte rate is 10 * 1024 = 10240.
  EXPECT_EQ(GetLE32(&mono[28]), 22050u / 2041 * 1024);
  EXPECT_EQ(GetLE16(&mono[32]), 1024);
  EXPECT_EQ(GetLE16(&mono[34]), 4);
  EXPECT_EQ(GetLE16(&mono[36]), 2);
  EXPECT_EQ(GetLE16(&mono[38]), 2041);
  EXPECT_EQ(Id(&mono[40]), "fact");
  EXPECT_EQ(GetLE32(&mono[44]), 4u);
  EXPECT_EQ(GetLE32(&mono[48]), 5000u);
  EXPECT_EQ(Id(&mono[52]), "data");
  EXPECT_EQ(GetLE32(&mono[56]), 3072u);
  // A 1024-byte stereo block holds 1017 frames, against 2041 for mono.
  EXPECT_EQ(GetLE16(&FillHeaderDVIADPCM(2, 44100, 1024, 0, 0)[38]), 1017);
}

TEST(WaveHeaders, SoxReadsTheHeaders) {
  const Bytes data(6 * 100, 0);
  const auto pcm = TempDir() / "hdr-pcm.wav", ext = TempDir() / "hdr-ext.wav";
  const TWaveHeader p = FillHeaderPCM(2, 44100, 16, static_cast<std::uint32_t>(data.size()));
  const TWaveHeaderExt e = FillHeaderExtPCM(2, 48000, 24, static_cast<std::uint32_t>(data.size()));
  WriteFile(pcm, Cat({Bytes(p.begin(), p.end()), data}));
  WriteFile(ext, Cat({Bytes(e.begin(), e.end()), data}));
  // 600 bytes in 4-byte frames give 150 samples; in the 6-byte frames of 2 * 24 bits they give
  // 100.
  EXPECT_EQ(SoxInfo(pcm, "-s"), "150\n");
  EXPECT_EQ(SoxInfo(ext, "-s"), "100\n");
  EXPECT_EQ(SoxInfo(ext, "-b"), "24\n");
  EXPECT_EQ(SoxInfo(ext, "-r"), "48000\n");
}

}  // namespace
