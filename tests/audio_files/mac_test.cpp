// Monkey's Audio reader and writer: our writer's files against ffmpeg's APE decoder, and our
// reader over them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <map>
#include <sstream>

#include "audio_files/ACS_MAC.h"
#include "audio_files/ACS_Wave.h"
#include "codec_fixtures.h"
#include "codec_missing_library.h"
#include "reader_tables.h"
#include "tags_samples.h"

using namespace codec_test;

namespace {

// Sets the compression level, then the optional tags, then the input and the file name, and runs
// the writer to its end. The result is RunToEnd's message, and the tests treat an empty one as
// success. With a null Tags pointer the file is written without tags.
std::string WriteApe(const std::string& Path, TAuInput& In, int Level = 2000, const TAPEv2Tags* Tags = nullptr) {
  TMACOut Out;
  Out.SetCompressionLevel(Level);
  if (Tags) Out.SetAPEv2Tags(*Tags);
  Out.SetInput(&In);
  Out.SetFileName(Path);
  return RunToEnd(Out);
}

// Any stat failure, not only a missing path, counts as the file being absent.
bool Exists(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0;
}

// One round-trip case: a compression level plus the sample width and channel count of the tone
// that is encoded at that level.
struct TLevelFormat {
  int Level;
  unsigned Bits, Channels;
};

// Builds a readable, unique test name from the case, e.g. level 3000, 24 bits, 2 channels gives
// "L3000_24bit_2ch". It uses only letters, digits and underscores, as gtest requires of parameter
// names.
std::string Name(const ::testing::TestParamInfo<TLevelFormat>& I) {
  return "L" + std::to_string(I.param.Level) + "_" + std::to_string(I.param.Bits) + "bit_" +
         std::to_string(I.param.Channels) + "ch";
}

// The full cross product of the cases: 5 levels × 3 widths × 2 channel counts gives 30 cases.
std::vector<TLevelFormat> AllLevelsAndFormats() {
  std::vector<TLevelFormat> All;
  for (int Level : {1000, 2000, 3000, 4000, 5000})
    for (unsigned Bits : {8u, 16u, 24u})
      for (unsigned Channels : {1u, 2u}) All.push_back({Level, Bits, Channels});
  return All;
}

}  // namespace

class MacRoundTrip : public ::testing::TestWithParam<TLevelFormat> {};

// WAV -> APE -> WAV through the writer and the reader is bit-exact, and ffmpeg agrees.
TEST_P(MacRoundTrip, WavApeWavBitExact) {
  const auto [Level, Bits, Channels] = GetParam();
  TTempDir Dir;
  // These reference bytes are compared three times: with ffmpeg's decode of the APE file, with the
  // reader's sizes, and with the WAV written back from the reader.
  const TBytes Pcm = Tone(Bits, Channels, 9001);
  WriteBytes(Dir / "in.wav", Wav(Pcm, Bits, Channels, 44100));
  TMACOut Out;
  Out.SetCompressionLevel(Level);
  // ConvertWav returns an empty message on success, so any failure text shows up in the assertion
  // output.
  ASSERT_EQ(ConvertWav(Out, Dir / "in.wav", Dir / "x.ape"), "");
  // ffmpeg is an independent decoder. Matching its output shows the writer's file is standard APE,
  // not just readable by our own reader.
  EXPECT_EQ(reader_tables::FfmpegPcm(Dir / "x.ape", Bits), Pcm);

  TMACIn Reader;
  Reader.SetFileName(Dir / "x.ape");
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Reader.BitsPerSample(), Bits);
  EXPECT_EQ(Reader.Channels(), Channels);
  EXPECT_EQ(Reader.SampleRate(), 44100u);
  // TotalSamples counts frames, while Size counts bytes. For 16-bit stereo, Size must be 9001 × 2
  // × 2 = 36004, which is what Pcm holds.
  EXPECT_EQ(Reader.TotalSamples(), 9001);
  EXPECT_EQ(Reader.Size(), int64_t(Pcm.size()));
  // The reader serves as the input of a WAV writer, so its GetData path is checked end to end.
  // TWaveIn then reads that WAV back.
  TWaveOut Back;
  Back.SetInput(&Reader);
  Back.SetFileName(Dir / "back.wav");
  ASSERT_EQ(RunToEnd(Back), "");
  TWaveIn Wave;
  Wave.SetFileName(Dir / "back.wav");
  EXPECT_EQ(ReadAll(Wave), Pcm);
}

