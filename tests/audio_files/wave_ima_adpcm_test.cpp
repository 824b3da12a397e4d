/*
 * Tests the IMA ADPCM block codec. It covers the frames a block holds, decoding of files made by
 * sox and ffmpeg, clamping, encoded output read back by sox and ffmpeg, and the step index that
 * TDVIADPCMEncodeState carries from block to block. DecodeIma and EncodeIma split a stream into
 * fixed-size blocks and call the mono or stereo block function. Results must match sox exactly and
 * come close to ffmpeg by SNR.
 */
#include "audio_files/ACS_Wave.h"
#include "audio_files/WaveHeaders.h"
#include "audio_files/WaveImaAdpcm.h"
#include "audio_files/WaveLittleEndian.h"

#include "wave_fixtures.h"

#include <gtest/gtest.h>

using namespace wave_test;

namespace {

// Every block of `data` decoded, cut to `frames`.
std::vector<std::int16_t> DecodeIma(const Bytes& data, unsigned channels, std::size_t blockLength, std::size_t frames) {
  std::vector<std::int16_t> out;
  // One block's worth of interleaved samples, sized by ImaFramesPerBlock, which both decoders
  // fill.
  std::vector<std::int16_t> block(ImaFramesPerBlock(blockLength, channels) * channels);
  for (std::size_t at = 0; at < data.size(); at += blockLength) {
    Bytes b(blockLength, 0);
    // A short last block is zero-filled up to blockLength, so the decoder always sees a whole
    // block.
    std::copy(data.begin() + at, data.begin() + std::min(at + blockLength, data.size()), b.begin());
    const std::size_t n = channels == 1 ? DecodeDVIADPCMMono(b.data(), blockLength, block.data())
                                        : DecodeDVIADPCMStereo(b.data(), blockLength, block.data());
    out.insert(out.end(), block.begin(), block.begin() + n * channels);
  }
  // Cutting to frames drops the decoded padding of the last block beyond the wanted count.
  out.resize(std::min(out.size(), frames * channels));
  return out;
}

// Encodes the frames into blocks, as the writer does: the last block padded with silence.
Bytes EncodeIma(const std::vector<std::int16_t>& pcm, unsigned channels, std::size_t blockAlign) {
  const std::size_t perBlock = ImaFramesPerBlock(blockAlign, channels);
  // A single state spans all blocks, so each block starts from the step index the previous one
  // ended with.
  TDVIADPCMEncodeState state;
  Bytes out;
  for (std::size_t at = 0; at < pcm.size(); at += perBlock * channels) {
    std::vector<std::int16_t> frames(perBlock * channels, 0);
    std::copy(pcm.begin() + at, pcm.begin() + std::min(at + perBlock * channels, pcm.size()), frames.begin());
    Bytes block(blockAlign);
    if (channels == 1)
      EncodeDVIADPCMMono(frames.data(), blockAlign, state, block.data());
    else
      EncodeDVIADPCMStereo(frames.data(), blockAlign, state, block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(WaveImaAdpcm, FramesPerBlock) {
  // Mono: (1024 - 4) * 2 + 1 = 2041. Stereo 1024: (1024 - 8) / 8 = 127 groups of 8 frames, plus 1,
  // gives 1017.
  EXPECT_EQ(ImaFramesPerBlock(1024, 1), 2041u);
  EXPECT_EQ(ImaFramesPerBlock(2048, 2), 2041u);
  EXPECT_EQ(ImaFramesPerBlock(1024, 2), 1017u);
  EXPECT_EQ(ImaFramesPerBlock(512, 1), 1017u);
  // (1020 - 8) / 8 = 126 whole groups, giving 126 * 8 + 1 = 1009; the last 4 bytes are left
  // unused.
  EXPECT_EQ(ImaFramesPerBlock(1020, 2), 1009u) << "whole 8-byte groups only";
  // A header-only block, 3 channels or 0 channels each give 0 frames.
  EXPECT_EQ(ImaFramesPerBlock(4, 1), 0u);
  EXPECT_EQ(ImaFramesPerBlock(8, 2), 0u);
  EXPECT_EQ(ImaFramesPerBlock(1024, 3), 0u);
  EXPECT_EQ(ImaFramesPerBlock(1024, 0), 0u);
}

TEST(WaveImaAdpcm, DecodesSoxAndFfmpegFilesLikeSox) {
  for (const auto& c : Fixtures("ima-")) {
    SCOPED_TRACE(c.Name);
    const auto file = Made(c);
    ASSERT_FALSE(file.empty());
    const TParsedWave w = ParseWave(ReadFile(file), true);
    ASSERT_TRUE(w.HasFact);
    ASSERT_EQ(GetLE16(&w.Fmt[0]), 0x11);
    // Bytes 12-13 of the fmt body hold the block align.
    const std::size_t blockLength = GetLE16(&w.Fmt[12]);
    const auto ours = DecodeIma(w.Data, c.Channels, blockLength, w.Fact);
    EXPECT_EQ(ours.size(), w.Fact * c.Channels);
    // sox decodes with the reference arithmetic, as we do; ffmpeg rounds each step
    // differently ((2 code + 1) x step / 8), so it only comes close.
    auto sox = SoxS16(file);
    // The sox decode may run past the fact count, so it is cut to our length before the
    // comparison.
    ASSERT_GE(sox.size(), ours.size());
    sox.resize(ours.size());
    EXPECT_EQ(ours, sox);
    EXPECT_GT(SnrDb(ours, FfmpegS16(file)), 40);
    EXPECT_GT(SnrDb(Tone16(22050, c.Channels, 22050), ours), 25);
  }
}

TEST(WaveImaAdpcm, ClampsToPlusMinus32767) {
  // A mono block of the largest steps up, then down.
  Bytes block(8, 0);
  // The header's first sample is 32000, and its step index byte follows.
  PutLE16(&block[0], 32000);
  block[2] = 88;
  // Each nibble 7 is the largest step up and each nibble F the largest step down, giving four of
  // each.
  block[4] = 0x77;
  block[5] = 0x77;
  block[6] = 0xFF;
  block[7] = 0xFF;
  std::int16_t out[9];
  // The 8-byte mono block is a 4-byte header plus 4 data bytes: the header sample and 8 nibbles
  // make 9 frames.
  ASSERT_EQ(DecodeDVIADPCMMono(block.data(), block.size(), out), 9u);
  EXPECT_EQ(out[0], 32000);
  EXPECT_EQ(out[1], 32767);
  // The low clamp is -32767, not -32768.
  EXPECT_EQ(out[8], -32767);
  // A header index beyond the table is limited to its last entry.
  block[2] = 200;
  ASSERT_EQ(DecodeDVIADPCMMono(block.data(), block.size(), out), 9u);
  EXPECT_EQ(out[1], 32767);
}

TEST(WaveImaAdpcm, EncoderOutputDecodesWellHereAndInFfmpegAndSox) {
  struct Case {
    unsigned channels;
    std::size_t blockAlign;
  };
  for (const auto& [channels, blockAlign] :
       {Case{1, 1024}, Case{2, 1024}, Case{1, 512}, Case{2, 2048}, Case{2, 1020}}) {
    SCOPED_TRACE(testing::Message() << channels << " channels, block " << blockAlign);
    const auto pcm = Tone16(22050, channels, 10000);
    const Bytes data = EncodeIma(pcm, channels, blockAlign);
    const std::size_t frames = pcm.size() / channels;
    const auto ours = DecodeIma(data, channels, blockAlign, frames);
    ASSERT_EQ(ours.size(), pcm.size());
    EXPECT_GT(SnrDb(pcm, ours), 30);

    // The header's fact count is the real frame count, not the padded one, and its data size is
    // the encoded length.
    const TDVIADPCMHeader h =
        FillHeaderDVIADPCM(channels, 22050, static_cast<unsigned>(blockAlign), static_cast<std::uint32_t>(frames),
                           static_cast<std::uint32_t>(data.size()));
    const auto path = TempDir() / ("ima-ours-" + std::to_string(channels) + "-" + std::to_string(blockAlign) + ".wav");
    WriteFile(path, Cat({Bytes(h.begin(), h.end()), data}));
    auto sox = SoxS16(path);
    ASSERT_GE(sox.size(), ours.size());
    sox.resize(ours.size());
    EXPECT_EQ(sox, ours);
    if (channels == 2 && blockAlign % 8 != 0) continue;  // ffmpeg misreads the unused tail of such blocks
    const auto ffmpeg = FfmpegS16(path);
    ASSERT_GE(ffmpeg.size(), ours.size());
    EXPECT_GT(SnrDb(pcm, ffmpeg), 30);
  }
}

TEST(WaveImaAdpcm, StepIndexCarriesOverAndPredictorRestartsPerBlock) {
  // Exactly two mono blocks of 2041 frames each.
  const auto pcm = Tone16(22050, 1, 2 * 2041);
  TDVIADPCMEncodeState state;
  Bytes first(1024), second(1024);
  EncodeDVIADPCMMono(pcm.data(), 1024, state, first.data());
  const std::uint8_t carried = state.Index[0];
  EncodeDVIADPCMMono(pcm.data() + 2041, 1024, state, second.data());
  // A fresh state gives the first block a step index of 0.
  EXPECT_EQ(first[2], 0);
  // The second header carries the index the first block ended with.
  EXPECT_EQ(second[2], carried);
  // The predictor restarts from the block's own first sample, pcm[2041].
  EXPECT_EQ(GetLE16s(&second[0]), pcm[2041]);
  EXPECT_EQ(second[3], 0);
}

// A mono block of 40000 bytes decodes to 79993 frames, more than a 16-bit count holds: the
// reader must size its buffers from the block, not from a truncated count.
TEST(WaveImaAdpcm, ReaderDecodesAMonoBlockOfMoreThan65535Frames) {
  const std::size_t blockAlign = 40000;
  Bytes block(blockAlign, 0x17);
  block[0] = block[1] = block[2] = block[3] = 0;  // first sample 0, step index 0
  // Declares 0xFFFF samples per block, fewer than the block really holds.
  const Bytes fmt = FmtBody(0x11, 1, 8000, blockAlign, 4, Cat({LE(2, 2), LE(0xFFFF, 2)}));
  const Bytes file = Chunk(
      "RIFF", Cat({Bytes{'W', 'A', 'V', 'E'}, Chunk("fmt ", fmt), Chunk("fact", LE(79993, 4)), Chunk("data", block)}));
  TAuMemoryStream stream(file);
  TWaveIn in;
  in.SetStream(&stream);
  ASSERT_TRUE(in.Valid());
  const std::size_t frames = ImaFramesPerBlock(blockAlign, 1);
  // (40000 - 4) * 2 + 1 = 79993.
  ASSERT_EQ(frames, 79993u);
  std::vector<std::int16_t> expected(frames);
  ASSERT_EQ(DecodeDVIADPCMMono(block.data(), blockAlign, expected.data()), frames);
  // The reader's output must equal a direct decode of the same block.
  EXPECT_EQ(AsSamples(ReadAllData(in)), expected);
}

}  // namespace
