// The Windows Media reader over ffmpeg's WMA files and LAME's MP3 files: the reader tables,
// lengths, tags, protection and the format choice.
#include <gtest/gtest.h>

#include <cstring>

#include "audio_files/ACS_WinMedia.h"
#include "codec_fixtures.h"
#include "codec_missing_library.h"
#include "reader_tables.h"

namespace {

using namespace reader_tables;
using codec_test::Quote;
using codec_test::ReadAll;
using codec_test::ReadBytes;
using codec_test::RunQuiet;
using codec_test::TTempDir;
using codec_test::WriteBytes;

uint64_t LE64(const TBytes& B, std::size_t At) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) V = V << 8 | B[At + std::size_t(I)];
  return V;
}

// The ASF header object and the data object's own header.
std::size_t AsfHeaderBytes(const TBytes& File) { return File.size() < 24 ? 0 : std::size_t(LE64(File, 16)) + 50; }

// An ID3v2 tag, then the first MPEG frame (LAME's Info frame).
std::size_t Mp3HeaderBytes(const TBytes& File) {
  std::size_t At = 0;
  if (File.size() > 10 && std::memcmp(File.data(), "ID3", 3) == 0)
    At = 10 + (std::size_t(File[6]) << 21 | std::size_t(File[7]) << 14 | std::size_t(File[8]) << 7 | File[9]);
  while (At + 4 < File.size() && !(File[At] == 0xFF && (File[At + 1] & 0xE0) == 0xE0)) ++At;
  // One frame further: to the next frame header.
  std::size_t Next = At + 4;
  while (Next + 1 < File.size() && !(File[Next] == 0xFF && (File[Next + 1] & 0xE0) == 0xE0)) ++Next;
  return Next;
}

std::string Kbps(const TShape& S) { return S.Rate < 32000 ? "32k" : S.Channels == 1 ? "64k" : "128k"; }

const TReaderKind& WmaKind() {
  static const TReaderKind Kind = WithTags({
      "WMA",
      ".wma",
      [] { return std::make_unique<TWMIn>(); },
      [](const TShape& S, const std::string& Wav, const std::string& File) {
        return RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a wmav2 -b:a " + Kbps(S) + " " + Quote(File));
      },
      [](const TShape&, const std::string& File) { return FfmpegPcm(File, 16); },
      {},
      AsfHeaderBytes,
      "Not a valid audio file",
      "The file is truncated",
      "Not a valid audio file",
      "The file is truncated"},
      [](const TShape& S, const std::string& Wav, const std::string& File) {
        return RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a wmav2 -b:a " + Kbps(S) + " -metadata " +
                        Quote(std::string("title=") + kTitle) + " -metadata " +
                        Quote(std::string("artist=") + kArtist) + " " + Quote(File));
      });
  return Kind;
}

// HighPrecision: the runtime's 24-bit output.
const TReaderKind& WmaHighPrecisionKind() {
  static const TReaderKind Kind = [] {
    TReaderKind K = WmaKind();
    K.Name = "WMA high precision";
    K.Make = [] {
      auto In = std::make_unique<TWMIn>();
      In->SetHighPrecision(true);
      return std::unique_ptr<TAuFileIn>(std::move(In));
    };
    K.Reference = [](const TShape&, const std::string& File) { return FfmpegPcm(File, 24); };
    return K;
  }();
  return Kind;
}

const TReaderKind& Mp3Kind() {
  static const TReaderKind Kind = WithTags({"MP3",
                                   ".mp3",
                                   [] { return std::make_unique<TMP3In>(); },
                                   [](const TShape& S, const std::string& Wav, const std::string& File) {
                                     return RunQuiet("lame --quiet " + S.Layout + " " + Quote(Wav) + " " + Quote(File));
                                   },
                                   [](const TShape&, const std::string& File) { return FfmpegPcm(File, 16); },
                                   {},
                                   Mp3HeaderBytes,
                                   "Not a valid audio file",
                                   "Not a valid audio file",
                                   "Not a valid audio file",
                                   "The file is truncated"},
      [](const TShape& S, const std::string& Wav, const std::string& File) {
        return RunQuiet("lame --quiet " + S.Layout + " --tt " + Quote(kTitle) + " --ta " + Quote(kArtist) + " " +
                        Quote(Wav) + " " + Quote(File));
      });
  return Kind;
}

}  // namespace

