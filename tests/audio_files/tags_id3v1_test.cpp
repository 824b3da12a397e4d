/*
 * Tests reading and writing the 128-byte ID3v1 block at a file's end through descriptors. It
 * covers the version 1.1 track byte, trimming and text conversion of fields, year and genre
 * fallbacks, genre lookup by name, absent or short blocks, and appended blocks. The Id3v1 fixture
 * writes each sample to t.mp3 in a temporary directory, overwriting the file on every call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_files/ACS_Tags.h"
#include "tags_samples.h"
#include "tags_test_files.h"

using namespace tags_files;
using tags_samples::FakeAudio;
using tags_samples::Id3v1Block;
using tags_samples::TId3v1Fields;

namespace {

class Id3v1 : public ::testing::Test {
 protected:
  std::string File(const TBytes& Bytes) {
    const std::string Path = Dir / "t.mp3";
    WriteBytes(Path, Bytes);
    return Path;
  }
  TTempDir Dir;
};

struct TTrackCase {
  const char* Name;
  std::string Comment;
  int Byte125, Byte126;
  std::string ExpectedComment;
  int ExpectedTrack;
};

TEST_F(Id3v1, TrackOnlyInTheVersion11Form) {
  const std::string C28(28, 'c');
  // The comment starts at block offset 97 (3 mark bytes, three 30-byte fields, 4 year bytes), so
  // Byte125 and Byte126 are its last two bytes. Only a zero at 125 followed by a nonzero byte at
  // 126 is read as a track.
  const std::vector<TTrackCase> Cases = {
      {"v1.1 track", C28, 0, 5, C28, 5},
      {"zero track: 30-byte comment", C28, 0, 0, C28, 0},
      {"v1.0 comment ending in ' 7'", C28, ' ', '7', C28 + " 7", 0},
      {"v1.0 full comment", std::string(30, 'd'), -1, -1, std::string(30, 'd'), 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TId3v1Fields F;
    F.Comment = Case.Comment;
    F.Byte125 = Case.Byte125;
    F.Byte126 = Case.Byte126;
    // Each case writes a block with no audio, so the file is exactly 128 bytes.
    TFd Fd(File(Id3v1Block(F)), O_RDONLY);
    TId3v1Tags Tags;
    ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
    EXPECT_EQ(Tags.Comment(), Case.ExpectedComment);
    EXPECT_EQ(Tags.Track(), Case.ExpectedTrack);
  }
}

TEST_F(Id3v1, FieldsAreTrimmedAndConverted) {
  TId3v1Fields F;
  // Surrounding spaces and the tab are trimmed, and the single high byte comes back as a two-byte
  // UTF-8 sequence.
  F.Title = "  Caf\xE9 \t";
  // Artist stops at its first zero byte.
  F.Artist = std::string("Art\0junk", 8);
  F.Album = "Album";
  F.Year = " 99 ";
  F.Genre = 8;
  TFd Fd(File(tags_files::Concat({FakeAudio(), Id3v1Block(F)})), O_RDONLY);
  TId3v1Tags Tags;
  ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
  EXPECT_EQ(Tags.Title(), "Caf\xC3\xA9");
  EXPECT_EQ(Tags.Artist(), "Art");
  EXPECT_EQ(Tags.Album(), "Album");
  EXPECT_EQ(Tags.Year(), 99);
  EXPECT_EQ(Tags.Genre(), "Jazz");
  // Reading leaves the offset at the end of the block: 64 audio bytes plus 128.
  EXPECT_EQ(Fd.Position(), std::int64_t(64 + 128));
}

TEST_F(Id3v1, YearAndGenreEdgeCases) {
  TId3v1Fields F;
  F.Year = "19x9";
  // Genre 200 lies beyond the table, so the id falls back to 12, the same id a new container
  // starts with.
  F.Genre = 200;
  TFd Fd(File(Id3v1Block(F)), O_RDONLY);
  TId3v1Tags Tags;
  ASSERT_TRUE(Tags.ReadFromFile(Fd.get()));
  EXPECT_EQ(Tags.Year(), 0);
  EXPECT_EQ(Tags.GenreId(), 12);
  EXPECT_EQ(Tags.Genre(), "Other");
}

TEST(Id3v1Genres, SettingByName) {
  TId3v1Tags Tags;
  EXPECT_EQ(Tags.GenreId(), 12);
  // Lookup ignores case and surrounding spaces; an unknown name keeps the previous id.
  Tags.SetGenre(" jazz ");
  EXPECT_EQ(Tags.GenreId(), 8);
  Tags.SetGenre("no such genre");
  EXPECT_EQ(Tags.GenreId(), 8);
  Tags.SetGenre("SYNTHPOP");
  EXPECT_EQ(Tags.GenreId(), 147);
  EXPECT_STREQ(TId3v1Tags::GenreName(0), "Blues");
  // 147 is the highest id tested with a name, and 148 already reads as "Other".
  EXPECT_STREQ(TId3v1Tags::GenreName(148), "Other");
}

TEST(Id3v1Values, ArtistIsTextOnly) {
  TId3v1Tags Tags;
  // Artist() returns only text values; the integer is still available through GetAsString.
  Tags.SetValue("artist", TTagValue::Integer(5));
  EXPECT_EQ(Tags.Artist(), "");
  EXPECT_EQ(Tags.GetAsString("artist"), "5");
}

TEST_F(Id3v1, AbsentOrShortBlock) {
  // 200 bytes without the mark, 20 bytes (shorter than a block), and an empty file.
  const std::vector<TBytes> Files = {FakeAudio(200), FakeAudio(20), {}};
  for (const auto& Bytes : Files) {
    TFd Fd(File(Bytes), O_RDONLY);
    lseek(Fd.get(), 3, SEEK_SET);
    TId3v1Tags Tags;
    Tags.SetTitle("stale");
    // Presents puts the offset back where it was, here 3.
    EXPECT_FALSE(Tags.Presents(Fd.get()));
    EXPECT_EQ(Fd.Position(), 3);
    EXPECT_FALSE(Tags.ReadFromFile(Fd.get()));
    EXPECT_EQ(Tags.Title(), "");  // reading cleared it
  }
}

TEST_F(Id3v1, PresentsRestoresThePosition) {
  TFd Fd(File(tags_files::Concat({FakeAudio(), Id3v1Block({})})), O_RDONLY);
  lseek(Fd.get(), 10, SEEK_SET);
  TId3v1Tags Tags;
  EXPECT_TRUE(Tags.Presents(Fd.get()));
  EXPECT_EQ(Fd.Position(), 10);
}

TEST_F(Id3v1, WriteAppendsABlockThatReadsBack) {
  const std::string Path = File(FakeAudio());
  TId3v1Tags Out;
  Out.SetTitle("A title longer than thirty bytes, cut");
  Out.SetArtist("K\xC3\xB6nig");  // "König"
  Out.SetAlbum("Album");
  Out.SetComment("A comment that is longer than 28 bytes");
  Out.SetYear(2024);
  Out.SetTrack(3);
  Out.SetGenre("Rock");
  {
    // Each write appends rather than replacing the block already there, so two writes give 64 + 2
    // * 128 bytes.
    TFd Fd(Path, O_RDWR);
    ASSERT_TRUE(Out.WriteToFile(Fd.get(), true));
    Out.SetTrack(0);
    ASSERT_TRUE(Out.WriteToFile(Fd.get(), true));  // a second block is appended
  }
  const TBytes Bytes = ReadBytes(Path);
  ASSERT_EQ(Bytes.size(), 64u + 2 * 128);
  EXPECT_EQ(TBytes(Bytes.begin(), Bytes.begin() + 64), FakeAudio());
  const std::size_t First = 64;
  // The first block holds the 1.1 form: a zero at 125 and track 3 at 126. Offset 34 is the
  // artist's second character, stored as a single byte.
  EXPECT_EQ(Bytes[First + 125], 0);
  EXPECT_EQ(Bytes[First + 126], 3);
  EXPECT_EQ(Bytes[First + 33 + 1], 0xF6);  // Latin-1 in the block

  TFd Fd(Path, O_RDONLY);
  TId3v1Tags In;
  // Reading takes the last block, written with track 0. The comment therefore keeps all 30 bytes,
  // "A comment that is longer than ", and loses only its trailing space.
  ASSERT_TRUE(In.ReadFromFile(Fd.get()));
  // The title is cut to 30 bytes.
  EXPECT_EQ(In.Title(), "A title longer than thirty byt");
  EXPECT_EQ(In.Artist(), "K\xC3\xB6nig");
  EXPECT_EQ(In.Comment(), "A comment that is longer than");  // 30 bytes (trimmed): no track
  EXPECT_EQ(In.Year(), 2024);
  EXPECT_EQ(In.Track(), 0);
  EXPECT_EQ(In.Genre(), "Rock");
}

TEST_F(Id3v1, WriteFailsOnAReadOnlyDescriptor) {
  const std::string Path = File(FakeAudio());
  TFd Fd(Path, O_RDONLY);
  TId3v1Tags Tags;
  Tags.SetTitle("x");
  // On a descriptor opened read-only the write fails and the file stays unchanged.
  EXPECT_FALSE(Tags.WriteToFile(Fd.get(), true));
  EXPECT_EQ(ReadBytes(Path), FakeAudio());
}

}  // namespace
