// Lyric rows of karaoke and lyric-event files, and how much of them is sung at a time.
#include "platform/midi/KarLyrics.h"

#include <gtest/gtest.h>

#include "platform/midi/MidiText.h"
#include "tests/platform/midi/SmfBuilder.h"

using namespace velmor::midi;
using namespace midi_test;

namespace {

// 480 ticks a quarter at 120 bpm: 480 ticks are 500 ms.
constexpr std::int64_t KHalfSecond = 500000;

// Builds a three-track karaoke file. The first track holds the @K marker, and the second holds the
// @ header lines and then one word event every 480 ticks (500 ms). The third holds a text event
// that is not lyrics, plus a single note lasting 3360 ticks.
Bytes KarFile() {
  TTrack head;
  head.Text(0, "@KMIDI KARAOKE FILE").End();
  TTrack words;
  words.Text(0, "@LENGL").Text(0, "@TSong").Text(0, "@TArtist");
  words.Text(0, "\\Hel").Text(480, "lo").Text(480, " world").Text(480, "/Sec").Text(480, "ond");
  words.Text(480, "\\Next").Text(480, " verse").End();
  TTrack notes;
  notes.Text(0, "Arranged by someone").NoteOn(0, 0, 60).NoteOff(3360, 0, 60).End();
  return Smf(1, 480, {head, words, notes});
}

TEST(KarLyrics, KaraokeRowsSkipTheHeaderLinesAndBreakAtSlashes) {
  TKarLyrics lyrics(ParseSmf(KarFile()), false);
  EXPECT_EQ(lyrics.Rows(), (std::vector<std::u16string>{u"Hello world", u"Second", u"", u"Next verse"}));
}

TEST(KarLyrics, SungLengthCountsTheRowsJoinedByLineBreaks) {
  TKarLyrics lyrics(ParseSmf(KarFile()), false);
  struct {
    std::int64_t TimeUs;
    std::int32_t Sung;
  } cases[] = {
      {-1, 0},
      {0, 3},  // "Hel"
      {KHalfSecond - 1, 3},
      {KHalfSecond, 5},                               // "Hello"
      {2 * KHalfSecond, 11},                          // "Hello world"
      {3 * KHalfSecond, 11 + 1 + 3},                  // the line break and "Sec"
      {5 * KHalfSecond, 11 + 1 + 6 + 1 + 0 + 1 + 4},  // an empty row, then "Next"
      {100 * KHalfSecond, 11 + 1 + 6 + 1 + 0 + 1 + 10},
  };
  // SungLength counts the characters sung up to the given time, plus one for each break between
  // rows. Before the first word it is 0; after the last word it is the whole text.
  for (const auto& c : cases) EXPECT_EQ(lyrics.SungLength(c.TimeUs), c.Sung) << c.TimeUs;
}

TEST(KarLyrics, AFileNamedKarNeedsNoHeaderLines) {
  // Without the @K marker, slash breaks are applied only when the constructor's second argument is
  // true.
  Bytes file = Smf(0, 480, {TTrack().Text(0, "One").Text(10, "/Two").End()});
  EXPECT_EQ(TKarLyrics(ParseSmf(file), true).Rows(), (std::vector<std::u16string>{u"One", u"Two"}));
  EXPECT_TRUE(TKarLyrics(ParseSmf(file), false).Rows().empty());
}

TEST(KarLyrics, LyricEventsBreakAtReturnsAndLineFeeds) {
  // Lyric events are meta type 5, and rows break at \r or \n. The plain text event adds no row,
  // and "a\r\n" followed by "gain" gives two rows, not three.
  Bytes file = Smf(0, 480,
                   {TTrack()
                        .Text(0, "(c) someone")
                        .Lyric(0, "Hel")
                        .Lyric(10, "lo\r")
                        .Lyric(10, "world\n")
                        .Lyric(10, "a\r\n")
                        .Lyric(10, "gain")
                        .End()});
  TKarLyrics lyrics(ParseSmf(file), false);
  EXPECT_EQ(lyrics.Rows(), (std::vector<std::u16string>{u"Hello", u"world", u"", u"a", u"gain"}));
}

TEST(KarLyrics, FileWithoutWordsHasNoRows) {
  TKarLyrics lyrics(ParseSmf(OneNote(480)), false);
  EXPECT_TRUE(lyrics.Rows().empty());
  EXPECT_EQ(lyrics.SungLength(KHalfSecond), 0);
}

TEST(MidiText, Utf8WhenValidElseWindows1252) {
  EXPECT_EQ(DecodeMidiText("caf\xC3\xA9"), u"caf\u00E9");
  // The lone byte 0xE9 is not valid UTF-8, so the string is read as Windows-1252 and gives U+00E9.
  EXPECT_EQ(DecodeMidiText("caf\xE9"), u"caf\u00E9");
  // In Windows-1252, 0x80, 0x93 and 0x94 are the euro sign and the curly double quotes.
  EXPECT_EQ(DecodeMidiText("\x80 \x93x\x94"), u"\u20AC \u201Cx\u201D");
  // A four-byte UTF-8 sequence becomes a surrogate pair in the UTF-16 result.
  EXPECT_EQ(DecodeMidiText("\xF0\x9F\x8E\xA4"), u"\U0001F3A4");
  EXPECT_EQ(Utf16ToUtf8(u"caf\u00E9 \U0001F3A4"), "caf\xC3\xA9 \xF0\x9F\x8E\xA4");
}

}  // namespace
