// WavPack reader and writer against the wavpack and wvunpack tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "audio_files/ACS_WavPack.h"
#include "codec_fixtures.h"
#include "tests/support/test_files.h"
#include "codec_missing_library.h"

using namespace codec_test;

namespace {

std::string WriteWv(const std::string& Path, TAuFileIn& In, bool Hybrid = false, const TAPEv2Tags* Tags = nullptr,
                    const std::string& Cuesheet = "") {
  TWVOut Out;
  Out.SetHybridMode(Hybrid);
  if (Hybrid) Out.SetBitrate(128);
  if (Tags) Out.SetAPEv2Tags(*Tags);
  Out.SetCuesheet(Cuesheet);
  Out.SetInput(&In);
  Out.SetFileName(Path);
  return RunToEnd(Out);
}

std::string UnpackRaw(const std::string& Path) { return "wvunpack -q -y --raw -o - " + Quote(Path); }

}  // namespace

class WavpackRoundTrip : public ::testing::TestWithParam<TFormat> {};

// Our file passes wvunpack -v and gives the input back through wvunpack and our reader.
TEST_P(WavpackRoundTrip, WriterOutputVerifiesAndDecodesBitExactly) {
  const auto [Bits, Channels] = GetParam();
  TTempDir Dir;
  const std::string Path = Dir / "out.wv";
  const TBytes Pcm = Tone(Bits, Channels, 5001);
  TRawPcmIn In(Pcm, Bits, Channels, 44100);
  ASSERT_EQ(WriteWv(Path, In), "");
  EXPECT_TRUE(RunQuiet("wvunpack -q -v " + Quote(Path)));
  EXPECT_EQ(ToolPcm(UnpackRaw(Path)), Pcm);

  TWVIn Reader;
  Reader.SetFileName(Path);
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Reader.BitsPerSample(), Bits);
  EXPECT_EQ(Reader.Channels(), Channels);
  EXPECT_EQ(Reader.TotalSamples(), 5001);
  EXPECT_FALSE(Reader.Hybrid());
  EXPECT_TRUE(Reader.Lossless());
  EXPECT_EQ(ReadAll(Reader), Pcm);
}

INSTANTIATE_TEST_SUITE_P(Widths, WavpackRoundTrip,
                         ::testing::Values(TFormat{8, 1}, TFormat{8, 2}, TFormat{16, 1}, TFormat{16, 2}, TFormat{24, 2},
                                           TFormat{32, 1}, TFormat{32, 2}));

// With the input's length unknown, the first block is given the real count at the end;
// and the whole file is written in blocks of the library's normal size.
TEST(WavpackWriter, UnknownLengthIsCountedAtTheEnd) {
  TTempDir Dir;
  const std::string Path = Dir / "unknown.wv";
  const TBytes Pcm = Tone(16, 2, 200000);
  TRawPcmIn In(Pcm, 16, 2, 44100, false);
  ASSERT_EQ(WriteWv(Path, In), "");
  EXPECT_TRUE(RunQuiet("wvunpack -q -v " + Quote(Path)));
  TWVIn Reader;
  Reader.SetFileName(Path);
  EXPECT_EQ(Reader.TotalSamples(), 200000);
  EXPECT_EQ(ReadAll(Reader), Pcm);
  // Blocks of 1024 frames would need about 200 block headers.
  const TBytes File = ReadBytes(Path);
  int Blocks = 0;
  for (std::size_t I = 0; I + 4 <= File.size(); ++I) Blocks += std::memcmp(&File[I], "wvpk", 4) == 0;
  EXPECT_LT(Blocks, 20);
}

// A full disk and an unusable width end the run as failures with a reason.
TEST(WavpackWriter, AFullDiskEndsTheRunWithItsText) {
  if (!velmor_test::HasFullDevice()) GTEST_SKIP() << "/dev/full is not a character device here";
  TRawPcmIn Full(Tone(16, 2, 100000), 16, 2, 44100);
  EXPECT_EQ(WriteWv("/dev/full", Full), "can't write WavPack data, disk probably full! (No space left on device)");
}