// Runs every case from AllLevelsAndFormats and names each one with Name.
INSTANTIATE_TEST_SUITE_P(LevelsAndWidths, MacRoundTrip, ::testing::ValuesIn(AllLevelsAndFormats()), Name);

// An empty input cannot make an APE file: the run fails with the library's reason and no
// file is left.
TEST(MacWriter, EmptyInputFailsTheRun) {
  TTempDir Dir;
  // A zero-byte input with an ordinary 16-bit stereo 44100 Hz format.
  TRawPcmIn In(TBytes{}, 16, 2, 44100);
  // The run fails with the library's own wording. The file check after it shows the failed start
  // leaves nothing on disk.
  EXPECT_EQ(WriteApe(Dir / "e.ape", In), "MACDll error: input file too small");
  EXPECT_FALSE(Exists(Dir / "e.ape"));
}

TEST(MacWriter, CompressionLevelKeepsOnlyTheLevels) {
  // Each pair is a level set and the level read back. 1000, 3000 and 5000 are kept, while 3500, 0,
  // 6000 and -1000 fall back to 2000.
  const std::pair<int, int> Table[] = {{1000, 1000}, {3000, 3000}, {5000, 5000}, {3500, 2000},
                                       {0, 2000},    {6000, 2000}, {-1000, 2000}};
  for (const auto& [Set, Read] : Table) {
    TMACOut Out;
    Out.SetCompressionLevel(Set);
    EXPECT_EQ(Out.CompressionLevel(), Read) << Set;
  }
  TMACOut Out;
  // A fresh writer starts at level 2000, with MaxAudioBytes at -1.
  EXPECT_EQ(Out.CompressionLevel(), 2000);
  EXPECT_EQ(Out.MaxAudioBytes(), -1);
}

TEST(MacWriter, StartFailureIsExplained) {
  TRawPcmIn In(Tone(16, 2, 100), 16, 2, 44100);
  // The message joins the library's start error and the detailed reason with CRLF. The reason
  // includes the system error text for the missing directory.
  EXPECT_EQ(WriteApe("/nonexistent/dir/x.ape", In),
            "Error starting APECompress.\r\ninvalid output file (No such file or directory)");
  // A 32-bit source, integer or float, has no APE form.
  TRawPcmIn Wide(Tone(32, 2, 100), 32, 2, 44100);
  TTempDir Dir;
  // The unsupported-depth failure happens at start, and no output file is left behind.
  EXPECT_EQ(WriteApe(Dir / "w.ape", Wide), "Error starting APECompress.\r\ninput file unsupported bit depth");
  EXPECT_FALSE(Exists(Dir / "w.ape"));
  // The float WAV fixture must be written before its conversion can be tested. For the float
  // source, ConvertWav gives the same start error as raw 32-bit integer PCM.
  ASSERT_FALSE(FloatWav(Dir / "f.wav").empty());
  TMACOut Out;
  EXPECT_EQ(ConvertWav(Out, Dir / "f.wav", Dir / "f.ape"),
            "Error starting APECompress.\r\ninput file unsupported bit depth");
  EXPECT_FALSE(Exists(Dir / "f.ape"));
  // A writer that has an input but no file name fails with this message before the library is
  // involved.
  TMACOut NoName;
  NoName.SetInput(&In);
  EXPECT_EQ(RunToEnd(NoName), "File name is not assigned.");
}

