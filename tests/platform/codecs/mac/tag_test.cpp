// The APEv2 tag at the end of a finished file, as FFmpeg reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ApeTestSupport.h"

namespace velmor::mac::test {
namespace {

class Tags : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    Append(pcm_, Wave::Sine, 3000);
    ASSERT_EQ(EncodeFile(Path("a.ape"), pcm_, 2000), 0);
    untagged_ = ReadFile(Path("a.ape"));
  }

  // ffprobe's view of the tags, one "TAG:key=value" line each.
  std::string Probe(const std::string& name) {
    const ProgramRun run = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                       "default=noprint_wrappers=1", Path(name).string()});
    EXPECT_EQ(run.status, 0);
    return std::string(run.out.begin(), run.out.end());
  }

  void AppendBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(Path(name), std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Pcm pcm_{16, 2, {}};
  std::vector<uint8_t> untagged_;
};

TEST_F(Tags, AllFieldsAreReadBackAndTheAudioIsUntouched) {
  ASSERT_EQ(TagFileSimple(Path("a.ape").c_str(), "Ärtist", "Album", "Title", "A comment", "Jazz", "1999", "7", 1, 0),
            0);
  EXPECT_EQ(Probe("a.ape"),
            "TAG:Title=Title\nTAG:Artist=Ärtist\nTAG:Album=Album\nTAG:Year=1999\n"
            "TAG:Comment=A comment\nTAG:Genre=Jazz\nTAG:Track=7\n");
  const std::vector<uint8_t> tagged = ReadFile(Path("a.ape"));
  EXPECT_TRUE(std::equal(untagged_.begin(), untagged_.end(), tagged.begin()));
  ExpectFfmpegDecodes(Path("a.ape"), pcm_.bits, pcm_.Bytes(), "tagged file");
}

TEST_F(Tags, ClearingFirstReplacesTheOldTagAndKeepingMergesIntoIt) {
  const std::string path = Path("a.ape").string();
  ASSERT_EQ(TagFileSimple(path.c_str(), "Old", "", "Old title", "Kept", "", "", "", 1, 0), 0);
  // Null leaves an item, empty removes it.
  ASSERT_EQ(TagFileSimple(path.c_str(), "New", nullptr, "", nullptr, nullptr, nullptr, "3", 0, 0), 0);
  EXPECT_EQ(Probe("a.ape"), "TAG:Comment=Kept\nTAG:Artist=New\nTAG:Track=3\n");
  ASSERT_EQ(TagFileSimple(path.c_str(), "Only", "", "", "", "", "", "", 1, 0), 0);
  EXPECT_EQ(Probe("a.ape"), "TAG:Artist=Only\n");
  // Nothing to write: the file is as it was before any tag.
  ASSERT_EQ(TagFileSimple(path.c_str(), "", "", "", "", "", "", "", 1, 0), 0);
  EXPECT_EQ(ReadFile(Path("a.ape")), untagged_);
}

// Bytes that look like tags but lie inside what the file's header accounts for, or claim more
// than the file holds, are never cut away.
TEST_F(Tags, NothingTheHeaderAccountsForIsRemoved) {
  std::vector<uint8_t> fake(32, 0);
  std::memcpy(fake.data(), "APETAGEX", 8);
  fake[8] = 0xD0, fake[9] = 0x07;  // version 2000
  fake[14] = 0x10;                 // a size of 1 MiB
  AppendBytes("a.ape", fake);
  const std::vector<uint8_t> withFake = ReadFile(Path("a.ape"));
  ASSERT_EQ(TagFileSimple(Path("a.ape").c_str(), "A", "", "T", "", "", "", "", 1, 0), 0);
  const std::vector<uint8_t> tagged = ReadFile(Path("a.ape"));
  EXPECT_TRUE(std::equal(withFake.begin(), withFake.end(), tagged.begin()));
  EXPECT_EQ(Probe("a.ape"), "TAG:Title=T\nTAG:Artist=A\n");
}

