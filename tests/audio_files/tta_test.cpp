// TTA reader and writer against ffmpeg's TrueAudio decoder and encoder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "audio_files/ACS_TTA.h"
#include "codec_fixtures.h"
#include "codec_missing_library.h"
#include "reader_tables.h"

using namespace codec_test;

namespace {

std::string WriteTta(const std::string& Path, TAuInput& In, const TId3v1Tags* V1 = nullptr,
                     const TId3v2Tags* V2 = nullptr) {
  TTTAOut Out;
  if (V1) Out.SetId3v1Tags(*V1);
  if (V2) Out.SetId3v2Tags(*V2);
  Out.SetInput(&In);
  Out.SetFileName(Path);
  return RunToEnd(Out);
}

// ffmpeg's decode of a file as raw samples of the width (8-bit unsigned).
TBytes FfmpegPcm(const std::string& Path, unsigned Bits) {
  const char* Format = Bits == 8 ? "u8" : Bits == 16 ? "s16le" : "s24le";
  return ToolPcm("ffmpeg -v error -i " + Quote(Path) + " -f " + Format + " -");
}

bool Exists(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0;
}

}  // namespace

class TtaRoundTrip : public ::testing::TestWithParam<TFormat> {};

// Our files decode bit-exactly in ffmpeg, and ffmpeg's decode bit-exactly in our reader.
TEST_P(TtaRoundTrip, BitExactBothWays) {
  const auto [Bits, Channels] = GetParam();
  TTempDir Dir;
  const TBytes Pcm = Tone(Bits, Channels, 50001);
  TRawPcmIn In(Pcm, Bits, Channels, 44100);
  ASSERT_EQ(WriteTta(Dir / "ours.tta", In), "");
  EXPECT_EQ(FfmpegPcm(Dir / "ours.tta", Bits), Pcm);

  TTTAIn Reader;
  Reader.SetFileName(Dir / "ours.tta");
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Reader.BitsPerSample(), Bits);
  EXPECT_EQ(Reader.Channels(), Channels);
  EXPECT_EQ(Reader.SampleRate(), 44100u);
  EXPECT_EQ(Reader.TotalSamples(), 50001);
  EXPECT_EQ(ReadAll(Reader), Pcm);

  WriteBytes(Dir / "in.wav", Wav(Pcm, Bits, Channels, 44100));
  ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -i " + Quote(Dir / "in.wav") + " -c:a tta " + Quote(Dir / "tool.tta")));
  TTTAIn Theirs;
  Theirs.SetFileName(Dir / "tool.tta");
  EXPECT_EQ(ReadAll(Theirs), Pcm);
}

INSTANTIATE_TEST_SUITE_P(Widths, TtaRoundTrip,
                         ::testing::Values(TFormat{8, 1}, TFormat{8, 2}, TFormat{16, 1}, TFormat{16, 2}, TFormat{24, 1},
                                           TFormat{24, 2}));

// 8-bit input is unsigned around 128; the encoder is handed signed samples, so the extremes
// survive: bytes 0, 128 and 255 come back as they went in.
TEST(TtaWriter, EightBitExtremes) {
  TTempDir Dir;
  const TBytes Pcm = {0, 128, 255, 1, 127, 129, 254, 0, 255, 128};
  TRawPcmIn In(Pcm, 8, 1, 8000);
  ASSERT_EQ(WriteTta(Dir / "e.tta", In), "");
  EXPECT_EQ(FfmpegPcm(Dir / "e.tta", 8), Pcm);
  TTTAIn Reader;
  Reader.SetFileName(Dir / "e.tta");
  EXPECT_EQ(ReadAll(Reader), Pcm);
}

// There is no float TrueAudio here: 32-bit input is refused with the reason, and no file is
// left behind.
TEST(TtaWriter, ThirtyTwoBitInputIsRefused) {
  TTempDir Dir;
  TRawPcmIn In(Tone(32, 2, 1000), 32, 2, 44100);
  const std::string Message = WriteTta(Dir / "f.tta", In);
  EXPECT_EQ(Message.rfind("Unable to open TrueAudio-file! Error: \"32-bit samples cannot be stored", 0), 0u) << Message;
  EXPECT_FALSE(Exists(Dir / "f.tta"));
}