// The writer's APEv2 tags land in the file (ffmpeg reads them); empty tags leave it untagged.
TEST(MacWriter, TagsTheFinishedFile) {
  TTempDir Dir;
  TAPEv2Tags Tags;
  // A title with a two-byte UTF-8 character, to show multibyte text reaches the file intact.
  Tags.SetTitle("Titel \xC3\xA4");
  Tags.SetArtist("Someone");
  Tags.SetTrack("7");
  TRawPcmIn In(Tone(16, 2, 3000), 16, 2, 44100);
  ASSERT_EQ(WriteApe(Dir / "t.ape", In, 2000, &Tags), "");
  // ffprobe prints one line per tag. The checks only look for the values as substrings, so key
  // spelling does not matter here.
  const std::string Meta =
      Capture("ffprobe -v error -show_entries format_tags -of default=nw=1 " + Quote(Dir / "t.ape"));
  EXPECT_NE(Meta.find("Titel \xC3\xA4"), std::string::npos) << Meta;
  EXPECT_NE(Meta.find("Someone"), std::string::npos) << Meta;
  // A fresh input for the second, untagged file.
  TRawPcmIn Plain(Tone(16, 2, 3000), 16, 2, 44100);
  ASSERT_EQ(WriteApe(Dir / "u.ape", Plain), "");
  const TBytes File = ReadBytes(Dir / "u.ape");
  ASSERT_GT(File.size(), 32u);
  // An APEv2 footer is the last 32 bytes and starts with "APETAGEX". rfind(..., 0) returns 0 only
  // when the tail starts with it, so a result other than 0 means no footer.
  EXPECT_NE(std::string(File.end() - 32, File.end()).rfind("APETAGEX", 0), 0u);
}

// The ID3v1 record at the end gives the tags; without one they stay empty. Times and sizes
// come from the library.
TEST(MacReader, Id3RecordAndTimes) {
  TTempDir Dir;
  // 8000 × 3 + 7992 = 31992 frames at 8000 Hz is 3.999 s. TotalTime truncates this to 3 seconds,
  // while LengthMS gives 3999.
  TRawPcmIn In(Tone(16, 1, 8000 * 3 + 7992, 8000), 16, 1, 8000);
  ASSERT_EQ(WriteApe(Dir / "a.ape", In), "");
  {
    TMACIn Reader;
    // Before any file is set, the length is 0 rather than an error.
    EXPECT_EQ(Reader.LengthMS(), 0);
    Reader.SetFileName(Dir / "a.ape");
    EXPECT_EQ(Reader.TotalTime(), 3u);  // 3.999 s
    EXPECT_EQ(Reader.LengthMS(), 3999);
    // An untagged file leaves both the common tags and the APEv2 tags empty.
    EXPECT_TRUE(Reader.CommonTags().Title().empty());
    EXPECT_TRUE(Reader.APEv2Tags().Track().empty());
    EXPECT_GT(Reader.AverageBitrate(), 0);
  }
  TBytes File = ReadBytes(Dir / "a.ape");
  // Builds an ID3v1 record of 128 bytes: "TAG", the title at offset 3, the artist at 33 and the
  // year at 93. The title is padded with spaces, which the reader trims to "A title".
  TBytes Id3(128, 0);
  std::memcpy(Id3.data(), "TAG", 3);
  std::memcpy(Id3.data() + 3, "A title  ", 9);
  std::memcpy(Id3.data() + 33, "An artist", 9);
  std::memcpy(Id3.data() + 93, "1999", 4);
  // Byte 125 stays zero, so byte 126 is read as the ID3v1.1 track number, 7.
  Id3[126] = 7;
  File.insert(File.end(), Id3.begin(), Id3.end());
  WriteBytes(Dir / "b.ape", File);
  TMACIn Reader;
  Reader.SetFileName(Dir / "b.ape");
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Reader.CommonTags().Title(), "A title");
  EXPECT_EQ(Reader.CommonTags().Artist(), "An artist");
  EXPECT_EQ(Reader.CommonTags().Year(), "1999");
  EXPECT_EQ(Reader.CommonTags().Track(), "7");
  // The track from the ID3v1 record also shows in the APEv2 tag view.
  EXPECT_EQ(Reader.APEv2Tags().Track(), "7");
  // The appended record is not decoded as audio: the bytes read equal the reported Size.
  EXPECT_EQ(ReadAll(Reader).size(), std::size_t(Reader.Size()));
}

