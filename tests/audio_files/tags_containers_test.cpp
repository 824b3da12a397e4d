/*
 * Tests the shared tag container TAuTags through a small subclass and through TCommonTags and
 * TVorbisTags. Keys are fixed at construction by AddId, looked up without regard to case and kept
 * in their first spelling. Values set under unknown keys are dropped, and Empty and Changed follow
 * only real changes. The tests also check the GetAs conversions between integer, Ansi, Wide and
 * Unicode values, and that Assign and AssignTo move values only between keys both containers have.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_files/ACS_Tags.h"

namespace {

// A container with a mixed set of keys, as the format containers build theirs.
class TTestTags : public TAuTags {
 public:
  // Registers two keys; the third differs from the first only in case, so it is ignored and
  // "Title" keeps its null default.
  TTestTags() {
    AddId("Title", TTagValue());
    AddId("year", TTagValue::Integer(0));
    AddId("TITLE", TTagValue::Ansi("duplicate"));  // same key: ignored
  }
};

TEST(TagContainers, KeysAreCaseInsensitiveAndFixed) {
  TTestTags Tags;
  EXPECT_EQ(Tags.GetIdCount(), 2);
  EXPECT_TRUE(Tags.GetValue("title").IsNull());  // the first default stays

  // Composer is not a key, so the value goes nowhere and neither Empty nor Changed moves.
  Tags.SetValue("Composer", TTagValue::Wide("x"));
  EXPECT_TRUE(Tags.Empty());
  EXPECT_FALSE(Tags.Changed());
  EXPECT_TRUE(Tags.GetValue("Composer").IsNull());

  Tags.SetValue("tItLe", TTagValue::Wide("Song"));
  EXPECT_FALSE(Tags.Empty());
  EXPECT_TRUE(Tags.Changed());
  EXPECT_EQ(Tags.GetAsWideString("TITLE"), "Song");
  EXPECT_EQ(Tags.GetId(0), "Title");  // keys keep their spelling
  EXPECT_EQ(Tags.GetId(1), "year");
  // Indices outside 0 to GetIdCount() - 1, negative ones included, yield an empty key.
  EXPECT_EQ(Tags.GetId(2), "");
  EXPECT_EQ(Tags.GetId(-1), "");

  // Clear leaves year null rather than restoring its Integer(0) default.
  Tags.Clear();
  EXPECT_TRUE(Tags.Empty());
  EXPECT_TRUE(Tags.GetValue("year").IsNull());
}

TEST(TagContainers, AddIdReportsEmptyKeys) {
  TTestTags Tags;
  // AddId returns false for an empty key and true for a key already present, although the
  // constructor shows the repeat's value is not taken.
  EXPECT_FALSE(Tags.AddId("", TTagValue()));
  EXPECT_TRUE(Tags.AddId("year", TTagValue()));
}

TEST(TagContainers, SettingTheSameValueChangesNothing) {
  TTestTags Tags;
  // Storing the Integer(0) that the key already holds counts as no change.
  Tags.SetValue("year", TTagValue::Integer(0));
  EXPECT_TRUE(Tags.Empty());
  EXPECT_FALSE(Tags.Changed());
}

struct TConversionCase {
  TTagValue Value;
  std::int32_t AsInteger;
  std::string AsString;
  std::string AsWide;
};

TEST(TagContainers, ValueConversions) {
  // GetAsInteger takes only a whole string of an optional minus sign and digits that fits in 32
  // bits: "12a", a leading space and an 11-digit number all give 0. A Unicode value yields "" from
  // GetAsString but its text from GetAsWideString. A null value gives 0 and empty strings.
  const std::vector<TConversionCase> Cases = {
      {TTagValue::Ansi("12"), 12, "12", "12"},
      {TTagValue::Ansi("12a"), 0, "12a", "12a"},
      {TTagValue::Wide("-7"), -7, "-7", "-7"},
      {TTagValue::Wide(" 12"), 0, " 12", " 12"},
      {TTagValue::Ansi("99999999999"), 0, "99999999999", "99999999999"},
      {TTagValue::Ansi(""), 0, "", ""},
      {TTagValue::Integer(7), 7, "7", "7"},
      {TTagValue::Unicode("5"), 5, "", "5"},
      {TTagValue(), 0, "", ""},
  };
  for (const auto& Case : Cases) {
    TTestTags Tags;
    Tags.SetValue("Title", Case.Value);
    SCOPED_TRACE(Case.AsWide);
    EXPECT_EQ(Tags.GetAsInteger("Title"), Case.AsInteger);
    EXPECT_EQ(Tags.GetAsString("Title"), Case.AsString);
    EXPECT_EQ(Tags.GetAsWideString("Title"), Case.AsWide);
  }
  TTestTags Tags;
  // A key the container lacks reads as 0 and "".
  EXPECT_EQ(Tags.GetAsInteger("missing"), 0);
  EXPECT_EQ(Tags.GetAsString("missing"), "");
}

TEST(TagContainers, AssignCopiesOnlySharedKeys) {
  TVorbisTags Vorbis;
  Vorbis.SetAlbum("Album");
  Vorbis.SetArtist("Artist");
  Vorbis.SetGenre("Genre");
  Vorbis.SetTitle("Title");
  Vorbis.SetDate("1999");
  Vorbis.SetTrack("3");

  TCommonTags Common;
  Common.SetYear("2001");
  // Year ends up null although Vorbis has no such key, so values of keys the source lacks do not
  // survive Assign. Vorbis's date and tracknumber match no Common key.
  Common.Assign(Vorbis);
  EXPECT_EQ(Common.Album(), "Album");
  EXPECT_EQ(Common.Artist(), "Artist");
  EXPECT_EQ(Common.Genre(), "Genre");
  EXPECT_EQ(Common.Title(), "Title");
  EXPECT_TRUE(Common.GetValue("Year").IsNull());
  EXPECT_TRUE(Common.GetValue("Track").IsNull());

  TVorbisTags Back;
  // Back's date stays null because Common holds no such key.
  Common.AssignTo(Back);
  EXPECT_EQ(Back.Title(), "Title");
  EXPECT_TRUE(Back.GetValue("date").IsNull());
}

TEST(TagContainers, CommonTagsStartAsEmptyText) {
  TCommonTags Common;
  // Common's keys start with empty text values of Wide or Ansi kind, yet the container still
  // counts as empty.
  EXPECT_TRUE(Common.Empty());
  for (const char* Key : {"Title", "Album", "Artist", "Genre"})
    EXPECT_EQ(Common.GetValue(Key).Kind(), TTagValue::TKind::Wide) << Key;
  for (const char* Key : {"Year", "Track"}) EXPECT_EQ(Common.GetValue(Key).Kind(), TTagValue::TKind::Ansi) << Key;
  Common.SetTrack("4");
  EXPECT_EQ(Common.GetValue("track"), TTagValue::Ansi("4"));
  EXPECT_EQ(Common.GetAsInteger("Track"), 4);
}

TEST(TagContainers, VorbisKeysEnumerateAlphabetically) {
  TVorbisTags Vorbis;
  std::vector<std::string> Keys;
  // GetId enumerates the Vorbis keys in alphabetical order, each with a null default.
  for (int I = 0; I < Vorbis.GetIdCount(); ++I) Keys.push_back(Vorbis.GetId(I));
  const std::vector<std::string> Expected = {"album",
                                             "artist",
                                             "date",
                                             "discnumber",
                                             "genre",
                                             "replaygain_album_gain",
                                             "replaygain_album_peak",
                                             "replaygain_reference_loudness",
                                             "replaygain_track_gain",
                                             "replaygain_track_peak",
                                             "title",
                                             "tracknumber"};
  EXPECT_EQ(Keys, Expected);
  for (const auto& Key : Keys) EXPECT_TRUE(Vorbis.GetValue(Key).IsNull()) << Key;
}

TEST(TagContainers, BaseFileOperationsTestTheHandle) {
  TCommonTags Tags;
  Tags.SetTitle("x");
  // The base file operations look only at the handle: each negative one fails, ReadFromFile still
  // clears the container, and descriptor 0 is reported present.
  EXPECT_FALSE(Tags.Presents(-1));
  EXPECT_FALSE(Tags.WriteToFile(-1, true));
  EXPECT_FALSE(Tags.ReadFromFile(-1));
  EXPECT_TRUE(Tags.Empty());
  EXPECT_TRUE(Tags.Presents(0));
}

}  // namespace
