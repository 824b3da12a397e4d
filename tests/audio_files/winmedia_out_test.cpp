// The WMA writer: what ffprobe and ffmpeg make of its files, the configuration it chooses and
// its failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio_files/ACS_WinMedia.h"
#include "codec_fixtures.h"
#include "decode_alignment.h"
#include "reader_tables.h"

namespace {

using namespace codec_test;

// ffprobe's value of one entry of the first audio stream or the format ("stream=bit_rate").
std::string Probe(const std::string& File, const std::string& Entry) {
  std::string Out =
      Capture("ffprobe -v error -select_streams a:0 -show_entries " + Entry + " -of default=nw=1:nk=1 " + Quote(File));
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
  return Out;
}

std::string Tag(const std::string& File, const std::string& Key) { return Probe(File, "format_tags=" + Key); }

// Converts PCM held in memory with a writer set up by Setup; the run's message.
std::string Convert(TWMAOut& Out, const TBytes& Pcm, unsigned Bits, unsigned Channels, unsigned Rate,
                    const std::string& File) {
  TRawPcmIn In(Pcm, Bits, Channels, Rate);
  Out.SetInput(&In);
  Out.SetFileName(File);
  const std::string Message = RunToEnd(Out);
  Out.SetInput(nullptr);
  return Message;
}

int64_t DecodedFrames(const std::string& File, unsigned Channels) {
  return int64_t(ToolPcm("ffmpeg -v error -i " + Quote(File) + " -f s16le -").size() / (2 * Channels));
}

}  // namespace

// WAV to WMA at 128: ffprobe sees wmav2 at 128000 bit/s, the input's length and the tags;
// the decode holds every input frame, and at most one frame more.
TEST(WmaWriter, ConvertsAt128WithTags) {
  TTempDir Dir;
  const unsigned N = 44100 * 2 + 1234;
  TWMAOut Out;
  Out.SetDesiredBitrate(128);
  TId3v2Tags Tags;
  Tags.SetArtist("Ärtist");
  Tags.SetTitle("Title");
  Tags.SetAlbum("Album");
  Tags.SetGenre("Jazz");
  Tags.SetYear("2021");
  Tags.SetTrack("4");
  Tags.SetComment("Mine");
  Out.SetId3v2Tags(Tags);
  const std::string File = Dir / "out.wma";
  ASSERT_EQ(Convert(Out, Tone(16, 2, N), 16, 2, 44100, File), "");
  EXPECT_EQ(Out.BufSize(), 14112);
  EXPECT_EQ(Probe(File, "stream=codec_name"), "wmav2");
  EXPECT_EQ(Probe(File, "stream=bit_rate"), "128000");
  EXPECT_EQ(Probe(File, "stream=sample_rate"), "44100");
  EXPECT_EQ(Probe(File, "stream=channels"), "2");
  EXPECT_NEAR(std::stod(Probe(File, "format=duration")), double(N) / 44100, 0.1);
  EXPECT_EQ(Tag(File, "artist"), "Ärtist");
  EXPECT_EQ(Tag(File, "title"), "Title");
  EXPECT_EQ(Tag(File, "album"), "Album");
  EXPECT_EQ(Tag(File, "genre"), "Jazz");
  EXPECT_EQ(Tag(File, "date"), "2021");
  EXPECT_EQ(Tag(File, "track"), "4");
  EXPECT_EQ(Tag(File, "copyright"), "Mine");
  const int64_t Decoded = DecodedFrames(File, 2);
  EXPECT_GE(Decoded, N);
  EXPECT_LT(Decoded, N + 2048);

  // Our reader reads it back with the same length.
  TWMIn In;
  In.SetFileName(File);
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.TotalSamples(), Decoded);
  EXPECT_EQ(In.CommonTags().Artist(), "Ärtist");
  EXPECT_EQ(In.Id3v2Tags().Comment(), "Mine");
}

