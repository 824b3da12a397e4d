// MIDI files: times from the tempo map, the events in playing order, and every bad file refused.
#include "platform/midi/SmfFile.h"

#include <gtest/gtest.h>

#include "tests/platform/midi/SmfBuilder.h"

using namespace velmor::midi;
using namespace midi_test;

namespace {

// Each length case holds a name for the test suffix, the file's bytes and the expected length in
// microseconds.
struct TLengthCase {
  const char* Name;
  Bytes File;
  std::int64_t LengthUs;
};

class SmfLength : public testing::TestWithParam<TLengthCase> {};

TEST_P(SmfLength, IsExactAcrossTempoChanges) { EXPECT_EQ(ParseSmf(GetParam().File).LengthUs, GetParam().LengthUs); }

// The high byte is the frame rate negated in two's complement and the low byte is the ticks per
// frame. Under this timing the Smpte25 tempo event changes nothing, so 1500 ticks are 1.5 s.
const int KSmpte25 = (0x100 - 25) << 8 | 40;     // 25 frames of 40 ticks: 1000 ticks a second
// The rate byte says 29 but counts as 29.97 frames, so 2997 ticks make exactly one second.
const int KSmpte2997 = (0x100 - 29) << 8 | 100;  // 29.97 frames of 100 ticks

// With 480 ticks a quarter, 960 ticks at 500000 us plus 1920 ticks at 250000 us give 2 s. In
// format 1, the tempo track's change at tick 480 also times track 1: 0.5 s plus 960 ticks at 1 s a
// quarter. With 3 ticks a quarter, the parts sum to 833333.33, whereas rounding each part would
// give 833334. An end event at tick 100 of 96 at 600000 us sets 625000.
INSTANTIATE_TEST_SUITE_P(
    Files, SmfLength,
    testing::Values(
        TLengthCase{"DefaultTempo", OneNote(960), 1000000},
        TLengthCase{
            "HalvedTempoAfterOneSecond",
            Smf(0, 480, {TTrack().Tempo(0, 500000).NoteOn(0, 0, 60).Tempo(960, 250000).NoteOff(1920, 0, 60).End()}),
            2000000},
        TLengthCase{"TempoTrackAndLaterNotes",
                    Smf(1, 480,
                        {TTrack().Tempo(0, 500000).Tempo(480, 1000000).End(),
                         TTrack().NoteOn(0, 0, 60).NoteOff(1440, 0, 60).End()}),
                    2500000},
        // Thirds of a second: rounded once at the end, not at each tempo change.
        TLengthCase{"NoRoundingAtTheChange",
                    Smf(0, 3, {TTrack().Tempo(0, 1000000).NoteOn(0, 0, 60).Tempo(2, 500000).NoteOff(1, 0, 60).End()}),
                    833333},
        TLengthCase{"EndOfTrackLaterThanTheLastNote", Smf(0, 96, {TTrack().Tempo(0, 600000).NoteOn(0, 0, 60).End(100)}),
                    625000},
        TLengthCase{"Smpte25", Smf(0, KSmpte25, {TTrack().Tempo(0, 250000).NoteOn(1500, 0, 60).End()}), 1500000},
        TLengthCase{"Smpte2997", Smf(0, KSmpte2997, {TTrack().NoteOn(2997, 0, 60).End()}), 1000000},
        TLengthCase{"TrackWithoutEndEvent", Smf(0, 480, {TTrack().NoteOn(0, 0, 60).NoteOff(480, 0, 60)}), 500000}),
    [](const auto& info) { return info.param.Name; });

// Track 1 uses running status: the bytes 64 90 reuse 0x90, and a note-on with velocity 0 stays a
// note-on.
TEST(SmfFile, RunningStatusAndFormatOneMergeInTrackOrder) {
  TTrack conductor;
  conductor.Text(0, "Title", 3).Tempo(0, 500000).End(480);
  TTrack notes;
  notes.Raw(0, {0x90, 60, 100}).Raw(0, {64, 90}).Raw(480, {60, 0}).Raw(0, {64, 0}).Lyric(0, "la").End();
  // The merge orders events by tick, and equal ticks by track and then by file order, so at tick
  // 480 the end of track 0 comes before track 1's notes.
  TSmfFile file = ParseSmf(Smf(1, 480, {conductor, notes}));

  std::vector<std::tuple<std::uint64_t, int, TSmfEventKind, int, int>> seen;
  for (const TSmfEvent& e : file.Events) seen.emplace_back(e.Tick, e.Track, e.Kind, e.Status, e.Data1);
  using K = TSmfEventKind;
  // Meta text events keep their meta type as Status (3 for the title, 5 for the lyric), while
  // tempo and end-of-track events keep 0xFF.
  std::vector<std::tuple<std::uint64_t, int, TSmfEventKind, int, int>> expected{
      {0, 0, K::Text, 3, 0},          {0, 0, K::Tempo, 0xFF, 0},        {0, 1, K::Channel, 0x90, 60},
      {0, 1, K::Channel, 0x90, 64},   {480, 0, K::EndOfTrack, 0xFF, 0}, {480, 1, K::Channel, 0x90, 60},
      {480, 1, K::Channel, 0x90, 64}, {480, 1, K::Text, 5, 0},          {480, 1, K::EndOfTrack, 0xFF, 0}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(file.PayloadOf(file.Events[0]), "Title");
  EXPECT_EQ(file.PayloadOf(file.Events[7]), "la");
  EXPECT_EQ(file.Events[1].Tempo, 500000u);
  EXPECT_EQ(file.Events[3].Data2, 90);
  // Tick 480 at 500000 us a quarter of 480 ticks is 500 ms.
  EXPECT_EQ(file.Events[5].TimeUs, 500000);
}

// An F0 message keeps the F0 byte before its three counted bytes, while an F7 escape gives only
// its two counted bytes. The end of track makes the third event.
TEST(SmfFile, SystemExclusiveKeepsItsStatusByte) {
  TSmfFile file = ParseSmf(Smf(0, 480, {TTrack().Raw(0, {0xF0, 3, 0x7E, 0x09, 0xF7}).Raw(0, {0xF7, 2, 1, 2}).End()}));
  ASSERT_EQ(file.Events.size(), 3u);
  EXPECT_EQ(file.PayloadOf(file.Events[0]), std::string("\xF0\x7E\x09\xF7", 4));
  EXPECT_EQ(file.PayloadOf(file.Events[1]), std::string("\x01\x02", 2));
}

TEST(SmfFile, ReadsTheDataChunkOfARiffMidiFile) {
  Bytes smf = OneNote(960);
  // RIFF sizes are little-endian. Size 3 is odd, so one pad byte follows and must be skipped to
  // reach the data chunk.
  Bytes info = Cat({Tag("LIST"), {3, 0, 0, 0}, {'a', 'b', 'c', 0}});  // odd chunk and its pad byte
  Bytes data = Cat({Tag("data"), {static_cast<std::uint8_t>(smf.size()), 0, 0, 0}, smf});
  Bytes body = Cat({Tag("RMID"), info, data});
  Bytes riff = Cat({Tag("RIFF"), {static_cast<std::uint8_t>(body.size()), 0, 0, 0}, body});
  EXPECT_EQ(ParseSmf(riff).LengthUs, 1000000);
}

struct TBadCase {
  const char* Name;
  Bytes File;
  const char* Message;
};

class SmfBadFile : public testing::TestWithParam<TBadCase> {};

// A file that parses fails the test, and any exception other than ESmfError escapes and fails it
// too.
TEST_P(SmfBadFile, IsRefusedWithWhatIsWrong) {
  try {
    ParseSmf(GetParam().File);
    FAIL() << "parsed";
  } catch (const ESmfError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().Message), std::string::npos) << e.what();
  }
}