TEST(MacReader, NotAnApeFile) {
  TTempDir Dir;
  TMACIn Missing;
  // The file does not exist, so init fails with the library's invalid-input message.
  Missing.SetFileName(Dir / "none.ape");
  EXPECT_EQ(InitMessage(Missing), "MACDll error: invalid input file");
  EXPECT_FALSE(Missing.Valid());
}

TEST(MacLibrary, MissingLibraryIsNamed) {
  // The lambda must return true, so both the reader's init and the writer's run must name the
  // missing library by its .so name.
  ExpectWithoutLibrary("MACDll.dll", "libMACDll.so", [] {
    TMACIn Reader;
    Reader.SetFileName("/nonexistent/x.ape");
    TRawPcmIn In(TBytes(4), 16, 1, 8000);
    TMACOut Out;
    Out.SetInput(&In);
    Out.SetFileName("/nonexistent/y.ape");
    return InitMessage(Reader) == "libMACDll.so library could not be loaded." &&
           RunToEnd(Out) == "libMACDll.so library could not be loaded.";
  });
}

namespace {

// Descriptor, header, seek table and stored WAV header: up to the first frame.
std::size_t ApeHeaderBytes(const TBytes& File) {
  // A file shorter than 76 bytes counts as all header.
  if (File.size() < 76) return File.size();
  // Reads an unsigned little-endian 32-bit field at a byte offset.
  auto Le32 = [&](std::size_t At) {
    return uint32_t(File[At]) | uint32_t(File[At + 1]) << 8 | uint32_t(File[At + 2]) << 16 |
           uint32_t(File[At + 3]) << 24;
  };
  // Sums the four fields at offsets 8, 12, 16 and 20, capped at the file size. For example, 52 +
  // 24 + 400 + 44 puts the first frame at byte 520.
  return std::min<std::size_t>(File.size(), std::size_t(Le32(8)) + Le32(12) + Le32(16) + Le32(20));
}

const reader_tables::TReaderKind& MacKind() {
  // Built once and shared by the three table tests. Its fields are positional: name, extension,
  // reader factory, file maker, reference decoder, header measurer, the expected failure messages
  // for bad or cut files, and the last flags. WithTags adds a second maker that writes tagged
  // files.
  static const reader_tables::TReaderKind Kind = reader_tables::WithTags(
      {"APE",
       ".ape",
       [] { return std::make_unique<TMACIn>(); },
       // No reference tool makes APE files: our writer does, and ffmpeg decodes them.
       [](const reader_tables::TShape&, const std::string& Wav, const std::string& File) {
         TMACOut Out;
         // The shape is not used: the format comes from the WAV that ConvertWav reads.
         return ConvertWav(Out, Wav, File).empty();
       },
       [](const reader_tables::TShape& S, const std::string& File) { return reader_tables::FfmpegPcm(File, S.Bits); },
       {},
       ApeHeaderBytes,
       "MACDll error: invalid input file",
       // A header alone opens, and its frames are missing; a cut frame fails its check.
       "MACDll error: I/O read error",
       "MACDll error: invalid input file",
       "MACDll error: decompressing frame",
       true},
      [](const reader_tables::TShape&, const std::string& Wav, const std::string& File) {
        TMACOut Out;
        // If the conversion fails, the file is not touched and the maker reports failure.
        if (!ConvertWav(Out, Wav, File).empty()) return false;
        // The record is appended to the finished file, so the tagged cases carry ID3v1 tags that
        // the reader takes as its common tags.
        reader_tables::AppendId3v1(File);
        return true;
      });
  return Kind;
}

}  // namespace

TEST(ReaderTables, MacStartsAndSeeks) {
  // The last shape passes an extra count, which makes a file long enough that, as its name says,
  // it spans two frames.
  reader_tables::RunStartAndSeekTable(MacKind(), {{"8-bit mono 11025", 8, 1, 11025},
                                                  {"16-bit stereo 44100", 16, 2, 44100},
                                                  {"24-bit stereo 48000", 24, 2, 48000},
                                                  {"16-bit mono 8000, two frames", 16, 1, 8000, "", 80000}});
}

TEST(ReaderTables, MacTwoFiles) {
  // Two files of different widths, channel counts and rates, both read through this kind's reader.
  reader_tables::RunTwoFilesTable(MacKind(), {"24-bit stereo 48000", 24, 2, 48000}, {"8-bit mono 11025", 8, 1, 11025});
}