// A write failure at the end (the frames are written when the file is completed) fails the
// run instead of ending it as a success; the partial file does not stay.
TEST(TtaWriter, WriteFailureFailsTheRun) {
  TTempDir Dir;
  TRawPcmIn In(Tone(16, 2, 100000), 16, 2, 44100);
  rlimit Old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
  auto* OldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit Small = Old;
  Small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  const std::string Message = WriteTta(Dir / "big.tta", In);
  setrlimit(RLIMIT_FSIZE, &Old);
  std::signal(SIGXFSZ, OldHandler);
  EXPECT_EQ(Message.rfind("Unable to compress block to TrueAudio-file! Error: \"the file cannot be written", 0), 0u)
      << Message;
  EXPECT_FALSE(Exists(Dir / "big.tta"));
}

// Tags: ID3v1 appended and ID3v2 in front, read by our reader (and the ID3v1 tag by ffprobe);
// the audio stays bit-exact in ffmpeg.
TEST(TtaTags, WrittenAndReadAroundTheAudio) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 20000);
  TRawPcmIn In(Pcm, 16, 2, 44100);
  TId3v1Tags V1;
  V1.SetTitle("Old title");
  V1.SetTrack(4);
  TId3v2Tags V2;
  V2.SetTitle("Tïtle");
  V2.SetArtist("Artist");
  V2.SetAlbum("Album");
  ASSERT_EQ(WriteTta(Dir / "t.tta", In, &V1, &V2), "");
  EXPECT_EQ(FfmpegPcm(Dir / "t.tta", 16), Pcm);
  // ffprobe shows the ID3v1 tag of a TTA file.
  EXPECT_EQ(Capture("ffprobe -v error -show_entries format_tags=title,track -of default=nw=1 " + Quote(Dir / "t.tta")),
            "TAG:title=Old title\nTAG:track=4\n");
  TTTAIn Reader;
  Reader.SetFileName(Dir / "t.tta");
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Reader.Id3v2Tags().Title(), "Tïtle");
  EXPECT_EQ(Reader.Id3v1Tags().Title(), "Old title");
  EXPECT_EQ(Reader.CommonTags().Album(), "Album");
  EXPECT_EQ(ReadAll(Reader), Pcm);
}

// A file with only an ID3v1 tag decodes from its first byte; its tag fills the common tags.
TEST(TtaTags, Id3v1OnlyFile) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 1, 9000);
  WriteBytes(Dir / "in.wav", Wav(Pcm, 16, 1, 22050));
  ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -i " + Quote(Dir / "in.wav") + " -c:a tta " + Quote(Dir / "v1.tta")));
  TBytes File = ReadBytes(Dir / "v1.tta");
  TBytes Id3(128, 0);
  std::memcpy(Id3.data(), "TAGOnly v1", 10);
  File.insert(File.end(), Id3.begin(), Id3.end());
  WriteBytes(Dir / "v1.tta", File);
  TTTAIn Reader;
  Reader.SetFileName(Dir / "v1.tta");
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Reader.CommonTags().Title(), "Only v1");
  EXPECT_EQ(ReadAll(Reader), Pcm);
}

// An ID3v2 tag claiming more bytes than the file holds is refused with the reader's text.
TEST(TtaTags, DamagedId3v2IsRefused) {
  TTempDir Dir;
  TRawPcmIn In(Tone(16, 1, 2000), 16, 1, 44100);
  ASSERT_EQ(WriteTta(Dir / "ok.tta", In), "");
  const TBytes Tag = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  WriteBytes(Dir / "bad.tta", tags_files::Concat({Tag, ReadBytes(Dir / "ok.tta")}));
  TTTAIn Reader;
  Reader.SetFileName(Dir / "bad.tta");
  EXPECT_FALSE(Reader.Valid());
  EXPECT_EQ(InitMessage(Reader), "Broken or unsupported Id3v2 tags was found!");
}

// An open reader cannot seek, so a start position has no effect on reading.
TEST(TtaReader, SeekFailsWhileOpen) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 30000);
  TRawPcmIn In(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteTta(Dir / "s.tta", In), "");
  TTTAIn Reader;
  Reader.SetFileName(Dir / "s.tta");
  Reader.Init();
  EXPECT_FALSE(Reader.Seekable());
  EXPECT_FALSE(Reader.Seek(1000));
  Reader.Flush();
  EXPECT_TRUE(Reader.Seekable());
}