TEST(ReaderTables, WmaStartsAndSeeks) {
  RunStartAndSeekTable(WmaKind(), {{"stereo 44100", 16, 2, 44100},
                                   {"mono 22050", 16, 1, 22050, "", 12000},
                                   {"stereo 48000", 16, 2, 48000},
                                   {"mono 8000", 16, 1, 8000, "", 12000}});
}

TEST(ReaderTables, WmaHighPrecisionStartsAndSeeks) {
  RunStartAndSeekTable(WmaHighPrecisionKind(), {{"stereo 44100", 24, 2, 44100}});
}

TEST(ReaderTables, Mp3StartsAndSeeks) {
  // The layout is lame's options: MPEG-1 (32-48 kHz), MPEG-2 (16-24 kHz) and 2.5 (8-12 kHz),
  // CBR and VBR, with the LAME tag and (-t) without it.
  RunStartAndSeekTable(Mp3Kind(), {{"MPEG-1 stereo 44100 CBR", 16, 2, 44100},
                                   {"MPEG-1 stereo 48000 VBR", 16, 2, 48000, "-V 2"},
                                   {"MPEG-1 mono 32000 without the tag", 16, 1, 32000, "-t"},
                                   {"MPEG-2 mono 22050 CBR 64", 16, 1, 22050, "-b 64"},
                                   {"MPEG-2 stereo 16000 CBR 48", 16, 2, 16000, "-b 48"},
                                   {"MPEG-2 mono 24000 VBR", 16, 1, 24000, "-V 5"},
                                   {"MPEG-2 stereo 22050 without the tag", 16, 2, 22050, "-t -b 64"},
                                   {"MPEG-2 mono 22050 CBR 32", 16, 1, 22050, "-b 32"},
                                   {"MPEG-2.5 mono 8000", 16, 1, 8000},
                                   {"MPEG-2.5 stereo 11025 VBR", 16, 2, 11025, "-V 5"}});
}

TEST(ReaderTables, WmaTwoFiles) {
  RunTwoFilesTable(WmaKind(), {"stereo 44100", 16, 2, 44100}, {"mono 22050", 16, 1, 22050});
}
TEST(ReaderTables, Mp3TwoFiles) {
  RunTwoFilesTable(Mp3Kind(), {"MPEG-1 stereo 44100", 16, 2, 44100}, {"MPEG-2 mono 22050", 16, 1, 22050, "-b 64"});
}

TEST(ReaderTables, WmaBadInput) { RunBadInputTable(WmaKind()); }
TEST(ReaderTables, Mp3BadInput) { RunBadInputTable(Mp3Kind()); }

