// FLAC reader and writer against libFLAC's own tools.
#include <gtest/gtest.h>

#include "audio_files/ACS_FLAC.h"
#include "audio_files/FLACLib.h"
#include "codec_fixtures.h"
#include "codec_missing_library.h"

using namespace codec_test;

namespace {

// Writes Pcm with the application's settings (block 1024, explicit parameters, LPC order 0).
void WriteFlac(const std::string& Path, const TBytes& Pcm, unsigned Bits, unsigned Channels, unsigned Rate,
               const TVorbisTags* Tags = nullptr) {
  TRawPcmIn In(Pcm, Bits, Channels, Rate);
  TFLACOut Out;
  Out.SetBlockSize(1024);
  Out.SetCompressionLevel(-1);
  Out.SetMaxLPCOrder(0);
  Out.SetEnableMidSideStereo(true);
  if (Tags) Out.SetTags(*Tags);
  Out.SetInput(&In);
  Out.SetFileName(Path);
  EXPECT_EQ(RunToEnd(Out), "");
}

std::string FlacDecodeRaw(const std::string& Path, unsigned Bits) {
  return "flac -s -d -c --force-raw-format --endian=little --sign=" + std::string(Bits == 8 ? "unsigned " : "signed ") +
         Quote(Path);
}

}  // namespace

class FlacRoundTrip : public ::testing::TestWithParam<TFormat> {};

// Our file passes flac -t, and both flac -d and our reader give back the input exactly.
TEST_P(FlacRoundTrip, WriterOutputVerifiesAndDecodesBitExactly) {
  const auto [Bits, Channels] = GetParam();
  TTempDir Dir;
  const std::string Path = Dir / "out.flac";
  const TBytes Pcm = Tone(Bits, Channels, 5000);
  WriteFlac(Path, Pcm, Bits, Channels, 44100);
  EXPECT_TRUE(RunQuiet("flac -s -t " + Quote(Path)));
  EXPECT_EQ(ToolPcm(FlacDecodeRaw(Path, Bits)), Pcm);

  TFLACIn In;
  In.SetFileName(Path);
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.BitsPerSample(), Bits);
  EXPECT_EQ(In.Channels(), Channels);
  EXPECT_EQ(In.SampleRate(), 44100u);
  EXPECT_EQ(In.TotalSamples(), 5000);
  EXPECT_EQ(ReadAll(In), Pcm);
}

INSTANTIATE_TEST_SUITE_P(Widths, FlacRoundTrip,
                         ::testing::Values(TFormat{8, 1}, TFormat{8, 2}, TFormat{16, 1}, TFormat{16, 2}, TFormat{24, 1},
                                           TFormat{24, 2}, TFormat{32, 2}));

// Files made by the flac tool decode as flac -d decodes them, in odd portions too.
TEST(FlacReader, EqualsFlacDecoderOnToolFiles) {
  TTempDir Dir;
  for (unsigned Bits : {8u, 16u, 24u}) {
    const std::string Wav = Dir / "in.wav", Flac = Dir / ("in" + std::to_string(Bits) + ".flac");
    WriteBytes(Wav, codec_test::Wav(Tone(Bits, 2, 20000), Bits, 2, 48000));
    ASSERT_TRUE(RunQuiet("flac -s -f -8 -o " + Quote(Flac) + " " + Quote(Wav)));
    TFLACIn In;
    In.SetFileName(Flac);
    EXPECT_EQ(ReadAll(In, 1001 * 6), ToolPcm(FlacDecodeRaw(Flac, Bits))) << Bits;
  }
}