TEST(WavpackWriter, FailuresEndTheRunWithTheirText) {
  // A source without a sample width is refused by the input before the target exists.
  TTempDir Dir;
  TRawPcmIn NoWidth(TBytes(64), 0, 2, 44100);
  EXPECT_EQ(WriteWv(Dir / "w.wv", NoWidth), "Not a valid audio file");
  EXPECT_FALSE(std::filesystem::exists(Dir / "w.wv"));
}

// Hybrid files made by the tool: exact with their ".wvc", lossy without it.
TEST(WavpackReader, HybridFilesWithAndWithoutCorrections) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 44100);
  WriteBytes(Dir / "in.wav", Wav(Pcm, 16, 2, 44100));
  ASSERT_TRUE(RunQuiet("wavpack -q -y -b128 -c " + Quote(Dir / "in.wav") + " -o " + Quote(Dir / "h.wv")));
  {
    TWVIn In;
    In.SetFileName(Dir / "h.wv");
    EXPECT_TRUE(In.Hybrid());
    EXPECT_TRUE(In.Lossless());
    EXPECT_EQ(ReadAll(In), Pcm);
  }
  std::rename((Dir / "h.wvc").c_str(), (Dir / "elsewhere.wvc").c_str());
  {
    TWVIn In;
    In.SetFileName(Dir / "h.wv");
    EXPECT_TRUE(In.Hybrid());
    EXPECT_FALSE(In.Lossless());
    const TBytes Lossy = ReadAll(In);
    EXPECT_EQ(Lossy.size(), Pcm.size());
    EXPECT_NE(Lossy, Pcm);
  }
  {
    // The correction data can also come as a stream of the caller's.
    TAuFileStream Corrections(Dir / "elsewhere.wvc", fmOpenRead);
    TWVIn In;
    In.SetCorrectionsStream(&Corrections);
    In.SetFileName(Dir / "h.wv");
    EXPECT_EQ(ReadAll(In), Pcm);
  }
}

// Our hybrid output writes the correction file beside the target; together they are exact.
TEST(WavpackWriter, HybridModeWritesCorrectionFile) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 30000);
  TRawPcmIn In(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteWv(Dir / "h.wv", In, true), "");
  EXPECT_FALSE(ReadBytes(Dir / "h.wvc").empty());
  EXPECT_TRUE(RunQuiet("wvunpack -q -v " + Quote(Dir / "h.wv")));
  TWVIn Reader;
  Reader.SetFileName(Dir / "h.wv");
  EXPECT_TRUE(Reader.Hybrid());
  EXPECT_EQ(ReadAll(Reader), Pcm);
}

// Tags and cue sheets, written by the tool and by our writer; ID3v1 when there is no APEv2 tag.
TEST(WavpackTags, ReadAndWritten) {
  TTempDir Dir;
  WriteBytes(Dir / "in.wav", Wav(Tone(16, 1, 4410), 16, 1, 44100));
  WriteBytes(Dir / "cue.txt", TBytes{'F', 'I', 'L', 'E', ' ', 'x'});
  ASSERT_TRUE(RunQuiet("wavpack -q -y -w Artist=Ünïcode -w Title=T1 -w Track=7 -w Cuesheet=@" + Quote(Dir / "cue.txt") +
                       " " + Quote(Dir / "in.wav") + " -o " + Quote(Dir / "t.wv")));
  {
    TWVIn In;
    In.SetFileName(Dir / "t.wv");
    ASSERT_TRUE(In.Valid());
    EXPECT_EQ(In.CommonTags().Artist(), "Ünïcode");
    EXPECT_EQ(In.CommonTags().Title(), "T1");
    EXPECT_EQ(In.CommonTags().Track(), "7");
    EXPECT_EQ(In.APEv2Tags().Title(), "T1");
    EXPECT_EQ(In.Cuesheet(), "FILE x");
  }
  ASSERT_TRUE(RunQuiet("wavpack -q -y " + Quote(Dir / "in.wav") + " -o " + Quote(Dir / "v1.wv")));
  TBytes File = ReadBytes(Dir / "v1.wv");
  TBytes Id3(128, 0);
  std::memcpy(Id3.data(), "TAGOld title", 12);
  File.insert(File.end(), Id3.begin(), Id3.end());
  WriteBytes(Dir / "v1.wv", File);
  {
    TWVIn In;
    In.SetFileName(Dir / "v1.wv");
    EXPECT_EQ(In.Id3v1Tags().GetAsString("title"), "Old title");
    EXPECT_EQ(In.APEv2Tags().Title(), "");
  }

  TAPEv2Tags Tags;
  Tags.SetArtist("Ours");
  Tags.SetAlbum("Album");
  TWVIn Source;
  Source.SetFileName(Dir / "t.wv");
  ASSERT_EQ(WriteWv(Dir / "ours.wv", Source, false, &Tags, "FILE y"), "");
  EXPECT_TRUE(RunQuiet("wvunpack -q -v " + Quote(Dir / "ours.wv")));
  TWVIn In;
  In.SetFileName(Dir / "ours.wv");
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.APEv2Tags().Artist(), "Ours");
  EXPECT_EQ(In.CommonTags().Album(), "Album");
  EXPECT_EQ(In.Cuesheet(), "FILE y");

  // Without tags or cue sheet no tag is written.
  TRawPcmIn Plain(Tone(16, 1, 1000), 16, 1, 44100);
  ASSERT_EQ(WriteWv(Dir / "plain.wv", Plain), "");
  const TBytes PlainFile = ReadBytes(Dir / "plain.wv");
  const std::string_view Tag = "APETAGEX";
  EXPECT_EQ(std::search(PlainFile.begin(), PlainFile.end(), Tag.begin(), Tag.end()), PlainFile.end());
}

