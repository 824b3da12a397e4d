// The lines of a text file's bytes, as every list of the program reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppTextFile.h"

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

}  // namespace