TEST_F(Tags, OldStyleTagIsAnId3v1Record) {
  ASSERT_EQ(TagFileSimple(Path("a.ape").c_str(), "Artist", "Album", "Title", "Comment", "17", "2001", "12", 1, 1), 0);
  const std::vector<uint8_t> file = ReadFile(Path("a.ape"));
  ASSERT_EQ(file.size(), untagged_.size() + 128);
  const std::string tag(file.end() - 128, file.end());
  EXPECT_EQ(tag.substr(0, 3), "TAG");
  EXPECT_EQ(tag.substr(3, 5), "Title");
  EXPECT_EQ(tag.substr(33, 6), "Artist");
  EXPECT_EQ(tag.substr(63, 5), "Album");
  EXPECT_EQ(tag.substr(93, 4), "2001");
  EXPECT_EQ(tag.substr(97, 7), "Comment");
  EXPECT_EQ(tag[125], 0);
  EXPECT_EQ(tag[126], 12);
  EXPECT_EQ(tag[127], 17);

  // Back to APEv2: the record goes, whatever tags were stacked before it.
  AppendBytes("a.ape", std::vector<uint8_t>(file.end() - 128, file.end()));
  ASSERT_EQ(TagFileSimple(Path("a.ape").c_str(), "", "", "T", "", "", "", "", 1, 0), 0);
  const std::vector<uint8_t> retagged = ReadFile(Path("a.ape"));
  EXPECT_EQ(retagged.size(), untagged_.size() + 32 + 15 + 32);  // header, "Title" item, footer
  EXPECT_TRUE(std::equal(untagged_.begin(), untagged_.end(), retagged.begin()));
  EXPECT_EQ(Probe("a.ape"), "TAG:Title=T\n");
  EXPECT_EQ(TagFileSimple(Path("missing.ape").c_str(), "", "", "", "", "", "", "", 1, 0), ERROR_INVALID_INPUT_FILE);
}

// The record a file without one answers with, made of its APEv2 tag.
TEST_F(Tags, Id3RecordIsMadeOfTheApeTag) {
  const std::string path = Path("a.ape").string();
  unsigned char record[128];
  EXPECT_EQ(GetID3Tag(path.c_str(), record), -1);
  ASSERT_EQ(TagFileSimple(path.c_str(), "\xC3\x84rtist", "Album", "Title", "A comment", "17", "1999", "7/9", 1, 0), 0);
  ASSERT_EQ(GetID3Tag(path.c_str(), record), 0);
  std::string want(128, '\0');
  want.replace(0, 8, "TAGTitle");
  want.replace(33, 7, "\xC3\x84rtist");
  want.replace(63, 5, "Album");
  want.replace(93, 4, "1999");
  want.replace(97, 9, "A comment");
  want[126] = 7;
  want[127] = 17;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 128), want);

  // A genre by name has no number; a record at the end is the file's own.
  ASSERT_EQ(TagFileSimple(path.c_str(), nullptr, nullptr, nullptr, nullptr, "Jazz", nullptr, "", 0, 0), 0);
  ASSERT_EQ(GetID3Tag(path.c_str(), record), 0);
  EXPECT_EQ(record[126], 0);
  EXPECT_EQ(record[127], 255);
  ASSERT_EQ(TagFileSimple(path.c_str(), "Old", "", "", "", "", "", "", 1, 1), 0);
  const std::vector<uint8_t> file = ReadFile(Path("a.ape"));
  ASSERT_EQ(GetID3Tag(path.c_str(), record), 0);
  EXPECT_TRUE(std::equal(record, record + 128, file.end() - 128));
  EXPECT_EQ(GetID3Tag(Path("missing.ape").c_str(), record), -1);
}

// A tag cut anywhere, or whose sizes claim more than there is, gives no record or one of what
// it holds, and nothing is read past the file.
TEST_F(Tags, Id3RecordOfACutOrLyingTagIsBounded) {
  const std::string path = Path("a.ape").string();
  ASSERT_EQ(TagFileSimple(path.c_str(), "Someone", "", "T", "", "", "", "", 1, 0), 0);
  const std::vector<uint8_t> whole = ReadFile(Path("a.ape"));
  unsigned char record[128];
  for (size_t keep = untagged_.size(); keep < whole.size(); ++keep) {
    std::ofstream(Path("c.ape"), std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(keep));
    EXPECT_EQ(GetID3Tag(Path("c.ape").c_str(), record), -1) << keep;
  }
  // Each 32-bit field of the footer and the items set to a lie.
  for (size_t at = untagged_.size() + 32; at + 4 <= whole.size(); at += 4)
    for (uint32_t lie : {0u, 31u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      std::vector<uint8_t> bad = whole;
      for (int i = 0; i < 4; ++i) bad[at + i] = static_cast<uint8_t>(lie >> (8 * i));
      std::ofstream(Path("l.ape"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
      if (GetID3Tag(Path("l.ape").c_str(), record) == 0) {
        EXPECT_EQ(std::memcmp(record, "TAG", 3), 0);
      }
    }
}

}  // namespace
}  // namespace velmor::mac::test