namespace {

// A memory stream that counts the bytes read from it.
class TCountingStream : public TAuMemoryStream {
 public:
  using TAuMemoryStream::TAuMemoryStream;
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t N = TAuMemoryStream::Read(Buffer, Count);
    BytesRead += N > 0 ? N : 0;
    return N;
  }
  int64_t BytesRead = 0;
};

}  // namespace

// A stream source is copied once, when the reader opens: later changes are not seen.
TEST(TtaReader, StreamSourceIsCopiedOnce) {
  TTempDir Dir;
  const TBytes Pcm = Tone(24, 2, 12000);
  TRawPcmIn In(Pcm, 24, 2, 48000);
  ASSERT_EQ(WriteTta(Dir / "s.tta", In), "");
  const TBytes File = ReadBytes(Dir / "s.tta");
  TCountingStream Source(File);
  TTTAIn Reader;
  Reader.SetStream(&Source);
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Source.BytesRead, int64_t(File.size()));
  Source.Seek(0, TSeekOrigin::soBeginning);
  const TBytes Junk(File.size(), 0x55);
  Source.Write(Junk.data(), int64_t(Junk.size()));
  Reader.Init();
  uint8_t* P = nullptr;
  TBytes Out;
  for (uint32_t N = 4096; (Reader.GetData(P, N = 4096), N) > 0;) Out.insert(Out.end(), P, P + N);
  EXPECT_EQ(Out, Pcm);
  EXPECT_EQ(Source.BytesRead, int64_t(File.size()));
  Reader.Flush();
}

// A writer given a stream writes the same file into it.
TEST(TtaWriter, StreamTarget) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 7000);
  TRawPcmIn A(Pcm, 16, 2, 44100), B(Pcm, 16, 2, 44100);
  TId3v2Tags V2;
  V2.SetTitle("Streamed");
  ASSERT_EQ(WriteTta(Dir / "f.tta", A, nullptr, &V2), "");
  TAuMemoryStream Target;
  TTTAOut Out;
  Out.SetId3v2Tags(V2);
  Out.SetInput(&B);
  Out.SetStream(&Target);
  ASSERT_EQ(RunToEnd(Out), "");
  EXPECT_EQ(Target.Bytes(), ReadBytes(Dir / "f.tta"));
}

// Damaged frames and cut files end the data at the damage, after the frames before it, with
// the library's reason; a header without a rate is refused before anything divides by it.
TEST(TtaReader, DamagedTruncatedAndNonsenseFiles) {
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 100000);
  TRawPcmIn In(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteTta(Dir / "ok.tta", In), "");
  const TBytes File = ReadBytes(Dir / "ok.tta");
  for (const bool Cut : {false, true}) {
    TBytes Bad = File;
    if (Cut)
      Bad.resize(File.size() / 2);
    else
      for (std::size_t I = File.size() / 2; I < File.size() / 2 + 64; ++I) Bad[I] ^= 0xA5;
    WriteBytes(Dir / "bad.tta", Bad);
    TTTAIn Reader;
    Reader.SetFileName(Dir / "bad.tta");
    ASSERT_TRUE(Reader.Valid());
    const TBytes Out = ReadAll(Reader);
    EXPECT_EQ(Out.size() % 4, 0u);
    EXPECT_LT(Out.size(), Pcm.size());
    EXPECT_TRUE(std::equal(Out.begin(), Out.end(), Pcm.begin()));
    const std::string Message = Reader.Damage();
    EXPECT_EQ(Message.rfind("Unable to get data block from TrueAudio-file! Error: \"", 0), 0u) << Message;
  }

  // "TTA1", format 1, 2 channels, 16 bits, rate 0, 1000 frames, and the header's CRC.
  TBytes Header = {'T', 'T', 'A', '1', 1, 0, 2, 0, 16, 0, 0, 0, 0, 0, 0xE8, 3, 0, 0};
  uint32_t Crc = 0xFFFFFFFF;
  for (uint8_t Byte : Header) {
    Crc ^= Byte;
    for (int K = 0; K < 8; ++K) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  Crc ^= 0xFFFFFFFF;
  for (int K = 0; K < 4; ++K) Header.push_back(uint8_t(Crc >> (8 * K)));
  Header.resize(Header.size() + 64, 0);
  WriteBytes(Dir / "zero.tta", Header);
  TTTAIn Zero;
  Zero.SetFileName(Dir / "zero.tta");
  EXPECT_FALSE(Zero.Valid());
  EXPECT_EQ(InitMessage(Zero).rfind("Unable to open TrueAudio-file! Error: \"", 0), 0u);
}