// Float files come out as 32-bit integers, clipped at full scale.
TEST(WavpackReader, FloatFilesBecomeIntegers) {
  TTempDir Dir;
  const float Values[] = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, 0.0f, 0.25f, -2.0f};
  TBytes Data(sizeof Values);
  std::memcpy(Data.data(), Values, sizeof Values);
  WriteBytes(Dir / "f.wav", Wav(Data, 32, 1, 44100, 3));
  ASSERT_TRUE(RunQuiet("wavpack -q -y " + Quote(Dir / "f.wav") + " -o " + Quote(Dir / "f.wv")));
  TWVIn In;
  In.SetFileName(Dir / "f.wv");
  ASSERT_EQ(In.BitsPerSample(), 32u);
  const TBytes Out = ReadAll(In);
  ASSERT_EQ(Out.size(), sizeof Values);
  std::vector<int32_t> Got(8);
  std::memcpy(Got.data(), Out.data(), Out.size());
  EXPECT_EQ(Got, (std::vector<int32_t>{1073741823, -1073741824, 2147483647, -2147483647 - 1, 2147483647, 0, 536870911,
                                       -2147483647 - 1}));
}

// A 12-bit WAV (in 16-bit containers) comes back as 16-bit samples, as it went in.
TEST(WavpackReader, TwelveBitFilesGoOutIn16Bits) {
  TTempDir Dir;
  TBytes Pcm = Tone(16, 2, 2000);
  for (std::size_t I = 0; I < Pcm.size(); I += 2) Pcm[I] &= 0xF0;
  TBytes W = Wav(Pcm, 16, 2, 44100);
  // The same file as WAVE_FORMAT_EXTENSIBLE with 12 valid bits.
  const TBytes Fmt = {0xFE, 0xFF, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2,    0, 4,    0, 16, 0,    22, 0,    12,   0,
                      3,    0,    0, 0, 1,    0,    0, 0, 0,    0,    0x10, 0, 0x80, 0, 0,  0xAA, 0,  0x38, 0x9B, 0x71};
  TBytes Ext = velmor_test::Cat({TBytes(W.begin(), W.begin() + 20), Fmt, TBytes(W.begin() + 36, W.end())});
  Ext[16] = 40;
  const uint32_t Riff = uint32_t(Ext.size() - 8);
  for (int I = 0; I < 4; ++I) Ext[4 + I] = uint8_t(Riff >> (8 * I));
  WriteBytes(Dir / "12.wav", Ext);
  ASSERT_TRUE(RunQuiet("wavpack -q -y " + Quote(Dir / "12.wav") + " -o " + Quote(Dir / "12.wv")));
  TWVIn In;
  In.SetFileName(Dir / "12.wv");
  EXPECT_EQ(In.BitsPerSample(), 16u);
  EXPECT_EQ(In.Size(), int64_t(Pcm.size()));
  EXPECT_EQ(ReadAll(In), Pcm);
}

