/*
 * Tests that APEv2 tags are read from an in-memory source or a file descriptor. It covers a tag
 * written by the mpcenc tool, which items are taken by type and key, tags with and without a
 * header, damaged footers and items, and the container's key set. ReadFrom wraps a byte vector in
 * a TAuMemorySource so that most cases need no file. ApeTag and FakeAudio from tags_samples build
 * the bytes, with the tag at the end of the stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_files/ACS_Tags.h"
#include "tags_samples.h"
#include "tags_test_files.h"

using namespace tags_files;
using namespace tags_samples;

namespace {

// Hands the whole vector to ReadApe2Tags; the damaged cases below show that Tags keeps its earlier
// contents when no tag is taken.
void ReadFrom(const TBytes& Bytes, TAPEv2Tags& Tags) {
  TAuMemorySource Source(Bytes.data(), Bytes.size());
  ReadApe2Tags(Source, Tags);
}

TEST(APEv2, ReadsTheTagMpcencWrites) {
  TTempDir Dir;
  WriteBytes(Dir / "in.wav", SilentWav(44100));
  // The test needs mpcenc on the PATH; ASSERT stops it if encoding fails.
  ASSERT_TRUE(RunQuiet("mpcenc --silent --tag Title=T\xC3\xAF --tag ALBUM=Al --tag Year=2001 " + Quote(Dir / "in.wav") +
                       " " + Quote(Dir / "out.mpc")));
  TFd Fd(Dir / "out.mpc", O_RDONLY);
  TAPEv2Tags Tags;
  ReadApe2Tags(Fd.get(), Tags);
  EXPECT_EQ(Tags.Title(), "T\xC3\xAF");
  EXPECT_EQ(Tags.Year(), "2001");
  // The year comes back as Ansi text rather than wide text.
  EXPECT_EQ(Tags.GetValue("Year").Kind(), TTagValue::TKind::Ansi);
  EXPECT_TRUE(Tags.GetValue("Album").IsNull());  // keys compare with case
  // Reading from a descriptor leaves its offset where it was, here at the start.
  EXPECT_EQ(Fd.Position(), 0);
}

TEST(APEv2, TakesOnlyTextItemsOfItsKeys) {
  TAPEv2Tags Tags;
  ReadFrom(Concat({FakeAudio(), ApeTag({{"Artist", "binary", 2},
                                        {"Title", std::string("One\0Two", 7)},
                                        {"Genre", "Rock", 1},
                                        {"Composer", "not read"},
                                        {"Track", "3/12"},
                                        {"Copyright", "(c)"}})}),
           Tags);
  // Flags value 2 marks Artist as a non-text item, so it is skipped; Title's value is cut at its
  // first zero byte, giving "One".
  EXPECT_TRUE(Tags.GetValue("Artist").IsNull());
  EXPECT_EQ(Tags.Title(), "One");
  EXPECT_EQ(Tags.Genre(), "Rock");  // flags bit 0 is read-only, not a type
  // Composer is not one of the container's keys, so its item is dropped.
  EXPECT_TRUE(Tags.GetValue("Composer").IsNull());
  EXPECT_EQ(Tags.Track(), "3/12");
  EXPECT_EQ(Tags.Copyright(), "(c)");
}

TEST(APEv2, HeaderMakesNoDifference) {
  const std::vector<TApeItem> Items = {{"Title", "T"}, {"Album", "A"}};
  // The header is only a leading 32-byte copy of the footer, so the reader must find the same
  // items either way.
  for (bool Header : {false, true}) {
    TAPEv2Tags Tags;
    ReadFrom(Concat({FakeAudio(), ApeTag(Items, Header)}), Tags);
    EXPECT_EQ(Tags.Title(), "T");
    EXPECT_EQ(Tags.Album(), "A");
  }
}

struct TBadCase {
  const char* Name;
  TBytes Bytes;
  std::string ExpectedTitle;  // what was read before the damage
  std::string ExpectedAlbum;
};

TEST(APEv2, DamagedTagsEndCleanly) {
  const TApeItem Title{"Title", "T"}, Album{"Album", "A"};
  const TBytes Good = ApeTag({Title, Album});
  // Good is 62 bytes: two 15-byte items (4 length bytes, 4 flag bytes, a 5-byte key plus its zero,
  // 1 value byte) and the 32-byte footer. Cases refused before any item is read keep "stale", so
  // the container is cleared only once the footer passes. Damage inside the items ends reading
  // after the items before it. A 511-character key still reads, while 600 characters is too long.
  // Cutting the first 4 bytes leaves a footer that claims more than the stream holds.
  const std::vector<TBadCase> Cases = {
      {"no footer", FakeAudio(), "stale", ""},
      {"too short for a footer", TBytes(Good.end() - 20, Good.end()), "stale", ""},
      {"version 1000", ApeTag({Title, Album}, false, 1000), "stale", ""},
      {"tag larger than the stream", ApeTag({Title, Album}, false, 2000, 1 << 30), "stale", ""},
      {"tag smaller than its footer", ApeTag({Title, Album}, false, 2000, 16), "stale", ""},
      {"value longer than the tag", ApeTag({Title, {"Album", "A", 0, 0xFFFFFFF0}, {"Genre", "G"}}), "T", ""},
      {"value just past the items", ApeTag({Title, {"Album", "A", 0, 2}}), "T", ""},
      {"key longer than its buffer", ApeTag({Title, {std::string(600, 'k'), "v"}, Album}), "T", ""},
      {"key of 511 characters", ApeTag({Title, {std::string(511, 'k'), "v"}, Album}), "T", "A"},
      {"more items counted than held", ApeTag({Title, Album}, false, 2000, -1, 1000000), "T", "A"},
      {"items cut off", TBytes(Good.begin() + 4, Good.end()), "stale", ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TAPEv2Tags Tags;
    // Presetting a title shows whether the read cleared the container.
    Tags.SetTitle("stale");
    ReadFrom(Case.Bytes, Tags);
    EXPECT_EQ(Tags.Title(), Case.ExpectedTitle);
    EXPECT_EQ(Tags.Album(), Case.ExpectedAlbum);
  }
}

TEST(APEv2, KeysAndProperties) {
  TAPEv2Tags Tags;
  // The APEv2 container is built with 25 fixed keys.
  EXPECT_EQ(Tags.GetIdCount(), 25);
  // SetBarCode stores under "EAN/UPC" as Ansi and SetFile_ under "file" as Wide; SetValue with the
  // spaced key reaches the slot that RecordDate reads.
  Tags.SetBarCode("123");
  Tags.SetFile_("f");
  EXPECT_EQ(Tags.GetAsString("EAN/UPC"), "123");
  EXPECT_EQ(Tags.GetValue("EAN/UPC").Kind(), TTagValue::TKind::Ansi);
  EXPECT_EQ(Tags.GetValue("file").Kind(), TTagValue::TKind::Wide);
  Tags.SetValue("Record Date", TTagValue::Ansi("2020"));
  EXPECT_EQ(Tags.RecordDate(), "2020");
}

}  // namespace
