// The settings file read and written without the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppSettingsFile.h"

namespace {

using Lines = std::vector<std::string>;

// Gives each field a value that can be told apart in the written lines; Repeat on and Random off
// show one flag written as its word and the other as "0".
TSettingsFile Sample() {
  TSettingsFile s;
  s.PlayDevice = 1;
  s.RecDevice = -1;
  s.Volume = 10000;
  s.Repeat = true;
  s.Random = false;
  s.RecVolume = 2500;
  s.Format = 7;
  s.FilterIndex = 2;
  s.Equalizer = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40};
  s.MidiDevice = 0;
  s.Sync = -50000;
  s.Colour = -16777201;
  s.FontSize = 3;
  s.SampleRate = 5;
  s.Bits = 1;
  s.Buffer = 2;
  return s;
}

TEST(SettingsFile, TheWrittenLinesInTheirOrder) {
  // Thirty-four lines: the mark, then the fields in a fixed order with lines the reader skips
  // between them, such as the third, the "EQ" line and the two closing zeros; FilterIndex is the
  // tenth line and the ten bands fill the sixteenth to the twenty-fifth.
  const Lines expected = {"VelmorM4PropFile",
                          "1",
                          "-1",
                          "-1",
                          "10000",
                          "Repeat",
                          "0",
                          "2500",
                          "7",
                          "2",
                          "0",
                          "0",
                          "0",
                          "EQ",
                          "0",
                          "0",
                          "4",
                          "8",
                          "12",
                          "16",
                          "20",
                          "24",
                          "28",
                          "32",
                          "40",
                          "0",
                          "-50000",
                          "-16777201",
                          "3",
                          "5",
                          "1",
                          "2",
                          "0",
                          "0"};
  EXPECT_EQ(SettingsFileLines(Sample()), expected);
  TSettingsFile random = Sample();
  random.Repeat = false;
  random.Random = true;
  const Lines lines = SettingsFileLines(random);
  // Index 5 is the sixth line (Repeat) and index 6 the seventh (Random): with the flags swapped,
  // Repeat falls to "0" and Random takes its word.
  EXPECT_EQ(lines[5], "0");
  EXPECT_EQ(lines[6], "Random");
}

TEST(SettingsFile, WhatIsWrittenReadsBackTheSame) {
  TSettingsFile off = Sample();
  off.Repeat = false;
  off.Random = true;
  // The third value, a default-constructed TSettingsFile, checks that the defaults survive the
  // round trip as well.
  for (const TSettingsFile& s : {Sample(), off, TSettingsFile{}}) {
    const auto back = ParseSettingsLines(SettingsFileLines(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
}

TEST(SettingsFile, FilesThatAreNotWhole) {
  const Lines good = SettingsFileLines(Sample());
  // Copies the good lines with the 1-based line ALine replaced, so with(1, ...) changes the mark.
  const auto with = [&good](std::size_t ALine, const std::string& AText) {
    Lines lines = good;
    lines[ALine - 1] = AText;
    return lines;
  };
  // The reader wants exactly 34 lines: one fewer and one more are both refused.
  Lines shorter = good, longer = good;
  shorter.pop_back();
  longer.push_back("0");
  const struct {
    const char* Name;
    Lines Input;
  } cases[] = {
      {"no lines", {}},
      {"33 lines", shorter},
      {"35 lines", longer},
      {"another mark", with(1, "VelmorM4PropFilE")},
      {"the mark with a space", with(1, "VelmorM4PropFile ")},
      {"an empty mark", with(1, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(ParseSettingsLines(c.Input).has_value());
  }
  // Every line read as a number must hold one, whole and within an integer.
  const int numberLines[] = {2, 4, 5, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  for (int line : numberLines) {
    // Each text fails for its own reason: empty, a letter, a fraction, an explicit plus, a space
    // on either side, hex, one past the largest int (2147483648), one below the smallest
    // (-2147483649), and exponent form.
    for (const char* text : {"", "x", "1.5", "+1", " 1", "1 ", "0x10", "2147483648", "-2147483649", "1e3"}) {
      SCOPED_TRACE("line " + std::to_string(line) + " \"" + text + "\"");
      EXPECT_FALSE(ParseSettingsLines(with(static_cast<std::size_t>(line), text)).has_value());
    }
  }
  // The lines that are not read may hold anything.
  for (int line : {3, 11, 12, 13, 14, 15, 33, 34}) {
    SCOPED_TRACE("line " + std::to_string(line));
    // Each skipped line, filled with a word, still parses to exactly Sample(), so nothing is taken
    // from it.
    const auto s = ParseSettingsLines(with(static_cast<std::size_t>(line), "anything"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, Sample());
  }
}

TEST(SettingsFile, OnlyTheExactWordsTurnRepeatAndRandomOn) {
  Lines lines = SettingsFileLines(TSettingsFile{});
  const struct {
    const char* Repeat;
    const char* Random;
    bool RepeatOn;
    bool RandomOn;
  } cases[] = {
      {"Repeat", "Random", true, true},     {"repeat", "random", false, false}, {"REPEAT", "RANDOM", false, false},
      {"Repeat ", " Random", false, false}, {"Random", "Repeat", false, false}, {"1", "1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Repeat) + " / " + c.Random);
    // The sixth and seventh lines; swapping the two words or changing their case turns neither
    // flag on.
    lines[5] = c.Repeat;
    lines[6] = c.Random;
    const auto s = ParseSettingsLines(lines);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Repeat, c.RepeatOn);
    EXPECT_EQ(s->Random, c.RandomOn);
  }
}

TEST(SettingsFile, ValuesOutsideTheControlsRangesAreReadAsTheyStand) {
  // The window clamps sliders and leaves lists without a selection; the file says what it says.
  Lines lines = SettingsFileLines(TSettingsFile{});
  // Indexes are 0-based: lines[4] is the volume, lines[15] the first band, lines[1] the play
  // device and lines[27] the colour; the last two take the int limits.
  lines[4] = "99999";
  lines[15] = "-7";
  lines[1] = "2147483647";
  lines[27] = "-2147483648";
  const auto s = ParseSettingsLines(lines);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Volume, 99999);
  EXPECT_EQ(s->Equalizer[0], -7);
  EXPECT_EQ(s->PlayDevice, 2147483647);
  // Written as -2147483647 - 1 because 2147483648 on its own is not an int literal, so negating it
  // would not give an int.
  EXPECT_EQ(s->Colour, -2147483647 - 1);
}

}  // namespace