// Seeking during a run continues exactly at the frame asked for.
TEST(WavpackReader, SeekDuringARun) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 50000);
  TRawPcmIn Src(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteWv(Dir / "s.wv", Src), "");
  TWVIn In;
  In.SetFileName(Dir / "s.wv");
  In.Init();
  ASSERT_TRUE(In.Seek(33333));
  uint8_t* P = nullptr;
  uint32_t N = 400;
  In.GetData(P, N);
  ASSERT_EQ(N, 400u);
  EXPECT_TRUE(std::equal(P, P + N, Pcm.begin() + 33333 * 4));
  In.Flush();
}

// Files that are not WavPack, or are cut short, never crash.
TEST(WavpackReader, GarbageAndTruncatedFiles) {
  TTempDir Dir;
  WriteBytes(Dir / "junk.wv", TBytes(5000, 0x5A));
  TWVIn Junk;
  Junk.SetFileName(Dir / "junk.wv");
  EXPECT_FALSE(Junk.Valid());
  try {
    Junk.Init();
    FAIL();
  } catch (const EAuException& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Unable to open WavPack-stream! Error: \"", 0), 0u) << E.what();
  }

  const TBytes Pcm = Tone(16, 2, 100000);
  TRawPcmIn Src(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteWv(Dir / "full.wv", Src), "");
  TBytes File = ReadBytes(Dir / "full.wv");
  File.resize(File.size() / 2);
  WriteBytes(Dir / "half.wv", File);
  TWVIn Half;
  Half.SetFileName(Dir / "half.wv");
  ASSERT_TRUE(Half.Valid());
  const TBytes Got = ReadAll(Half);
  EXPECT_LT(Got.size(), Pcm.size());
  EXPECT_TRUE(std::equal(Got.begin(), Got.begin() + Got.size() / 2, Pcm.begin()));
}

// A float WAV source (32-bit integers from the WAV reader) is kept sample for sample.
TEST(WavpackWriter, FloatWavSourceIsKeptExactly) {
  TTempDir Dir;
  const TBytes Pcm = FloatWav(Dir / "float.wav");
  ASSERT_EQ(Pcm.size(), 44100u * 2 * 4);
  TWVOut Out;
  ASSERT_EQ(ConvertWav(Out, Dir / "float.wav", Dir / "f.wv"), "");
  EXPECT_TRUE(RunQuiet("wvunpack -q -v " + Quote(Dir / "f.wv")));
  TWVIn In;
  In.SetFileName(Dir / "f.wv");
  EXPECT_EQ(ReadAll(In), Pcm);
}

// Without the library the reader is not valid and the writer fails with the library's name.
TEST(WavpackLibrary, MissingLibraryIsReported) {
  ExpectWithoutLibrary("WavpackDLL.dll", "libwavpack.so.1", [] {
    TWVIn In;
    In.SetFileName("/nonexistent/x.wv");
    TWVOut Out;
    TRawPcmIn Pcm(TBytes(4), 16, 1, 8000);
    Out.SetInput(&Pcm);
    Out.SetFileName("/nonexistent/y.wv");
    return !In.Valid() && RunToEnd(Out) == "libwavpack.so.1 library could not be loaded";
  });
}

// A library file without WavPack's entry points is named by the first one it lacks.
TEST(WavpackLibrary, AFunctionTheLibraryLacksIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        velmor::dynlib::SetLibraryFile("WavpackDLL.dll", "libogg.so.0");
        TWVIn In;
        In.SetFileName("/nonexistent/x.wv");
        bool Named = false;
        try {
          In.Init();
        } catch (const std::exception& E) {
          Named = std::string(E.what()) == "Function \"WavpackOpenFileInputEx\" not found in WavPack library!";
        }
        std::exit(Named && !In.Valid() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