// Missing files and sources that are not TTA at all.
TEST(TtaReader, MissingAndForeignFiles) {
  TTempDir Dir;
  TTTAIn Missing;
  Missing.SetFileName(Dir / "none.tta");
  EXPECT_FALSE(Missing.Valid());
  EXPECT_EQ(InitMessage(Missing), "Unable to open file for input!");
  for (const TBytes& Bytes : {TBytes{}, TBytes(5000, 0x5A), TBytes{'T', 'T', 'A', '1'}}) {
    WriteBytes(Dir / "x.tta", Bytes);
    TTTAIn Reader;
    Reader.SetFileName(Dir / "x.tta");
    EXPECT_FALSE(Reader.Valid());
    EXPECT_EQ(InitMessage(Reader).rfind("Unable to open TrueAudio-file! Error: \"", 0), 0u);
  }
}

TEST(TtaLibrary, MissingLibraryIsNamed) {
  ExpectWithoutLibrary("TTALib.dll", "libTTALib.so", [] {
    TTTAIn Reader;
    Reader.SetFileName("/nonexistent/x.tta");
    TRawPcmIn In(TBytes(4), 16, 1, 8000);
    TTTAOut Out;
    Out.SetInput(&In);
    Out.SetFileName("/nonexistent/y.tta");
    return InitMessage(Reader) == "libTTALib.so library could not be loaded." &&
           RunToEnd(Out) == "libTTALib.so library could not be loaded.";
  });
}

namespace {

// The header and the seek table: 22 bytes, 4 per frame of 256/245 s, and their CRC.
std::size_t TtaHeaderBytes(const TBytes& File) {
  if (File.size() < 22) return File.size();
  auto Le32 = [&](std::size_t At) {
    return uint32_t(File[At]) | uint32_t(File[At + 1]) << 8 | uint32_t(File[At + 2]) << 16 |
           uint32_t(File[At + 3]) << 24;
  };
  const uint32_t Rate = Le32(10), Samples = Le32(14);
  const uint32_t FrameLength = Rate * 256 / 245;
  const std::size_t Frames = FrameLength ? (Samples + FrameLength - 1) / FrameLength : 0;
  return std::min(File.size(), 22 + 4 * Frames + 4);
}

const reader_tables::TReaderKind& TtaKind() {
  static const reader_tables::TReaderKind Kind = reader_tables::WithTags({
      "TTA",
      ".tta",
      [] { return std::make_unique<TTTAIn>(); },
      [](const reader_tables::TShape&, const std::string& Wav, const std::string& File) {
        return RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a tta " + Quote(File));
      },
      [](const reader_tables::TShape& S, const std::string& File) { return reader_tables::FfmpegPcm(File, S.Bits); },
      {},
      TtaHeaderBytes,
      "Unable to open TrueAudio-file! Error: \"the file is empty\"",
      "Unable to get data block from TrueAudio-file! Error: \"the file is truncated\"",
      "Unable to open TrueAudio-file! Error: \"not a TrueAudio file (Invalid data found when processing input)\"",
      "Unable to get data block from TrueAudio-file! Error: \"the file is truncated\"",
      false},
      [](const reader_tables::TShape&, const std::string& Wav, const std::string& File) {
        if (!RunQuiet("ffmpeg -v error -y -i " + Quote(Wav) + " -c:a tta " + Quote(File))) return false;
        reader_tables::AppendId3v1(File);
        return true;
      });
  return Kind;
}

}  // namespace

// Start positions are reached by decoding up to them; seeking while reading fails.
TEST(ReaderTables, TtaStartsAndSeeks) {
  reader_tables::RunStartAndSeekTable(TtaKind(), {{"8-bit mono 11025", 8, 1, 11025},
                                                  {"16-bit stereo 44100", 16, 2, 44100},
                                                  {"24-bit stereo 96000", 24, 2, 96000},
                                                  {"24-bit mono 22050", 24, 1, 22050},
                                                  {"16-bit 6 channels 48000", 16, 6, 48000}});
}

TEST(ReaderTables, TtaTwoFiles) {
  reader_tables::RunTwoFilesTable(TtaKind(), {"24-bit stereo 48000", 24, 2, 48000}, {"8-bit mono 11025", 8, 1, 11025});
}

TEST(ReaderTables, TtaBadInput) { reader_tables::RunBadInputTable(TtaKind()); }