// At every rate a source comes in (mono and stereo in turn) the file keeps the source's rate,
// and its decode, by ffmpeg and by our reader alike, lines up with the source from frame 0:
// every frame is there, followed by less than one codec frame (2048 at most) of padding.
TEST(WmaWriter, DecodeLinesUpFromFrameZeroAtEveryRate) {
  using namespace decode_alignment;
  const unsigned Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 37800, 44100, 48000};
  for (std::size_t I = 0; I < std::size(Rates); ++I) {
    const unsigned Rate = Rates[I], Channels = 1 + I % 2, N = Rate / 2 + 777;
    SCOPED_TRACE(std::to_string(Rate) + " Hz, " + std::to_string(Channels) + " channels");
    TTempDir Dir;
    const std::string File = Dir / "a.wma";
    const TBytes Pcm = LowNoise(16, Channels, N);
    TWMAOut Out;
    Out.SetDesiredBitrate(128);
    ASSERT_EQ(Convert(Out, Pcm, 16, Channels, Rate, File), "");
    EXPECT_EQ(Probe(File, "stream=sample_rate"), std::to_string(Rate));
    const TBytes Decoded = reader_tables::FfmpegPcm(File, 16);
    const std::size_t Frames = Decoded.size() / (2 * Channels);
    EXPECT_GE(Frames, N);
    EXPECT_LT(Frames, N + 2048);
    const TLag Lag = BestLag(Channel(Pcm, 16, Channels, 0), Channel(Decoded, 16, Channels, 0), 4096, 8192);
    EXPECT_EQ(Lag.Lag, 0);
    EXPECT_GT(Lag.Match, 0.8);
    TWMIn In;
    In.SetFileName(File);
    EXPECT_EQ(In.TotalSamples(), int64_t(Frames));
    EXPECT_EQ(ReadAll(In) == Decoded, true) << "our reader decodes as ffmpeg does";
  }
}

// A 24 kHz MP3 converts to WMA at its own rate.
TEST(WmaWriter, Converts24kHzMp3) {
  TTempDir Dir;
  WriteBytes(Dir / "in.wav", Wav(Tone(16, 2, 24000, 24000), 16, 2, 24000));
  ASSERT_TRUE(RunQuiet("lame --quiet -b 64 " + Quote(Dir / "in.wav") + " " + Quote(Dir / "in.mp3")));
  TMP3In In;
  In.SetFileName(Dir / "in.mp3");
  ASSERT_TRUE(In.Valid());
  TWMAOut Out;
  Out.SetDesiredBitrate(128);
  Out.SetInput(&In);
  Out.SetFileName(Dir / "out.wma");
  EXPECT_EQ(RunToEnd(Out), "");
  Out.SetInput(nullptr);
  EXPECT_EQ(Probe(Dir / "out.wma", "stream=sample_rate"), "24000");
}

// A 10 ms tone alone is in the decode, where it was.
TEST(WmaWriter, AShortToneIsKept) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 441);
  TWMAOut Out;
  Out.SetDesiredBitrate(128);
  ASSERT_EQ(Convert(Out, Pcm, 16, 2, 44100, Dir / "t.wma"), "");
  const TBytes Decoded = reader_tables::FfmpegPcm(Dir / "t.wma", 16);
  ASSERT_GE(Decoded.size(), Pcm.size());
  const auto Energy = [](const TBytes& B, std::size_t Frames) {
    const std::vector<double> L = decode_alignment::Channel(B, 16, 2, 0);
    double Sum = 0;
    for (std::size_t I = 0; I < Frames && I < L.size(); ++I) Sum += L[I] * L[I];
    return Sum;
  };
  EXPECT_GT(Energy(Decoded, 441), 0.5 * Energy(Pcm, 441));
}

// Below 1000 means kbit/s: 128 and 128000 are one bitrate, 999 and 999000 another (the
// highest there is, as none is nearer).
TEST(WmaWriter, BitrateInKilobits) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 20000);
  std::string Rates[4];
  const uint32_t Asked[4] = {128, 128000, 999, 999000};
  for (int I = 0; I < 4; ++I) {
    TWMAOut Out;
    Out.SetDesiredBitrate(Asked[I]);
    const std::string File = Dir / ("b" + std::to_string(I) + ".wma");
    ASSERT_EQ(Convert(Out, Pcm, 16, 2, 44100, File), "");
    Rates[I] = Probe(File, "stream=bit_rate");
  }
  EXPECT_EQ(Rates[0], "128000");
  EXPECT_EQ(Rates[1], "128000");
  EXPECT_EQ(Rates[2], Rates[3]);
  EXPECT_GT(std::stoi(Rates[2]), 128000);
}