Bytes TrackOf(const Bytes& ABody) { return Cat({Tag("MTrk"), BE(static_cast<std::uint32_t>(ABody.size()), 4), ABody}); }
// The chunk says ALength bytes; the file holds ABody and then AAfter.
Bytes FileWithTrack(const Bytes& ABody, const Bytes& AAfter = {}) {
  // The track's size field counts ABody only, so AAfter lies outside the chunk: a read that
  // crosses the chunk end must fail even though the file goes on.
  return Cat({Header(0, 1, 480), TrackOf(ABody), AAfter});
}

// Tracks are counted from 1 in the messages. A meta event cancels running status, so the 62 100
// after it has no status. A five-byte delta, a real-time status, a status byte among a note's data
// and a two-byte tempo event are all refused.
INSTANTIATE_TEST_SUITE_P(
    Files, SmfBadFile,
    testing::Values(
        TBadCase{"Empty", {}, "no MThd header"}, TBadCase{"Text", {'h', 'e', 'l', 'l', 'o'}, "no MThd header"},
        TBadCase{"OtherRiff", Cat({Tag("RIFF"), {4, 0, 0, 0}, Tag("WAVE")}), "RIFF file of another type"},
        TBadCase{"RiffSizePastTheEnd", Cat({Tag("RIFF"), {40, 0, 0, 0}, Tag("RMID")}), "runs past the end"},
        TBadCase{"RiffWithoutData", Cat({Tag("RIFF"), {4, 0, 0, 0}, Tag("RMID")}), "without a data chunk"},
        TBadCase{"ShortHeader", Cat({Tag("MThd"), BE(4, 4), BE(0, 2), BE(1, 2)}), "header of 4 bytes"},
        TBadCase{"HeaderPastTheEnd", Cat({Tag("MThd"), BE(6, 4), BE(0, 2)}), "header of 6 bytes"},
        TBadCase{"FormatTwo", Cat({Header(2, 1, 480), TrackOf({0, 0xFF, 0x2F, 0})}), "format 2 is not supported"},
        TBadCase{"NoTracks", Header(0, 0, 480), "without tracks"},
        TBadCase{"ZeroDivision", Cat({Header(0, 1, 0), TrackOf({0, 0xFF, 0x2F, 0})}), "division of 0"},
        TBadCase{"SmpteRate", Cat({Header(0, 1, (0x100 - 23) << 8 | 10), TrackOf({0, 0xFF, 0x2F, 0})}), "23 frames"},
        TBadCase{"SmpteZeroTicks", Cat({Header(0, 1, (0x100 - 25) << 8), TrackOf({0, 0xFF, 0x2F, 0})}),
                 "0 ticks per frame"},
        TBadCase{"MissingTrack", Cat({Header(1, 2, 480), TrackOf({0, 0xFF, 0x2F, 0})}), "ends after 1 of 2 tracks"},
        TBadCase{"TrackChunkPastTheEnd", Cat({Header(0, 1, 480), Tag("MTrk"), BE(100, 4), {0, 0x90, 60, 100}}),
                 "track chunk of 100 bytes"},
        TBadCase{"ChunkHeaderCut", Cat({Header(0, 1, 480), Tag("MTrk"), {0, 0}}), "chunk size"},
        TBadCase{"NoteCutAtTheChunkEnd", FileWithTrack({0, 0x90, 60}, {100, 0, 0xFF, 0x2F, 0}),
                 "Track 1: channel message"},
        TBadCase{"MetaPastItsChunk", FileWithTrack({0, 0xFF, 0x01, 10, 'a'}, Bytes(20, 'x')),
                 "Track 1: meta event of 10 bytes"},
        TBadCase{"SysExPastItsChunk", FileWithTrack({0, 0xF0, 5, 1}, Bytes(20, 0)), "system exclusive message"},
        TBadCase{"DataWithoutStatus", FileWithTrack({0, 60, 100}), "without a status"},
        TBadCase{"StatusCancelledByMeta", FileWithTrack({0, 0x90, 60, 100, 0, 0xFF, 0x01, 0, 0, 62, 100}),
                 "without a status"},
        TBadCase{"LongDelta", FileWithTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}), "longer than four bytes"},
        TBadCase{"DeltaCut", FileWithTrack({0x81}), "delta time"},
        TBadCase{"RealTimeStatus", FileWithTrack({0, 0xF8}), "0xF8"},
        TBadCase{"StatusInsideANote", FileWithTrack({0, 0x90, 60, 0x80, 0}), "inside a channel message"},
        TBadCase{"ShortTempo", FileWithTrack({0, 0xFF, 0x51, 2, 7, 0xA1}), "tempo event of 2 bytes"}),
    [](const auto& info) { return info.param.Name; });

// Every proper prefix of the file must throw ESmfError, and every file with one byte inverted must
// either parse or throw that same error.
TEST(SmfFile, EveryCutOfAFileIsReadOrRefused) {
  TTrack t;
  t.Tempo(0, 400000).Text(0, "@KMIDI KARAOKE FILE").Program(0, 0, 5).Raw(0, {0xF0, 2, 0x7E, 0xF7});
  for (int i = 0; i < 8; ++i) t.NoteOn(10, i % 16, 60 + i).Lyric(0, "word").NoteOff(200, i % 16, 60 + i);
  Bytes file = Smf(1, 96, {t.End(), TTrack().Control(0, 1, 7, 90).End(5)});
  for (std::size_t n = 0; n < file.size(); ++n) {
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(ParseSmf(cut), ESmfError) << n;
    Bytes wrong = file;
    wrong[n] ^= 0xFF;
    try {
      ParseSmf(wrong);
    } catch (const ESmfError&) {
    }
  }
}

// A file that cannot be opened is reported as an ESmfError, like a malformed one.
TEST(SmfFile, MissingFileIsRefused) { EXPECT_THROW(LoadSmfFile("/nonexistent/song.mid"), ESmfError); }

}  // namespace
