// The lines of a text file's bytes, as every list of the program reads them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppTextFile.h"
#include "tests/support/test_files.h"

namespace {

using Lines = std::vector<std::string>;

TEST(TextFile, LinesOfEveryLineEndAndByteOrderMark) {
  using namespace std::string_literals;
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* Name;
    std::string Bytes;
    Lines Expected;
  } cases[] = {
      {"nothing", "", {}},
      {"CR LF, LF and CR", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a last line end makes no empty line", "a\r\n", {"a"}},
      {"one empty line", "\r\n", {""}},
      {"LF then CR are two ends", "\n\r", {"", ""}},
      {"empty lines between", "a\n\n\r\nb", {"a", "", "", "b"}},
      {"UTF-8 text", "S\xC3\xB6ng\r\n\xE2\x82\xAC", {"S\xC3\xB6ng", "\xE2\x82\xAC"}},
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\r\nb",
       {"a", "b"}},
      {"UTF-16 little-endian",
       "\xFF\xFE"
       "a\0\r\0\n\0\xF6\0"s,
       {"a", "\xC3\xB6"}},
      {"UTF-16 big-endian", "\xFE\xFF\0a\0\n\0b"s, {"a", "b"}},
      {"UTF-16 with an odd last byte",
       "\xFF\xFE"
       "a\0b"s,
       {"a"}},
      {"UTF-16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, {"\xF0\x9F\x98\x80"}},
      {"UTF-16 lone surrogate before a line end", "\xFF\xFE\x3D\xD8\n\0x\0"s, {"?", "x"}},
      {"a cut UTF-8 sequence before a line end", "\xE2\x82\r\nx", {replacement + replacement, "x"}},
      {"a zero byte stays", "a\0b"s, {"a\0b"s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecodeTextLines(c.Bytes), c.Expected);
  }
}

// Only the names the program gives its temporaries are taken for them: a user's file of
// another shape is never cleared as one.
TEST(TextFile, TemporaryNames) {
  const struct {
    const char* Name;
    bool Temporary;
  } cases[] = {
      {".one.wav.123-4.tmp", true},  {".VelmorM4Properties.9-0.tmp", true},
      {".a.b.c.1-22.tmp", true},     {"one.wav.123-4.tmp", false},
      {".one.wav.123.tmp", false},   {".one.wav.-4.tmp", false},
      {".one.wav.123-.tmp", false},  {".123-4.tmp", false},
      {".one.wav.12a-4.tmp", false}, {".one.wav.123-4.tmpx", false},
      {"notes.tmp", false},          {".one.wav.earlier", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTemporaryName(c.Name), c.Temporary) << c.Name;
  // What CreateTemporaryBeside makes is one.
  velmor_test::TempDir dir;
  std::string temporary;
  const int fd = CreateTemporaryBeside(dir / "song.txt", temporary);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(std::filesystem::path(temporary).parent_path(), dir.Path());
  EXPECT_TRUE(IsTemporaryName(std::filesystem::path(temporary).filename().string())) << temporary;
  RemoveTemporariesIn(dir.Path().string());
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

// A link is followed by its text, relative to its own folder, link after link, to a name that
// need not exist; links that go round are refused.
TEST(TextFile, TheFileALinkReplaces) {
  namespace fs = std::filesystem;
  velmor_test::TempDir dir;
  fs::create_directories(dir.Path() / "a/b");
  fs::create_symlink("b/file", dir.Path() / "a/first");
  fs::create_symlink("a/first", dir.Path() / "second");
  fs::create_symlink(dir.Path() / "second", dir.Path() / "third");
  EXPECT_EQ(FileReplacedBy(dir / "plain"), dir / "plain");
  EXPECT_EQ(FileReplacedBy(dir / "a/first"), dir / "a/b/file");
  EXPECT_EQ(FileReplacedBy(dir / "second"), dir / "a/b/file");
  EXPECT_EQ(FileReplacedBy(dir / "third"), dir / "a/b/file");
  fs::create_symlink("round", dir.Path() / "round");
  errno = 0;
  EXPECT_EQ(FileReplacedBy(dir / "round"), "");
  EXPECT_EQ(errno, ELOOP);
}

}  // namespace