// Runs the shared bad-input cases, which expect the failure messages given in MacKind.
TEST(ReaderTables, MacBadInput) { reader_tables::RunBadInputTable(MacKind()); }

// The decode buffer holds whole frames: 8190 bytes of 24-bit stereo, however much is asked.
TEST(MacReader, BufferHoldsWholeFrames) {
  TTempDir Dir;
  TRawPcmIn In(Tone(24, 2, 5000), 24, 2, 44100);
  ASSERT_EQ(WriteApe(Dir / "w.ape", In), "");
  TMACIn Reader;
  Reader.SetFileName(Dir / "w.ape");
  // Init is called directly, so GetData can be driven by hand and Flush must close the reader
  // afterwards.
  Reader.Init();
  uint8_t* P = nullptr;
  // N is both the request and the reply. 65536 bytes are asked for, and N returns the bytes
  // actually pointed to by P.
  uint32_t N = 65536;
  Reader.GetData(P, N);
  // 8190 bytes is 1365 frames of 6 bytes each, for 3-byte samples in two channels.
  EXPECT_EQ(N, 8190u);
  Reader.Flush();
}

namespace {

// ffprobe's tags of a file, by lower-case key.
std::map<std::string, std::string> ProbeTags(const std::string& Path) {
  // Maps each lower-case key to its value, for example "TAG:Title=X" becomes {"title", "X"}. A
  // repeated key keeps its last value.
  std::map<std::string, std::string> Tags;
  std::istringstream Lines(Capture("ffprobe -v error -show_entries format_tags -of default=nw=1 " + Quote(Path)));
  for (std::string Line; std::getline(Lines, Line);) {
    const std::size_t Eq = Line.find('=');
    // Skips ffprobe lines that are not tag lines or have no '='.
    if (Line.rfind("TAG:", 0) != 0 || Eq == std::string::npos) continue;
    // The key lies between the four-character "TAG:" prefix and the first '='.
    std::string Key = Line.substr(4, Eq - 4);
    // The cast to unsigned char avoids undefined behaviour from std::tolower on negative char
    // values.
    for (char& C : Key) C = char(std::tolower(static_cast<unsigned char>(C)));
    // Only the first '=' splits the line, so a value containing '=' is kept whole.
    Tags[Key] = Line.substr(Eq + 1);
  }
  return Tags;
}

}  // namespace

// What the writer tags, the reader reads back, as ffprobe reads the same file; the same
// reader then opens an untagged file and keeps none of it.
TEST(MacTags, WriterTagsReadBackAsFfprobeReadsThem) {
  TTempDir Dir;
  TAPEv2Tags Tags;
  Tags.SetTitle("Titel \xC3\xA4 und \xC3\xBC");
  Tags.SetArtist("Someone");
  Tags.SetAlbum("An album");
  Tags.SetYear("2024");
  Tags.SetComment("A comment");
  Tags.SetTrack("7");
  Tags.SetGenre("Jazz");
  const TBytes Pcm = Tone(16, 2, 3000);
  TRawPcmIn In(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteApe(Dir / "t.ape", In, 2000, &Tags), "");
  // A second input over the same PCM, so both files encode identical audio.
  TRawPcmIn Plain(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteApe(Dir / "u.ape", Plain), "");

  TMACIn Reader;
  Reader.SetFileName(Dir / "t.ape");
  ASSERT_TRUE(Reader.Valid());
  const TAPEv2Tags& Got = Reader.APEv2Tags();
  EXPECT_EQ(Got.Title(), Tags.Title());
  EXPECT_EQ(Got.Artist(), Tags.Artist());
  EXPECT_EQ(Got.Album(), Tags.Album());
  EXPECT_EQ(Got.Year(), Tags.Year());
  EXPECT_EQ(Got.Comment(), Tags.Comment());
  EXPECT_EQ(Got.Track(), Tags.Track());
  const TCommonTags& Common = Reader.CommonTags();
  EXPECT_EQ(Common.Title(), Tags.Title());
  EXPECT_EQ(Common.Artist(), Tags.Artist());
  EXPECT_EQ(Common.Album(), Tags.Album());
  EXPECT_EQ(Common.Year(), Tags.Year());
  EXPECT_EQ(Common.Track(), Tags.Track());
  // The genre was given to the writer, but the common tags read back none.
  EXPECT_EQ(Common.Genre(), "");

  const auto Probed = ProbeTags(Dir / "t.ape");
  // ffprobe sees seven tags in all; the loop below compares six of them with the reader's values.
  EXPECT_EQ(Probed.size(), 7u);
  for (const auto& [Key, Value] : std::map<std::string, std::string>{{"title", Got.Title()},
                                                                     {"artist", Got.Artist()},
                                                                     {"album", Got.Album()},
                                                                     {"year", Got.Year()},
                                                                     {"comment", Got.Comment()},
                                                                     {"track", Got.Track()}})
    EXPECT_EQ(Probed.count(Key) ? Probed.at(Key) : "(none)", Value) << Key;
  // Reading the tags does not disturb decoding: the audio still matches bit for bit.
  EXPECT_EQ(ReadAll(Reader), Pcm);

  // The same reader reopens the untagged file, and none of the first file's tags may remain.
  Reader.SetFileName(Dir / "u.ape");
  ASSERT_TRUE(Reader.Valid());
  EXPECT_EQ(Reader.CommonTags().Title(), "");
  EXPECT_EQ(Reader.CommonTags().Artist(), "");
  EXPECT_EQ(Reader.APEv2Tags().Title(), "");
  EXPECT_EQ(Reader.APEv2Tags().Track(), "");
  EXPECT_EQ(ReadAll(Reader), Pcm);
}