namespace {

using codec_test::InitMessage;

// Frames of 16-bit PCM of a channel count.
int64_t Frames(const TBytes& Pcm, unsigned Channels) { return int64_t(Pcm.size() / (2 * Channels)); }

// A two-tone WAV file of Frames frames made by sox.
std::string SourceWav(const TTempDir& Dir, unsigned Channels, unsigned Rate, unsigned FrameCount) {
  const std::string Wav = Dir / "source.wav";
  EXPECT_TRUE(MakeSourceWav(TShape{"source", 16, Channels, Rate, "", FrameCount}, Wav));
  return Wav;
}

// An ffmpeg wmav2 file of the source with the given options (tags).
std::string Wma(const TTempDir& Dir, const std::string& Wav, const std::string& Options = "") {
  const std::string File = Dir / "file.wma";
  EXPECT_TRUE(RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a wmav2 -b:a 128k " + Options + " " + Quote(File)));
  return File;
}

void PutLE(TBytes& B, std::size_t At, uint64_t V, int Bytes) {
  for (int I = 0; I < Bytes; ++I) B[At + std::size_t(I)] = uint8_t(V >> (8 * I));
}

// The file with a content encryption object spliced in as the header's first object.
TBytes WithEncryptionObject(TBytes File) {
  TBytes Object = {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
  Object.resize(44, 0);
  PutLE(Object, 16, 44, 8);
  PutLE(Object, 24, 0, 4);  // no secret data
  PutLE(Object, 28, 4, 4);
  std::memcpy(&Object[32], "DRM", 4);
  File.insert(File.begin() + 30, Object.begin(), Object.end());
  PutLE(File, 16, LE64(File, 16) + 44, 8);
  PutLE(File, 24, (File[24] | File[25] << 8) + 1, 4);
  return File;
}

}  // namespace

// The length is the decode's, sample for sample; the header's texts are the tags, the
// copyright only the ID3v2 comment.
TEST(WmaReader, LengthAndTags) {
  TTempDir Dir;
  const std::string File =
      Wma(Dir, SourceWav(Dir, 2, 44100, 50000),
          "-metadata artist=Ärtist -metadata title=Title -metadata album=Album -metadata genre=Jazz "
          "-metadata date=2021 -metadata track=7 -metadata copyright=Mine");
  TWMIn In;
  In.SetFileName(File);
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.TotalSamples(), Frames(FfmpegPcm(File, 16), 2));
  EXPECT_EQ(In.Size(), In.TotalSamples() * 4);
  EXPECT_EQ(In.BitsPerSample(), 16u);
  EXPECT_EQ(In.Bitrate(), 128000u);
  EXPECT_FALSE(In.IsVBR());
  EXPECT_TRUE(In.HasAudio());
  EXPECT_FALSE(In.IsProtected());
  EXPECT_EQ(In.CommonTags().Artist(), "Ärtist");
  EXPECT_EQ(In.CommonTags().Title(), "Title");
  EXPECT_EQ(In.CommonTags().Album(), "Album");
  EXPECT_EQ(In.CommonTags().Genre(), "Jazz");
  EXPECT_EQ(In.CommonTags().Year(), "2021");
  EXPECT_EQ(In.CommonTags().Track(), "7");
  EXPECT_EQ(In.Id3v2Tags().Artist(), "Ärtist");
  EXPECT_EQ(In.Id3v2Tags().Comment(), "Mine");
}

TEST(WmaReader, MissingAuthorIsEmpty) {
  TTempDir Dir;
  TWMIn In;
  In.SetFileName(Wma(Dir, SourceWav(Dir, 1, 22050, 20000), "-metadata title=Only"));
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.CommonTags().Title(), "Only");
  EXPECT_EQ(In.CommonTags().Artist(), "");
  EXPECT_EQ(In.Id3v2Tags().Artist(), "");
}

// An encryption object in the header: not valid, and opening says why.
TEST(WmaReader, ProtectedFile) {
  TTempDir Dir;
  const std::string Plain = Wma(Dir, SourceWav(Dir, 2, 44100, 20000));
  const std::string File = Dir / "protected.wma";
  WriteBytes(File, WithEncryptionObject(ReadBytes(Plain)));
  {
    TWMIn In;
    In.SetFileName(File);
    EXPECT_FALSE(In.Valid());
    EXPECT_TRUE(In.IsProtected());
    EXPECT_EQ(InitMessage(In), "File is protected");
  }
  TWMIn In;
  In.SetFileName(Plain);
  EXPECT_TRUE(In.Valid());
  EXPECT_FALSE(In.IsProtected());
}

// 16 bits at the file's own rate and channels; HighPrecision lists 24 bits as well and takes
// them; other output channel choices turn HighPrecision on.
TEST(WmaReader, FormatChoice) {
  TTempDir Dir;
  const std::string File = Wma(Dir, SourceWav(Dir, 2, 44100, 20000));
  TWMIn In;
  In.SetFileName(File);
  ASSERT_EQ(In.FormatsCount(), 1);
  TWMAFormatSpec F = In.GetFormatSpec(0);
  EXPECT_EQ(F.BitsPerSample, 16u);
  EXPECT_EQ(F.Channels, 2u);
  EXPECT_EQ(F.SampleRate, 44100u);
  EXPECT_EQ(In.GetFormatSpec(1).BitsPerSample, 0u);
  EXPECT_EQ(In.GetFormatSpec(-1).Channels, 0u);

  In.SetHighPrecision(true);
  ASSERT_EQ(In.FormatsCount(), 2);
  EXPECT_EQ(In.GetFormatSpec(1).BitsPerSample, 24u);
  EXPECT_EQ(In.BitsPerSample(), 24u);
  In.SetFormatSelected(0);
  EXPECT_EQ(In.FormatSelected(), 0);
  EXPECT_EQ(In.BitsPerSample(), 16u);
  EXPECT_EQ(In.Size(), In.TotalSamples() * 4);

  TWMIn Max;
  Max.SetFileName(File);
  Max.SetOutputChannels(cnMaxAvailable);
  EXPECT_TRUE(Max.HighPrecision());
  EXPECT_EQ(Max.BitsPerSample(), 24u);
  Max.SetHighPrecision(false);  // ignored: the channel choice needs it
  EXPECT_TRUE(Max.HighPrecision());
}

