/*
 * Tests the ID3v2 reader and writer through file descriptors, using tags made by ffmpeg and by
 * Id3v2Tag from tags_samples. It covers versions 2.2, 2.3 and 2.4, text encodings, skipping of
 * other frames, damaged frames and headers, and writing a tag in front of the audio. ffprobe
 * confirms that a written tag is readable by another program. Each test states where a read or
 * write must leave the descriptor: at the end of the tag or at the offset it had. The last test
 * lowers the file size limit to make a write fail.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "audio_files/ACS_Tags.h"
#include "tags_samples.h"
#include "tags_test_files.h"

using namespace tags_files;
using namespace tags_samples;

namespace {

const std::string kSnowman =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x98\x83";  // "Grüße ☃"

class Id3v2 : public ::testing::Test {
 protected:
  // Writes Bytes to a file in the fixture's temporary directory and returns its path; a later call
  // with the same name overwrites it.
  std::string File(const TBytes& Bytes, const std::string& Name = "t.bin") {
    const std::string Path = Dir / Name;
    WriteBytes(Path, Bytes);
    return Path;
  }
  // An MP3 of silence made by ffmpeg, with extra arguments for its tag.
  std::string Mp3(const std::string& Name, const std::string& TagArgs) {
    // Makes 0.1 seconds of mono silence at 44100 Hz with libmp3lame; TagArgs chooses the tag
    // version and metadata.
    const std::string Path = Dir / Name;
    const bool Made = RunQuiet(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 "
        "-c:a libmp3lame " +
        TagArgs + " " + Quote(Path));
    // Uses EXPECT rather than ASSERT, so the path is returned even on failure and the reading test
    // then fails.
    EXPECT_TRUE(Made) << "ffmpeg could not make " << Name;
    return Path;
  }
  TTempDir Dir;
};

TEST_F(Id3v2, ReadsFfmpegVersion3WithUtf16) {
  const std::string Path = Mp3("v3.mp3", "-id3v2_version 3 -metadata title=" + Quote(kSnowman) +
                                             " -metadata artist=Art -metadata album=Alb -metadata date=1999"
                                             " -metadata track=5 -metadata genre=Jazz");
  TFd Fd(Path, O_RDONLY);
  TId3v2Tags Tags;
  // Presents only peeks: the offset stays at 0.
  ASSERT_TRUE(Tags.Presents(Fd.get()));
  EXPECT_EQ(Fd.Position(), 0);
  ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
  // New() is true for this version 3 tag, while the version 2 tag in ReadsVersion22Keys gives
  // false.
  EXPECT_TRUE(Tags.New());
  EXPECT_EQ(Tags.Title(), kSnowman);
  EXPECT_EQ(Tags.Artist(), "Art");
  EXPECT_EQ(Tags.Album(), "Alb");
  EXPECT_EQ(Tags.Year(), "1999");
  EXPECT_EQ(Tags.Track(), "5");
  EXPECT_EQ(Tags.Genre(), "Jazz");
  std::uint8_t Next = 0;
  ASSERT_EQ(read(Fd.get(), &Next, 1), 1);
  EXPECT_EQ(Next, 0xFF);  // the first audio frame follows the tag
}

TEST_F(Id3v2, ReadsFfmpegVersion4WithLongUtf8Frames) {
  // Frames of 128 bytes and more have sizes whose syncsafe and plain forms differ.
  std::string Long;
  // kSnowman is 11 bytes, so the title is 440 bytes; ffmpeg writes version 4, with syncsafe frame
  // sizes, when no version is given.
  for (int I = 0; I < 40; ++I) Long += kSnowman;
  const std::string Path = Mp3("v4.mp3", "-metadata title=" + Quote(Long) + " -metadata artist=After");
  TFd Fd(Path, O_RDONLY);
  TId3v2Tags Tags;
  ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
  EXPECT_EQ(Tags.Title(), Long);
  // Artist follows the long title, so it is read only if the reader stepped over the title by its
  // syncsafe size.
  EXPECT_EQ(Tags.Artist(), "After");
}

TEST_F(Id3v2, ReadsVersion22Keys) {
  // Version 2 frames have three-character identifiers and 3-byte sizes. TAL uses UTF-16 with a
  // little-endian mark, and 7 padding bytes follow the frames.
  const TBytes Tag = Id3v2Tag(2,
                              {{"TT2", TextData(0, "Caf\xE9")},
                               {"TP1", TextData(3, "Art")},
                               {"TAL", TextData(1, TBytes{0xFF, 0xFE, 'A', 0, 'l', 0})},
                               {"COM", TextData(0, "not kept")}},
                              7);
  TFd Fd(File(Concat({Tag, FakeAudio()})), O_RDONLY);
  TId3v2Tags Tags;
  ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
  EXPECT_FALSE(Tags.New());
  EXPECT_EQ(Tags.Title(), "Caf\xC3\xA9");
  EXPECT_EQ(Tags.Artist(), "Art");
  EXPECT_EQ(Tags.Album(), "Al");
  EXPECT_EQ(Tags.Comment(), "");
  // TIT2 reads as null after this version 2 tag, even though Title() returns its text.
  EXPECT_TRUE(Tags.GetValue("TIT2").IsNull());
  // The offset ends after the padding, at the first audio byte.
  EXPECT_EQ(Fd.Position(), std::int64_t(Tag.size()));
}

struct TTextCase {
  const char* Name;
  TBytes Data;
  std::string Expected;
};

TEST_F(Id3v2, TextEncodings) {
  // Encoding byte 0 is Latin-1, cut at a zero byte. Byte 1 is UTF-16 with an optional byte-order
  // mark, read little-endian without one. Byte 2 is big-endian UTF-16, byte 3 is UTF-8, and any
  // other value yields an empty title. A surrogate pair joins into one four-byte character, while
  // a lone surrogate and a cut UTF-8 sequence each become the same three-byte replacement
  // sequence.
  const std::vector<TTextCase> Cases = {
      {"Latin-1", TextData(0, std::string("Caf\xE9\0tail", 9)), "Caf\xC3\xA9"},
      {"UTF-16 little-endian mark", TextData(1, TBytes{0xFF, 0xFE, 'T', 0, 'i', 0, 0, 0}), "Ti"},
      {"UTF-16 big-endian mark", TextData(1, TBytes{0xFE, 0xFF, 0, 'T', 0x26, 0x03}), "T\xE2\x98\x83"},
      {"UTF-16 without mark", TextData(1, TBytes{'T', 0, 'i', 0}), "Ti"},
      {"UTF-16 big-endian without mark", TextData(2, TBytes{0, 'T', 0, 'i'}), "Ti"},
      {"UTF-16 surrogate pair", TextData(1, TBytes{0xFF, 0xFE, 0x3C, 0xD8, 0xB5, 0xDF}), "\xF0\x9F\x8E\xB5"},
      {"UTF-16 lone surrogate", TextData(1, TBytes{0xFF, 0xFE, 0x3C, 0xD8}), "\xEF\xBF\xBD"},
      {"UTF-8", TextData(3, kSnowman), kSnowman},
      {"malformed UTF-8", TextData(3, std::string("a\xC3", 2)), "a\xEF\xBF\xBD"},
      {"unknown encoding", TextData(7, "x"), ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each title sits alone in a version 3 tag with no audio after it.
    TFd Fd(File(Id3v2Tag(3, {{"TIT2", Case.Data}})), O_RDONLY);
    TId3v2Tags Tags;
    ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
    EXPECT_EQ(Tags.Title(), Case.Expected);
  }
}

TEST_F(Id3v2, OtherFramesArePassedOver) {
  // All of APIC's data bytes have the high bit set, and the reader must skip the frame by its
  // 300-byte size to reach TIT2. TSSE and COMM are not container keys.
  const TBytes Tag = Id3v2Tag(3, {{"APIC", TBytes(300, 0x80)},
                                  {"TSSE", TextData(0, "enc")},
                                  {"COMM", TextData(0, "eng\0c")},
                                  {"TIT2", TextData(0, "T")}});
  TFd Fd(File(Tag), O_RDONLY);
  TId3v2Tags Tags;
  ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
  EXPECT_EQ(Tags.Title(), "T");
  EXPECT_TRUE(Tags.GetValue("COMM").IsNull());
}

struct TDamageCase {
  const char* Name;
  TBytes Tag;
};

TEST_F(Id3v2, DamagedFramesKeepWhatCameBeforeAndEndAfterTheTag) {
  const TFrame Good3{"TIT2", TextData(0, "Kept")};
  const TFrame Good4{"TIT2", TextData(3, "Kept")};
  // Its size reaches beyond the tag; Lost follows it and must not be read.
  const TFrame Bad{"TALB", TextData(0, "x"), 0x7FFFFFF};
  const TFrame Lost{"TPE1", TextData(0, "lost")};
  // A version 4 tag whose second frame has a plain size of 128 (00 00 00 80).
  TBytes PlainSize = Id3v2Tag(3, {Good4, {"TPE1", TBytes(128, 'x')}, Lost}, 4);
  // The frames are built with plain version 3 sizes, then the header is changed to say version 4.
  // The TPE1 size of 128 thus has a byte with its high bit set, which a syncsafe size cannot hold.
  PlainSize[3] = 4;
  // Every case but the last has 4 padding bytes. The last tag holds one 15-byte frame (10 header
  // bytes plus 5 data bytes) but claims 24 bytes, leaving 9 audio bytes, too few for a 10-byte
  // frame header. In each case reading succeeds, keeps the title and ends at the size the header
  // states.
  const std::vector<TDamageCase> Cases = {
      {"size past the tag", Id3v2Tag(3, {Good3, Bad, Lost}, 4)},
      {"size past the tag, version 4", Id3v2Tag(4, {Good4, Bad, Lost}, 4)},
      {"size past the tag, version 2", Id3v2Tag(2, {{"TT2", TextData(0, "Kept")}, {"TAL", {0}, 0xFFFFFF}}, 4)},
      {"lower-case identifier", Id3v2Tag(3, {Good3, {"tpe1", TextData(0, "lost")}, Lost}, 4)},
      {"plain size in version 4", PlainSize},
      {"frame header cut by the tag's end", Id3v2Tag(3, {Good3}, 0, 0, 15 + 9)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFd Fd(File(Concat({Case.Tag, FakeAudio(300)})), O_RDONLY);
    TId3v2Tags Tags;
    EXPECT_TRUE(Tags.ReadFromFile(Fd.get()));
    EXPECT_EQ(Tags.Title(), "Kept");
    EXPECT_EQ(Tags.Artist(), "");
    std::uint32_t Size = 0;
    // Decodes the header's syncsafe size from bytes 6 to 9, 7 bits each; the samples never set the
    // high bits, so the OR is exact.
    for (int I = 6; I < 10; ++I) Size = (Size << 7) | Case.Tag[I];
    EXPECT_EQ(Fd.Position(), std::int64_t(10 + Size));
  }
}

TEST_F(Id3v2, TagLongerThanTheFileIsRefused) {
  // The header claims 5000 bytes, while the file holds only 15 bytes after the header.
  const TBytes Tag = Id3v2Tag(3, {{"TIT2", TextData(0, "T")}}, 0, 0, 5000);
  TFd Fd(File(Tag), O_RDONLY);
  TId3v2Tags Tags;
  // Presents judges only the 10-byte header.
  EXPECT_TRUE(Tags.Presents(Fd.get()));
  EXPECT_FALSE(Tags.ReadFromFile(Fd.get()));
  EXPECT_EQ(Tags.Title(), "");
  // Reading fails and clears the title, yet the offset stands at 10 + 5000, past the file's end.
  EXPECT_EQ(Fd.Position(), 5010);
}

struct THeaderCase {
  const char* Name;
  TBytes Header;
  bool Valid;
};

TEST_F(Id3v2, HeaderChecks) {
  // Each version accepts only its own flag bits in these cases: 0x40 but not 0x20 in 2.2, and 0x10
  // in 2.4 but not in 2.3; 0x08 is refused in 2.4. Version 5, revision 0xFF, a size byte with its
  // high bit set, a missing mark and a header cut to 5 bytes are all refused.
  const std::vector<THeaderCase> Cases = {
      {"2.3", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, true},
      {"2.4 with footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 0}, true},
      {"2.2 compression bit", {'I', 'D', '3', 2, 0, 0x40, 0, 0, 0, 0}, true},
      {"2.2 bit 5", {'I', 'D', '3', 2, 0, 0x20, 0, 0, 0, 0}, false},
      {"2.3 bit 4", {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 0}, false},
      {"2.4 bit 3", {'I', 'D', '3', 4, 0, 0x08, 0, 0, 0, 0}, false},
      {"version 5", {'I', 'D', '3', 5, 0, 0, 0, 0, 0, 0}, false},
      {"revision FF", {'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 0}, false},
      {"size byte 80", {'I', 'D', '3', 3, 0, 0, 0, 0x80, 0, 0}, false},
      {"no mark", {'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}, false},
      {"short", {'I', 'D', '3', 3, 0}, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFd Fd(File(Concat({FakeAudio(5), Case.Header})), O_RDONLY);
    // The header starts at offset 5, after five audio bytes; the checks must leave the offset
    // there whether they accept or refuse.
    lseek(Fd.get(), 5, SEEK_SET);
    TId3v2Tags Tags;
    EXPECT_EQ(Tags.Presents(Fd.get()), Case.Valid);
    EXPECT_EQ(Fd.Position(), 5);
    if (!Case.Valid) {
      EXPECT_FALSE(Tags.ReadFromFile(Fd.get()));
      EXPECT_EQ(Fd.Position(), 5);
    }
  }
}

TEST_F(Id3v2, WrittenTagIsReadByFfprobeAndByUs) {
  // Version 0 together with an empty metadata map makes an MP3 with no tag.
  const std::string Path = Mp3("plain.mp3", "-id3v2_version 0 -map_metadata -1");
  const TBytes Audio = ReadBytes(Path);
  std::string Long(300, 'x');
  TId3v2Tags Out;
  Out.SetTitle(Long + kSnowman);
  Out.SetAlbum("Caf\xC3\xA9");
  Out.SetArtist("");
  Out.SetTrack("7");
  Out.SetComment("not written");
  {
    TFd Fd(Path, O_RDWR);
    // The tag goes to the file's start whatever the offset, and the offset is put back at 11.
    lseek(Fd.get(), 11, SEEK_SET);
    ASSERT_TRUE(Out.WriteToFile(Fd.get(), true));
    EXPECT_EQ(Fd.Position(), 11);
  }
  const TBytes Bytes = ReadBytes(Path);
  const std::size_t TagBytes = Bytes.size() - Audio.size();
  // The tag is padded to a multiple of 16 bytes and the audio follows it unchanged; byte 3 shows
  // that version 4 was written.
  EXPECT_EQ(TagBytes % 16, 0u);
  EXPECT_EQ(TBytes(Bytes.begin() + std::ptrdiff_t(TagBytes), Bytes.end()), Audio);
  EXPECT_EQ(Bytes[3], 4);

  const std::string Probe = Capture(
      "ffprobe -v error -show_entries format_tags=title,album,track,artist -of "
      "default=nw=1 " +
      Quote(Path));
  // The 300-byte title makes a frame longer than 127 bytes, so ffprobe must read a syncsafe size
  // that differs from the plain one. The empty artist is not written at all.
  EXPECT_NE(Probe.find("TAG:title=" + Long + kSnowman + "\n"), std::string::npos) << Probe;
  EXPECT_NE(Probe.find("TAG:album=Caf\xC3\xA9\n"), std::string::npos) << Probe;
  EXPECT_NE(Probe.find("TAG:track=7\n"), std::string::npos) << Probe;
  EXPECT_EQ(Probe.find("artist"), std::string::npos) << Probe;

  TFd Fd(Path, O_RDONLY);
  TId3v2Tags In;
  ASSERT_TRUE(In.ReadFromFile(Fd.get()));
  EXPECT_EQ(In.Title(), Long + kSnowman);
  EXPECT_EQ(In.Album(), "Caf\xC3\xA9");
  EXPECT_EQ(In.Track(), "7");
  EXPECT_EQ(In.GetValue("TALB").Kind(), TTagValue::TKind::Wide);  // Unicode: UTF-8 frames
  EXPECT_EQ(In.GetValue("TRCK").Kind(), TTagValue::TKind::Ansi);  // ANSI text: Latin-1 frames
  // The offset ends right after the tag and its padding.
  EXPECT_EQ(Fd.Position(), std::int64_t(TagBytes));
}

struct TEncodingCase {
  const char* Name;
  TTagValue Title;
  bool Unicode;
  std::uint8_t Encoding;
};

TEST_F(Id3v2, WrittenEncodings) {
  // The value's kind and the Unicode argument together choose the written encoding. Wide text
  // becomes UTF-8 (3) when Unicode is true and Latin-1 (0) when it is false. Ansi text stays
  // Latin-1 even with Unicode true. Wide text that Latin-1 cannot hold is still written as UTF-8.
  const std::vector<TEncodingCase> Cases = {
      {"wide text as Unicode", TTagValue::Wide("Caf\xC3\xA9"), true, 3},
      {"wide text as ANSI", TTagValue::Wide("Caf\xC3\xA9"), false, 0},
      {"ANSI text", TTagValue::Ansi("Caf\xC3\xA9"), true, 0},
      {"beyond Latin-1 as ANSI keeps its text", TTagValue::Wide(kSnowman), false, 3},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The file starts empty, so the tag is its whole content.
    const std::string Path = File({});
    TId3v2Tags Out;
    Out.SetValue("TIT2", Case.Title);
    {
      TFd Fd(Path, O_RDWR);
      ASSERT_TRUE(Out.WriteToFile(Fd.get(), Case.Unicode));
    }
    const TBytes Bytes = ReadBytes(Path);
    ASSERT_GT(Bytes.size(), 20u);
    EXPECT_EQ(std::string(Bytes.begin() + 10, Bytes.begin() + 14), "TIT2");
    // Offset 20 follows the 10-byte tag header and the 10-byte frame header, so it holds the
    // frame's encoding byte.
    EXPECT_EQ(Bytes[20], Case.Encoding);
    TFd Fd(Path, O_RDONLY);
    TId3v2Tags In;
    ASSERT_TRUE(In.ReadFromFile(Fd.get()));
    EXPECT_EQ(In.Title(), Case.Title.Text());
  }
}

TEST_F(Id3v2, WritingShiftsLargeFilesIntact) {
  TBytes Audio(200003);
  // The byte pattern does not repeat, so a misplaced or repeated block during the shift would
  // show.
  for (std::size_t I = 0; I < Audio.size(); ++I) Audio[I] = static_cast<std::uint8_t>(I * 31 + I / 251);
  const std::string Path = File(Audio);
  TId3v2Tags Out;
  Out.SetTitle("T");
  {
    // O_APPEND makes every write go to the file's end, yet the tag must still land in front.
    TFd Fd(Path, O_RDWR | O_APPEND);
    ASSERT_TRUE(Out.WriteToFile(Fd.get(), true));
  }
  const TBytes Bytes = ReadBytes(Path);
  // The 32 bytes are the 10-byte header, a 12-byte TIT2 frame (10 header bytes, the encoding byte
  // and "T") and 10 padding bytes that round the tag up to a multiple of 16.
  ASSERT_EQ(Bytes.size(), Audio.size() + 32);
  EXPECT_TRUE(std::equal(Audio.begin(), Audio.end(), Bytes.begin() + 32));
}

TEST_F(Id3v2, FailedWriteLeavesTheFileUntouched) {
  const std::string Path = File(FakeAudio(1000));
  TId3v2Tags Out;
  Out.SetTitle("T");
  {
    TFd Fd(Path, O_RDONLY);
    // The write fails on a read-only descriptor and the file stays unchanged.
    EXPECT_FALSE(Out.WriteToFile(Fd.get(), true));
  }
  EXPECT_EQ(ReadBytes(Path), FakeAudio(1000));

  // No room to grow the file.
  struct sigaction Ignore = {}, Old = {};
  // Ignoring SIGXFSZ makes an oversized write return an error instead of ending the process.
  Ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &Ignore, &Old);
  rlimit Saved;
  getrlimit(RLIMIT_FSIZE, &Saved);
  rlimit Small = Saved;
  // The file is 1000 bytes, and the 32-byte tag would take it to 1032, past the 1010-byte limit.
  Small.rlim_cur = 1010;
  bool Written = true;
  {
    TFd Fd(Path, O_RDWR);
    // The limit is lowered only around the write and restored right after it, so the test's own
    // file reads are not limited.
    setrlimit(RLIMIT_FSIZE, &Small);
    Written = Out.WriteToFile(Fd.get(), true);
    setrlimit(RLIMIT_FSIZE, &Saved);
  }
  sigaction(SIGXFSZ, &Old, nullptr);
  EXPECT_FALSE(Written);
  // The failed write must leave no partial shift or header behind.
  EXPECT_EQ(ReadBytes(Path), FakeAudio(1000));
}

}  // namespace