// A field wider than the record's is cut to it, never inside a character.
TEST(MacTags, WideFieldsAreCutOnACharacter) {
  TTempDir Dir;
  TAPEv2Tags Tags;
  // 29 ASCII bytes plus a two-byte character span bytes 30 and 31. The 30-byte field keeps only
  // the 29 't's.
  Tags.SetTitle(std::string(29, 't') + "\xC3\xA4" + "tail");  // "ä" across byte 30
  Tags.SetArtist(std::string(40, 'a'));
  Tags.SetComment(std::string(28, 'c') + "more");
  Tags.SetYear("2001-05-03");
  TRawPcmIn In(Tone(16, 1, 2000), 16, 1, 44100);
  ASSERT_EQ(WriteApe(Dir / "w.ape", In, 1000, &Tags), "");
  TMACIn Reader;
  Reader.SetFileName(Dir / "w.ape");
  // The reader's APEv2 values come cut to the record's widths: title and artist to 30 bytes,
  // comment to 28 and year to 4. An unset track reads "0". ffprobe still sees the full
  // 40-character artist in the file.
  EXPECT_EQ(Reader.APEv2Tags().Title(), std::string(29, 't'));
  EXPECT_EQ(Reader.APEv2Tags().Artist(), std::string(30, 'a'));
  EXPECT_EQ(Reader.APEv2Tags().Comment(), std::string(28, 'c'));
  EXPECT_EQ(Reader.APEv2Tags().Year(), "2001");
  EXPECT_EQ(Reader.APEv2Tags().Track(), "0");
  EXPECT_EQ(ProbeTags(Dir / "w.ape").at("artist"), Tags.Artist());
}

