// Karaoke files read without the window: where a file stops fitting, and what it gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/AppKaraokeFile.h"

namespace {

using Lines = std::vector<std::string>;

// Appends the groups in the order given, so a case reads as header, counts line, text lines and
// pairs in turn; an empty group adds nothing, and no groups at all give an empty list.
Lines Join(std::initializer_list<Lines> AParts) {
  Lines all;
  for (const Lines& part : AParts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every case parses its lines against an entry total of 44100 and checks all five results. The
// parse keeps what it read before a fault. A Counts fault keeps the split fields but no text
// count. A Length fault keeps the text count but no text. A Pairs fault keeps both the text and
// the pairs.
TEST(KaraokeFile, WhereAFileStopsFittingAndWhatItGives) {
  // The cases also accept "TuneRehearse audio lyrics data file", with the counts line then needing
  // only four fields. They reject the same words starting lower-case, so the header is compared
  // case by case.
  const Lines header = {"Audio lyrics data file"};
  const Lines text = {"Hello world", "Second line"};
  // Lines alternate a position and a fragment. "-5" after "2000" is accepted, so positions may
  // carry a sign and need not rise.
  const Lines pairs = {"100", "Hello ", "2000", "world", "-5", "Second"};
  // The fourth counts field must equal this value. "44101" against it gives a Length fault, while
  // the first three and the fifth fields are not compared with anything here.
  constexpr std::int64_t total = 44100;
  // Counts holds only the fields of the second line that end in "/", at most five. "2/0/0/44100"
  // yields three fields and "2/0/0/44100/0/6/7/" yields five.
  const struct {
    const char* Name;
    Lines Input;
    TKaraokeFault Fault;
    Lines Counts;
    int TextLines;
    Lines Text;
    Lines Pairs;
  } cases[] = {
      {"a whole file",
       Join({header, {"2/3/4/44100/5/"}, text, pairs}),
       TKaraokeFault::None,
       {"2", "3", "4", "44100", "5"},
       2,
       text,
       pairs},
      {"the other header",
       Join({{"TuneRehearse audio lyrics data file"}, {"2/0/0/44100/"}, text, pairs}),
       TKaraokeFault::None,
       {"2", "0", "0", "44100"},
       2,
       text,
       pairs},
      {"no text lines",
       Join({header, {"0/0/0/44100/0/"}, pairs}),
       TKaraokeFault::None,
       {"0", "0", "0", "44100", "0"},
       0,
       {},
       pairs},
      {"three lines of pairs are enough",
       Join({header, {"1/0/0/44100/0/"}, {"x"}, {"1", "a", "2"}}),
       TKaraokeFault::None,
       {"1", "0", "0", "44100", "0"},
       1,
       {"x"},
       {"1", "a", "2"}},
      {"signs on the counts and positions",
       Join({header, {"+2/0/0/+44100/0/"}, text, {"+1", "a", "-2", "b"}}),
       TKaraokeFault::None,
       {"+2", "0", "0", "+44100", "0"},
       2,
       text,
       {"+1", "a", "-2", "b"}},
      {"fields after the fifth are not read",
       Join({header, {"2/0/0/44100/0/6/7/"}, text, pairs}),
       TKaraokeFault::None,
       {"2", "0", "0", "44100", "0"},
       2,
       text,
       pairs},
      {"no lines", {}, TKaraokeFault::Header, {}, 0, {}, {}},
      {"another header",
       Join({{"audio lyrics data file"}, {"2/0/0/44100/0/"}, text, pairs}),
       TKaraokeFault::Header,
       {},
       0,
       {},
       {}},
      {"the header and two lines", Join({header, {"0/0/0/44100/0/"}, {"1"}}), TKaraokeFault::Header, {}, 0, {}, {}},
      {"more text lines than follow",
       Join({header, {"9/0/0/44100/0/"}, text, pairs}),
       TKaraokeFault::Counts,
       {"9", "0", "0", "44100", "0"},
       0,
       {},
       {}},
      {"a negative text count",
       Join({header, {"-1/0/0/44100/0/"}, text, pairs}),
       TKaraokeFault::Counts,
       {"-1", "0", "0", "44100", "0"},
       0,
       {},
       {}},
      {"a text count that is no number",
       Join({header, {"two/0/0/44100/0/"}, text, pairs}),
       TKaraokeFault::Counts,
       {"two", "0", "0", "44100", "0"},
       0,
       {},
       {}},
      {"a text count past 64 bits",
       Join({header, {"99999999999999999999/0/0/44100/"}, text, pairs}),
       TKaraokeFault::Counts,
       {"99999999999999999999", "0", "0", "44100"},
       0,
       {},
       {}},
      {"an empty counts line", Join({header, {""}, text, pairs}), TKaraokeFault::Length, {}, 0, {}, {}},
      {"the length off by one",
       Join({header, {"2/0/0/44101/0/"}, text, pairs}),
       TKaraokeFault::Length,
       {"2", "0", "0", "44101", "0"},
       2,
       {},
       {}},
      {"the fourth field without its /",
       Join({header, {"2/0/0/44100"}, text, pairs}),
       TKaraokeFault::Length,
       {"2", "0", "0"},
       2,
       {},
       {}},
      {"a length that is no number",
       Join({header, {"2/0/0/44100s/0/"}, text, pairs}),
       TKaraokeFault::Length,
       {"2", "0", "0", "44100s", "0"},
       2,
       {},
       {}},
      {"two lines of pairs",
       Join({header, {"2/0/0/44100/0/"}, text, {"1", "a"}}),
       TKaraokeFault::Pairs,
       {"2", "0", "0", "44100", "0"},
       2,
       text,
       {"1", "a"}},
      {"a position that is no number",
       Join({header, {"2/0/0/44100/0/"}, text, {"1", "a", "2.5", "b"}}),
       TKaraokeFault::Pairs,
       {"2", "0", "0", "44100", "0"},
       2,
       text,
       {"1", "a", "2.5", "b"}},
      {"a last position that is no number",
       Join({header, {"2/0/0/44100/0/"}, text, {"1", "a", "x"}}),
       TKaraokeFault::Pairs,
       {"2", "0", "0", "44100", "0"},
       2,
       text,
       {"1", "a", "x"}},
  };
  // SCOPED_TRACE tags every failed expectation with the case name, since all cases share the same
  // five checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TKaraokeFile kar = ParseKaraokeLines(c.Input, total);
    EXPECT_EQ(kar.Fault, c.Fault);
    EXPECT_EQ(kar.Counts, c.Counts);
    EXPECT_EQ(kar.TextLines, c.TextLines);
    EXPECT_EQ(kar.Text, c.Text);
    EXPECT_EQ(kar.Pairs, c.Pairs);
  }
}

// The length is a signed number compared exactly with the total. "-3000" matches a total of -3000
// and is kept in Length, but it does not match 3000. Three lines of pairs after "la" are enough,
// as in the table above.
TEST(KaraokeFile, TheLengthIsComparedWithTheEntrysTotal) {
  const Lines lines = {"Audio lyrics data file", "1/0/0/-3000/0/", "la", "0", "la", "1"};
  EXPECT_EQ(ParseKaraokeLines(lines, -3000).Fault, TKaraokeFault::None);
  EXPECT_EQ(ParseKaraokeLines(lines, -3000).Length, -3000);
  EXPECT_EQ(ParseKaraokeLines(lines, 3000).Fault, TKaraokeFault::Length);
  // A missing fourth field reads as 0.
  const Lines noLength = {"Audio lyrics data file", "1/", "la", "0", "la", "1"};
  EXPECT_EQ(ParseKaraokeLines(noLength, 0).Fault, TKaraokeFault::None);
  EXPECT_EQ(ParseKaraokeLines(noLength, 1).Fault, TKaraokeFault::Length);
}

// A number is at most one leading sign followed by decimal digits that fill the whole string and
// fit in 64 bits. Spaces, a point, a hex prefix, a bare sign or two signs all fail. The range
// allows -9223372036854775808 but rejects 9223372036854775808.
TEST(KaraokeFile, NumbersAreWholeDecimalIntegers) {
  const struct {
    const char* Text;
    bool Valid;
    std::int64_t Value;
  } cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"+123", true, 123},
      {"-123", true, -123},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {"-+1", false, 0},
      {"++1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"0x1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::int64_t value = 0;
    // ASSERT stops the case on a wrong verdict, so value is read only when the parse is expected
    // to succeed. Failing cases leave their value unchecked.
    ASSERT_EQ(ParseKaraokeNumber(c.Text, value), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(value, c.Value);
    }
  }
}

}  // namespace