// A FLAC file of Bits-bit samples, written with libFLAC itself (the tool takes whole bytes only).
TBytes LibFlacFile(unsigned Bits, const std::vector<FLAC__int32>& Samples, unsigned Channels) {
  const TFLACLib& Lib = FLACLib();
  TBytes File;
  FLAC__StreamEncoder* E = Lib.FLAC__stream_encoder_new();
  Lib.FLAC__stream_encoder_set_channels(E, Channels);
  Lib.FLAC__stream_encoder_set_bits_per_sample(E, Bits);
  Lib.FLAC__stream_encoder_set_sample_rate(E, 44100);
  Lib.FLAC__stream_encoder_set_total_samples_estimate(E, Samples.size() / Channels);
  auto Write = [](const FLAC__StreamEncoder*, const FLAC__byte B[], size_t N, uint32_t, uint32_t, void* C) {
    static_cast<TBytes*>(C)->insert(static_cast<TBytes*>(C)->end(), B, B + N);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  EXPECT_EQ(Lib.FLAC__stream_encoder_init_stream(E, Write, nullptr, nullptr, nullptr, &File),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(Lib.FLAC__stream_encoder_process_interleaved(E, Samples.data(), Samples.size() / Channels));
  Lib.FLAC__stream_encoder_finish(E);
  Lib.FLAC__stream_encoder_delete(E);
  return File;
}

// 12- and 20-bit files come out in 16- and 24-bit containers, samples moved to the top.
TEST(FlacReader, OddWidthsGoOutInWholeBytes) {
  TTempDir Dir;
  for (unsigned Bits : {12u, 20u}) {
    std::vector<FLAC__int32> Samples(3000 * 2);
    for (unsigned I = 0; I < Samples.size(); ++I)
      Samples[I] = static_cast<FLAC__int32>(std::lrint((std::ldexp(1.0, int(Bits) - 1) - 1) * std::sin(I * 0.01)));
    const std::string Path = Dir / "odd.flac";
    WriteBytes(Path, LibFlacFile(Bits, Samples, 2));
    TFLACIn In;
    In.SetFileName(Path);
    ASSERT_TRUE(In.Valid());
    const unsigned Width = Bits == 12 ? 2 : 3;
    EXPECT_EQ(In.BitsPerSample(), Width * 8);
    EXPECT_EQ(In.Size(), int64_t(Samples.size()) * Width);
    TBytes Expected;
    for (FLAC__int32 S : Samples)
      for (unsigned B = 0; B < Width; ++B) Expected.push_back(uint8_t((uint32_t(S) << 4) >> (8 * B)));
    EXPECT_EQ(ReadAll(In), Expected) << Bits;
  }
}

// Comments written by the flac tool and by FFmpeg fill the tags, keys in any case.
TEST(FlacTags, ReadFromToolFiles) {
  TTempDir Dir;
  WriteBytes(Dir / "in.wav", Wav(Tone(16, 1, 4410), 16, 1, 44100));
  ASSERT_TRUE(RunQuiet(
      "flac -s -f -T TITLE=a=b -T Artist=Ärtist -T DATE=1999 -T tracknumber=4 -T REPLAYGAIN_TRACK_GAIN=-3 -o " +
      Quote(Dir / "t.flac") + " " + Quote(Dir / "in.wav")));
  ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -i " + Quote(Dir / "in.wav") + " -metadata album=FF -metadata genre=Rock " +
                       Quote(Dir / "ff.flac")));
  TFLACIn In;
  In.SetFileName(Dir / "t.flac");
  EXPECT_EQ(In.VorbisComments().Title(), "a=b");
  EXPECT_EQ(In.VorbisComments().Artist(), "Ärtist");
  EXPECT_EQ(In.VorbisComments().TrackGain(), "-3");
  EXPECT_EQ(In.CommonTags().Year(), "1999");
  EXPECT_EQ(In.CommonTags().Track(), "4");
  In.SetFileName(Dir / "ff.flac");
  EXPECT_EQ(In.VorbisComments().Album(), "FF");
  EXPECT_EQ(In.CommonTags().Genre(), "Rock");
  EXPECT_EQ(In.VorbisComments().Title(), "");
}

// The writer's own comment block: the vendor string, the tags set, the encoder's last flag.
TEST(FlacWriter, WritesItsOwnCommentBlock) {
  EXPECT_EQ(TFLACOut::BuildCommentsBlock(TVorbisTags(), true),
            (TBytes{0x84, 0,   0,   21,  13,  0,   0,   0,   'V', 'E', 'N', 'D', 'O',
                    'R',  '=', 'H', 'a', 'c', 'k', 'e', 'd', 0,   0,   0,   0}));
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 3000);
  WriteFlac(Dir / "plain.flac", Pcm, 16, 2, 44100);
  const TBytes Plain = ReadBytes(Dir / "plain.flac");
  ASSERT_GT(Plain.size(), 42u + 25);
  EXPECT_EQ(TBytes(Plain.begin() + 42, Plain.begin() + 42 + 25), TFLACOut::BuildCommentsBlock(TVorbisTags(), true));

  TVorbisTags Tags;
  Tags.SetTitle("Ünïcode");
  Tags.SetAlbumPeak("0.9");
  WriteFlac(Dir / "tagged.flac", Pcm, 16, 2, 44100, &Tags);
  EXPECT_TRUE(RunQuiet("flac -s -t " + Quote(Dir / "tagged.flac")));
  EXPECT_EQ(Capture("metaflac --export-tags-to=- " + Quote(Dir / "tagged.flac")),
            "title=Ünïcode\nreplaygain_album_peak=0.9\n");
}

TEST(FlacWriter, LevelAndPrecisionClamps) {
  TFLACOut Out;
  Out.SetCompressionLevel(12);
  EXPECT_EQ(Out.CompressionLevel(), 8);
  Out.SetCompressionLevel(-5);
  EXPECT_EQ(Out.CompressionLevel(), -5);
  Out.SetBestModelSearch(true);
  EXPECT_TRUE(Out.EnableMidSideStereo());
  EXPECT_FALSE(Out.EnableLooseMidSideStereo());

  TTempDir Dir;
  TRawPcmIn In(Tone(24, 1, 2000), 24, 1, 44100);
  Out.SetQLPCoeffPrecision(20);
  Out.SetMaxLPCOrder(8);
  Out.SetInput(&In);
  Out.SetFileName(Dir / "p.flac");
  EXPECT_EQ(RunToEnd(Out), "");
  EXPECT_EQ(Out.QLPCoeffPrecision(), 7);
  EXPECT_TRUE(RunQuiet("flac -s -t " + Quote(Dir / "p.flac")));
}