// APEv2 tags as other taggers write them: no header, keys in any case, the track with its
// count, binary items (cover art) among the text. An ID3v1 record, before or after the APEv2
// tag, wins.
TEST(MacTags, OtherTaggersShapesAndTheId3v1Record) {
  using tags_samples::ApeTag;
  TTempDir Dir;
  const TBytes Pcm = Tone(16, 2, 2500);
  TRawPcmIn In(Pcm, 16, 2, 44100);
  ASSERT_EQ(WriteApe(Dir / "a.ape", In), "");
  const TBytes Untagged = ReadBytes(Dir / "a.ape");
  // Album has the same third field as the cover art, and every case expects it empty, so it is not
  // taken as text. "3/12" is expected back as track "3".
  const TBytes Ape = ApeTag({{"TITLE", "Upper"},
                             {"Cover Art (Front)", std::string("f.jpg\0\xFF\xD8", 8), 2},
                             {"album", "Binary album", 2},
                             {"artist", "lower"},
                             {"Track", "3/12"},
                             {"Year", "1987"}});
  const TBytes Id3 = tags_samples::Id3v1Block({"From the record", "Its artist", "", "1970", "", 0, 9, 8});
  struct TCase {
    const char* Name;
    TBytes Tail;
    const char *Title, *Artist, *Album, *Year, *Track;
  } Cases[] = {
      {"footer only, with cover art", Ape, "Upper", "lower", "", "1987", "3"},
      {"then an ID3v1 record", tags_files::Concat({Ape, Id3}), "From the record", "Its artist", "", "1970", "9"},
      {"after an ID3v1 record", tags_files::Concat({Id3, Ape}), "From the record", "Its artist", "", "1970", "9"},
  };
  // One reader for all cases, so each file's tags must replace the last file's.
  TMACIn Reader;  // one reader, file after file
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case is the untagged file with its tail bytes appended.
    WriteBytes(Dir / "o.ape", tags_files::Concat({Untagged, C.Tail}));
    Reader.SetFileName(Dir / "o.ape");
    ASSERT_TRUE(Reader.Valid());
    EXPECT_EQ(Reader.CommonTags().Title(), C.Title);
    EXPECT_EQ(Reader.CommonTags().Artist(), C.Artist);
    EXPECT_EQ(Reader.CommonTags().Album(), C.Album);
    EXPECT_EQ(Reader.CommonTags().Year(), C.Year);
    EXPECT_EQ(Reader.CommonTags().Track(), C.Track);
    EXPECT_EQ(ReadAll(Reader), Pcm);
  }
  WriteBytes(Dir / "o.ape", tags_files::Concat({Untagged, Ape}));
  // ffprobe also reads the header-less APEv2 tag with its mixed-case keys.
  const auto Probed = ProbeTags(Dir / "o.ape");
  EXPECT_EQ(Probed.at("title"), "Upper");
  EXPECT_EQ(Probed.at("artist"), "lower");
}

// Tags that claim more than they hold give no tag or what they hold whole; the audio before
// them decodes whole either way.
TEST(MacTags, HostileAndCutTagsAreBounded) {
  using tags_samples::ApeTag;
  TTempDir Dir;
  const TBytes Pcm = Tone(8, 1, 1500);
  TRawPcmIn In(Pcm, 8, 1, 22050);
  ASSERT_EQ(WriteApe(Dir / "a.ape", In), "");
  const TBytes Untagged = ReadBytes(Dir / "a.ape");
  // The single item each hostile tag carries. The expected title says whether the reader kept it
  // ("T") or dropped the tag ("").
  const tags_samples::TApeItem Title{"Title", "T"};
  struct TCase {
    const char* Name;
    TBytes Tag;
    const char* Title;
  } Cases[] = {
      {"size past the file", ApeTag({Title}, true, 2000, 1 << 30), ""},
      {"size past the audio's end", ApeTag({Title}, false, 2000, std::int64_t(Untagged.size()) + 32), ""},
      {"size below a footer", ApeTag({Title}, false, 2000, 16), ""},
      {"a later version", ApeTag({Title}, false, 3000), ""},
      {"a count of four billion", ApeTag({Title}, false, 2000, -1, 0xFFFFFFFF), "T"},
      {"a value past the tag", ApeTag({Title, {"Artist", "A", 0, 0xFFFFFFF0}}), "T"},
      {"a value just past the items", ApeTag({Title, {"Artist", "A", 0, 2}}), "T"},
  };
  // One reader for all cases, so a bad tag must not leave state that breaks the next file.
  TMACIn Reader;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(Dir / "h.ape", tags_files::Concat({Untagged, C.Tag}));
    Reader.SetFileName(Dir / "h.ape");
    ASSERT_TRUE(Reader.Valid());
    EXPECT_EQ(Reader.CommonTags().Title(), C.Title);
    // Whatever happens to the tag, the audio before it decodes whole.
    EXPECT_EQ(ReadAll(Reader), Pcm);
  }
}