// Ten seconds of LAME: exactly the decoded length, nothing announced beyond it, and a WAV
// conversion of exactly that length.
TEST(Mp3Reader, AnnouncesTheDecodedLength) {
  TTempDir Dir;
  const std::string Mp3 = Dir / "ten.mp3";
  ASSERT_TRUE(RunQuiet("lame --quiet --tt Title --ta Artist --tl Album --ty 2020 --tn 3 --tg Rock " +
                       Quote(SourceWav(Dir, 2, 44100, 441000)) + " " + Quote(Mp3)));
  TMP3In In;
  In.SetFileName(Mp3);
  ASSERT_TRUE(In.Valid());
  EXPECT_EQ(In.TotalSamples(), 441000);
  EXPECT_EQ(In.Size(), 441000 * 4);
  EXPECT_EQ(In.TotalTime(), 10u);
  EXPECT_EQ(Frames(FfmpegPcm(Mp3, 16), 2), 441000);
  EXPECT_EQ(In.CommonTags().Artist(), "Artist");
  EXPECT_EQ(In.CommonTags().Title(), "Title");
  EXPECT_EQ(In.CommonTags().Album(), "Album");
  EXPECT_EQ(In.CommonTags().Year(), "2020");
  EXPECT_EQ(In.CommonTags().Track(), "3");
  EXPECT_EQ(In.CommonTags().Genre(), "Rock");
  EXPECT_GT(In.Bitrate(), 100000u);
  EXPECT_FALSE(In.IsVBR());

  TWaveOut Out;
  Out.SetInput(&In);
  Out.SetFileName(Dir / "ten.wav");
  EXPECT_EQ(codec_test::RunToEnd(Out), "");
  Out.SetInput(nullptr);
  TWaveIn Wav;
  Wav.SetFileName(Dir / "ten.wav");
  EXPECT_EQ(Wav.TotalSamples(), 441000);
}

// No Xing or Info frame: the length is still the decoded one (the encoder's delay and padding
// included, as nothing says how long they are).
TEST(Mp3Reader, WithoutXingHeader) {
  TTempDir Dir;
  const std::string Mp3 = Dir / "plain.mp3";
  ASSERT_TRUE(RunQuiet("lame --quiet -t " + Quote(SourceWav(Dir, 1, 22050, 30000)) + " " + Quote(Mp3)));
  TMP3In In;
  In.SetFileName(Mp3);
  ASSERT_TRUE(In.Valid());
  const TBytes Pcm = ReadAll(In);
  EXPECT_EQ(Frames(Pcm, 1), In.TotalSamples());
  EXPECT_EQ(Pcm, FfmpegPcm(Mp3, 16));
  EXPECT_GE(In.TotalSamples(), 30000);
}

// A VBR file says so.
TEST(Mp3Reader, VariableBitrate) {
  TTempDir Dir;
  const std::string Mp3 = Dir / "vbr.mp3";
  ASSERT_TRUE(RunQuiet("lame --quiet -V 2 " + Quote(SourceWav(Dir, 2, 44100, 60000)) + " " + Quote(Mp3)));
  TMP3In In;
  In.SetFileName(Mp3);
  ASSERT_TRUE(In.Valid());
  EXPECT_TRUE(In.IsVBR());
  EXPECT_EQ(In.TotalSamples(), 60000);
}

TEST(WmaReader, WithoutTheRuntime) {
  TTempDir Dir;
  const std::string File = Wma(Dir, SourceWav(Dir, 1, 22050, 20000));
  codec_test::ExpectWithoutLibrary("WMVCORE.DLL", "libWMVCORE.so", [&] {
    TWMIn In;
    In.SetFileName(File);
    return !In.Valid() && InitMessage(In) == "libWMVCORE.so library could not be loaded.";
  });
}