// No lossless or VBR encoder here: such a request takes the highest CBR bitrate at the
// input's format; 24-bit input is encoded from 16 bits.
TEST(WmaWriter, LosslessFallsBackToTheHighestBitrate) {
  TTempDir Dir;
  TWMAOut High;
  High.SetDesiredBitrate(999000);
  ASSERT_EQ(Convert(High, Tone(16, 1, 20000, 22050), 16, 1, 22050, Dir / "high.wma"), "");
  TWMAOut Lossless;
  Lossless.SetLossless(true);
  ASSERT_EQ(Convert(Lossless, Tone(24, 1, 20000, 22050), 24, 1, 22050, Dir / "lossless.wma"), "");
  EXPECT_EQ(Probe(Dir / "lossless.wma", "stream=bit_rate"), Probe(Dir / "high.wma", "stream=bit_rate"));
  EXPECT_EQ(Probe(Dir / "lossless.wma", "stream=sample_rate"), "22050");
  EXPECT_EQ(Lossless.BufSize(), 1 * 24 * 22050 / 100 - (1 * 24 * 22050 / 100) % 3);
  TWMAOut Vbr;
  Vbr.SetVBR(true);
  Vbr.SetVBRQuality(90);
  ASSERT_EQ(Convert(Vbr, Tone(16, 1, 20000, 22050), 16, 1, 22050, Dir / "vbr.wma"), "");
  EXPECT_EQ(Probe(Dir / "vbr.wma", "stream=bit_rate"), Probe(Dir / "high.wma", "stream=bit_rate"));
}

TEST(WmaWriter, Failures) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 20000);
  {
    TWMAOut Out;
    Out.SetDesiredBitrate(128);
    EXPECT_EQ(Convert(Out, Tone(16, 2, 20000, 96000), 16, 2, 96000, Dir / "hi.wma"), "Failed to init codec");
    EXPECT_FALSE(std::filesystem::exists(Dir / "hi.wma")) << "a failed run leaves no file";
    Out.SetLossless(true);
    EXPECT_EQ(Convert(Out, Tone(16, 2, 20000, 96000), 16, 2, 96000, Dir / "hi.wma"), "Failed to init codec");
  }
  {
    TWMAOut Out;
    EXPECT_EQ(Convert(Out, Pcm, 16, 2, 44100, ""), "File name is not assigned.");
    EXPECT_EQ(Convert(Out, Pcm, 16, 2, 44100, Dir / "no/such/folder.wma"),
              "Cannot create file (No such file or directory)");
  }
  {
    // A sink that cannot take the data reports through the status callback; its message stays.
    TWMAOut Out;
    Out.SetDesiredBitrate(320);
    EXPECT_EQ(Convert(Out, Tone(16, 2, 44100 * 4), 16, 2, 44100, "/dev/full"),
              "Windows Media output error. (No space left on device)");
  }
}

// The codec list and its formats; a configuration chosen by index.
TEST(WmaWriter, CodecsAndExplicitFormat) {
  TWMAOut Out;
  ASSERT_EQ(Out.CodecsCount(), 1);
  EXPECT_EQ(Out.GetCodecName(0), Out.Codecs()[0]);
  EXPECT_EQ(Out.GetCodecName(1), "");
  const std::vector<std::string> Formats = Out.GetFormats(0);
  ASSERT_FALSE(Formats.empty());
  EXPECT_EQ(Out.GetFormatsCount(0), int32_t(Formats.size()));
  EXPECT_EQ(Out.GetFormatDesc(0, int32_t(Formats.size())), "");
  int32_t Index = -1;
  for (std::size_t I = 0; I < Formats.size(); ++I)
    if (Formats[I] == "64 kbps, 22 kHz, mono CBR") Index = int32_t(I);
  ASSERT_GE(Index, 0);
  TTempDir Dir;
  Out.SetCodecIndex(0);
  Out.SetFormatIndex(Index);
  ASSERT_EQ(Convert(Out, Tone(16, 1, 20000, 22050), 16, 1, 22050, Dir / "x.wma"), "");
  EXPECT_EQ(Probe(Dir / "x.wma", "stream=bit_rate"), "64000");
  // No VBR formats: the writer is left without a profile.
  Out.SetVBR(true);
  EXPECT_TRUE(Out.GetFormats(0).empty());
  EXPECT_EQ(Convert(Out, Tone(16, 1, 20000, 22050), 16, 1, 22050, Dir / "y.wma"),
            "Filed to set data writer, possible reason: required WMA codec not installed.");
  EXPECT_FALSE(std::filesystem::exists(Dir / "y.wma"));
}