// Seeking in a run goes on at exactly the frame asked for; a full read checks the MD5 sum.
TEST(FlacReader, SeekAndMD5) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 40000);
  WriteFlac(Dir / "s.flac", Pcm, 16, 2, 44100);
  TFLACIn In;
  In.SetFileName(Dir / "s.flac");
  In.Init();
  for (int64_t Frame : {30001, 5, 1024, 0, 39999}) {
    ASSERT_TRUE(In.Seek(Frame));
    EXPECT_EQ(In.Position(), Frame * 4);
    uint8_t* P = nullptr;
    uint32_t N = 4;
    In.GetData(P, N);
    ASSERT_EQ(N, 4u);
    EXPECT_TRUE(std::equal(P, P + 4, Pcm.begin() + Frame * 4)) << Frame;
  }
  EXPECT_TRUE(In.Seek(40000));
  uint8_t* P = nullptr;
  uint32_t N = 4;
  In.GetData(P, N);
  EXPECT_EQ(N, 0u);
  In.Flush();

  TFLACIn Checked;
  Checked.SetCheckMD5Signature(true);
  Checked.SetFileName(Dir / "s.flac");
  EXPECT_EQ(ReadAll(Checked), Pcm);
  EXPECT_TRUE(Checked.IsMD5SignatureValid());
}

// A stream whose STREAMINFO gives no length still decodes to its end.
TEST(FlacReader, UnknownLengthReadsToTheEnd) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 1, 7000);
  WriteFlac(Dir / "u.flac", Pcm, 16, 1, 44100);
  TBytes File = ReadBytes(Dir / "u.flac");
  // The 36-bit total sits in bytes 21..25 of the file (STREAMINFO after "fLaC" and its header).
  File[21] &= 0xF0;
  File[22] = File[23] = File[24] = File[25] = 0;
  WriteBytes(Dir / "u.flac", File);
  TFLACIn In;
  In.SetFileName(Dir / "u.flac");
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.Size(), 0);
  EXPECT_EQ(In.TotalTime(), 0u);
  EXPECT_EQ(ReadAll(In), Pcm);
  // Such a file cannot be sought: a start frame cannot be reached, and Init says so
  // instead of handing the data out from its beginning.
  In.SetStartSample(1000);
  try {
    In.Init();
    ADD_FAILURE() << "Init must not ignore a failed start seek";
  } catch (const EAuException& E) {
    EXPECT_STREQ(E.what(), "Seek failed");
  }
  EXPECT_FALSE(In.IsBusy());
}

// Not FLAC: not valid. Cut short: the data ends early, quietly or with the reading error.
TEST(FlacReader, GarbageAndTruncatedFiles) {
  TTempDir Dir;
  for (const TBytes& Junk : {TBytes(6000, 0x41), TBytes{'f', 'L', 'a', 'C', 0, 0, 0}, TBytes{}}) {
    WriteBytes(Dir / "junk.flac", Junk);
    TFLACIn In;
    In.SetFileName(Dir / "junk.flac");
    EXPECT_FALSE(In.Valid());
  }
  const TBytes Pcm = Tone(16, 2, 50000);
  WriteFlac(Dir / "full.flac", Pcm, 16, 2, 44100);
  TBytes File = ReadBytes(Dir / "full.flac");
  File.resize(File.size() / 2);
  WriteBytes(Dir / "half.flac", File);
  TFLACIn Half;
  Half.SetFileName(Dir / "half.flac");
  ASSERT_TRUE(Half.Valid());
  TBytes Got;
  try {
    Got = ReadAll(Half);
  } catch (const EAuException& E) {
    EXPECT_EQ(std::string(E.what()), "Error reading FLAC file");
  }
  EXPECT_LT(Got.size(), Pcm.size());
  EXPECT_TRUE(std::equal(Got.begin(), Got.end(), Pcm.begin()));
}

TEST(FlacLibrary, MissingLibraryIsReported) {
  ExpectWithoutLibrary("libFLAC.dll", "libFLAC.so.12", [] {
    TFLACIn In;
    In.SetFileName("/nonexistent/x.flac");
    TFLACOut Out;
    TRawPcmIn Pcm(TBytes(4), 16, 1, 8000);
    Out.SetInput(&Pcm);
    Out.SetFileName("/nonexistent/y.flac");
    return !In.Valid() && RunToEnd(Out) == "libFLAC.so.12 library could not be loaded.";
  });
}

// A float WAV source (32-bit integers from the WAV reader) is kept sample for sample.
TEST(FlacWriter, FloatWavSourceIsKeptExactly) {
  TTempDir Dir;
  const TBytes Pcm = FloatWav(Dir / "float.wav");
  ASSERT_EQ(Pcm.size(), 44100u * 2 * 4);
  TFLACOut Out;
  ASSERT_EQ(ConvertWav(Out, Dir / "float.wav", Dir / "f.flac"), "");
  EXPECT_TRUE(RunQuiet("flac -s -t " + Quote(Dir / "f.flac")));
  TFLACIn In;
  In.SetFileName(Dir / "f.flac");
  EXPECT_EQ(ReadAll(In), Pcm);
}
