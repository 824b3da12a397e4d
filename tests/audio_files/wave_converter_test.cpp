/*
 * Tests the converter that turns a wave's non-PCM data chunk into 16-bit PCM. The calls run in
 * order: LoadStream, then Suggest, then Convert, then Content or SaveWav. The mp3 fixtures made by
 * ffmpeg are checked against ffmpeg's own decode for length, trailing silence and tone quality.
 * Unsupported formats and unreadable data must fail at the step each test names.
 */
#include "audio_files/WaveConverter.h"
#include "audio_files/WaveLittleEndian.h"

#include "wave_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace wave_test;

namespace {

// Pairs a converter with the result of LoadStream; Loaded stays false when Load returns early.
struct TLoaded {
  TWaveConverter Converter;
  bool Loaded = false;
};

// Scans for fmt and data, asking for a fact chunk as well, and passes the data to LoadStream. A
// failed ASSERT here only leaves Load, so callers must check Loaded afterwards.
void Load(TLoaded& l, const Bytes& file) {
  std::size_t at = 0;
  const TRiffRead read = MemoryReader(file, at);
  const TRiffWaveScan scan = ScanRiffWave(read, 65535, [](const Bytes&) { return TRiffFmtAction::NeedFact; });
  ASSERT_TRUE(scan.Found);
  l.Loaded = l.Converter.LoadStream(scan.Fmt, read, scan.DataSize);
}

TEST(WaveConverter, Mp3DataBecomesPcmOfItsDecodedLengthWithNoZeroTail) {
  for (const auto& fixture : Fixtures("mp3-")) {
    SCOPED_TRACE(fixture.Name);
    const unsigned channels = fixture.Channels;
    const auto file = Made(fixture);
    ASSERT_FALSE(file.empty());
    TLoaded l;
    Load(l, ReadFile(file));
    ASSERT_TRUE(l.Loaded);
    ASSERT_EQ(l.Converter.Suggest(), MMSYSERR_NOERROR);
    const WAVEFORMATEX suggested = l.Converter.NewFormat.Format;  // packed: compare copies of fields
    EXPECT_EQ(unsigned{suggested.wFormatTag}, 1u);
    EXPECT_EQ(unsigned{suggested.nChannels}, channels);
    EXPECT_EQ(std::uint32_t{suggested.nSamplesPerSec}, 22050u);
    EXPECT_EQ(unsigned{suggested.wBitsPerSample}, 16u);
    ASSERT_EQ(l.Converter.Convert(), MMSYSERR_NOERROR);
    EXPECT_EQ(unsigned{l.Converter.CurrentFormat.Format.wFormatTag}, 1u);

    const auto pcm = AsSamples(l.Converter.Content());
    const auto reference = FfmpegS16(file);
    // Samples are divided by the channel count so that frames are compared. The two decodes may
    // differ by up to 1152 frames, and at least one second (22050 frames) must come out.
    const long frames = static_cast<long>(pcm.size() / channels);
    const long referenceFrames = static_cast<long>(reference.size() / channels);
    EXPECT_LE(std::labs(frames - referenceFrames), 1152) << frames << " vs " << referenceFrames;
    EXPECT_GE(frames, 22050);
    // Counts the trailing zero samples; fewer than 64 frames of them shows no padding was added
    // after the decoded audio.
    std::size_t zeros = 0;
    while (zeros < pcm.size() && pcm[pcm.size() - 1 - zeros] == 0) ++zeros;
    EXPECT_LT(zeros, 64u * channels) << "no silence appended";
    EXPECT_GT(
        SnrDb(Tone16(22050, channels, 20000), std::vector<std::int16_t>(pcm.begin() + 1105 * channels, pcm.end())), 10)
        << "the tone, behind the encoder's delay";

    // The saved file must be plain PCM: a 16-byte fmt body with tag 1 and the same channels,
    // exactly Content() as its data, and a RIFF size equal to the file length less 8.
    const Bytes wav = l.Converter.SaveWav();
    const TParsedWave parsed = ParseWave(wav, false);
    ASSERT_EQ(parsed.Fmt.size(), 16u);
    EXPECT_EQ(GetLE16(&parsed.Fmt[0]), 1);
    EXPECT_EQ(GetLE16(&parsed.Fmt[2]), channels);
    EXPECT_EQ(parsed.Data, l.Converter.Content());
    EXPECT_EQ(GetLE32(&wav[4]), wav.size() - 8);
  }
}

TEST(WaveConverter, OtherFormatsAndBrokenDataFail) {
  TWaveConverter c;
  const Bytes pcmFmt = FmtBody(1, 2, 44100, 4, 16);
  // Delivers nothing, so any announced data lies beyond the end of the source.
  const TRiffRead none = [](std::uint8_t*, std::size_t) { return std::size_t{0}; };
  EXPECT_FALSE(c.LoadStream(pcmFmt, none, 100)) << "a data chunk past the end of the source";
  EXPECT_TRUE(c.Content().empty());
  EXPECT_EQ(c.Suggest(), ACMERR_NOTPOSSIBLE);
  // Tag 2 with an empty data chunk loads, yet Suggest still finds no conversion.
  const Bytes msFmt = FmtBody(2, 2, 44100, 1024, 4, Bytes(34, 0));
  EXPECT_TRUE(c.LoadStream(msFmt, none, 0));
  EXPECT_EQ(c.Suggest(), ACMERR_NOTPOSSIBLE);
  // MPEG data that is only noise converts to nothing, cleanly.
  const Bytes mp3Fmt = FmtBody(0x55, 2, 44100, 1, 0, {12, 0, 1, 0, 2, 0, 0, 0, 0x80, 4, 1, 0, 0x71, 5});
  Bytes noise(20000);
  // The same bytes on every run, so the result does not vary between runs.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 13 + (i >> 7));
  std::size_t at = 0;
  const TRiffRead read = MemoryReader(noise, at);
  ASSERT_TRUE(c.LoadStream(mp3Fmt, read, noise.size()));
  ASSERT_EQ(c.Suggest(), MMSYSERR_NOERROR);
  EXPECT_EQ(c.Convert(), MMSYSERR_NOERROR);
  // Convert succeeds but yields under 4 * 1152 * 4 = 18432 bytes.
  EXPECT_LT(c.Content().size(), 4 * 1152 * 4u);
}

}  // namespace
