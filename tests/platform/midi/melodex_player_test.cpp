// The player's 22 operations over fake devices and a manual clock: the device cursors, loading
// through the path file, length and positions, rows, pause and stop, the volume steps.
#include "platform/midi/MelodexPlayer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/midi/MidiText.h"
#include "tests/platform/midi/MidiFakes.h"
#include "tests/platform/midi/SmfBuilder.h"
#include "tests/support/test_files.h"

using namespace velmor::midi;
using namespace midi_test;

namespace {

// The manual clock counts microseconds, so Advance(5 * KMs + 332) moves it by 5332.
constexpr std::int64_t KMs = 1000;

// Wires one player to a manual clock and to fake devices. The player learns where the path file is
// from a callback, which here returns pathFile inside a fresh temporary directory. Members are
// built in declaration order, so dir exists before pathFile's initializer uses it.
struct PlayerTest : testing::Test {
  explicit PlayerTest(std::vector<std::string> ANames = {"Synth", "Port A", "Port B"}) : devices(std::move(ANames)) {}

  // Writes the song and a path file naming it on its first line.
  void Prepare(const Bytes& ASong, const std::string& AName = "song.mid") {
    velmor_test::WriteFile(dir / AName, ASong);
    std::string line = dir / AName;
    velmor_test::WriteText(pathFile, line);
  }

  // Starts the player on a one-second note and waits for its first events, which are dropped.
  void StartOneNote() {
    player.CreateForm();
    Prepare(OneNote(960));
    ASSERT_EQ(player.LoadMidiFile(), 1);
    ASSERT_EQ(player.PlayMidiFile(), 1);
    clock.Settle();
    // Empties the log of the device the player opened, so a test's next Take holds only what
    // follows.
    devices.Logs[static_cast<std::size_t>(player.OpenDevice())]->Take();
  }

  velmor_test::TempDir dir;
  std::string pathFile = dir / "VelmorM4MidiFile.txt";
  TMidiManualClock clock;
  TFakeDevices devices;
  TMelodexPlayer player{clock, devices, [this] { return pathFile; }};
};

// The device cursors: each step of a case is an operation; the trace holds each result.
struct TCursorCase {
  const char* Name;
  std::vector<std::string> Devices;
  std::vector<std::string> Steps;  // create, num, name, set, reset
  // Each step's result followed by a space, with names written as UTF-8 in quotes.
  std::string Trace;
  int Selected;
};

class DeviceCursor : public testing::TestWithParam<TCursorCase> {};

TEST_P(DeviceCursor, FollowsTheCallSequence) {
  TMidiManualClock clock;
  TFakeDevices devices(GetParam().Devices);
  TMelodexPlayer player(clock, devices, [] { return std::string(); });
  std::ostringstream trace;
  for (const std::string& step : GetParam().Steps) {
    if (step == "create") trace << player.CreateForm() << ' ';
    if (step == "num") trace << player.GetNumDevs() << ' ';
    if (step == "name") trace << '"' << Utf16ToUtf8(player.GetDevName()) << "\" ";
    if (step == "set") trace << player.SetMPlayDev() << ' ';
    if (step == "reset") trace << player.ResetDevNr() << ' ';
  }
  EXPECT_EQ(trace.str(), GetParam().Trace);
  EXPECT_EQ(player.SelectedDevice(), GetParam().Selected);
}

const std::vector<std::string> KThree{"Synth", "Port A", "Port B"};

// GetNumDevs gives the highest index (2 for three devices, -1 for none), so start-up asks for
// count + 1 names, and the last of those is empty. Each SetMPlayDev moves a cursor that starts
// before device 0: it returns 1 while a device is there and 0 past the end, keeping the last one.
// ResetDevNr returns 1 and restarts that cursor.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCursor,
    testing::Values(
        // The start-up sequence: start, reset, then the count and count + 1 names.
        TCursorCase{"StartUpListsEveryName",
                    KThree,
                    {"create", "reset", "num", "name", "name", "name", "name"},
                    "1 1 2 \"Synth\" \"Port A\" \"Port B\" \"\" ",
                    0},
        TCursorCase{"CountStartsTheNamesAgain",
                    KThree,
                    {"create", "num", "name", "name", "num", "name"},
                    "1 2 \"Synth\" \"Port A\" 2 \"Synth\" ",
                    0},
        TCursorCase{"OneSetChoosesTheFirst", KThree, {"create", "set", "reset"}, "1 1 1 ", 0},
        TCursorCase{"ThreeSetsChooseTheThird", KThree, {"create", "set", "set", "set", "reset"}, "1 1 1 1 1 ", 2},
        TCursorCase{"PastTheEndKeepsTheLast",
                    KThree,
                    {"create", "set", "set", "set", "set", "set", "reset"},
                    "1 1 1 1 0 0 1 ",
                    2},
        TCursorCase{
            "ResetStartsTheSetsAgain", KThree, {"create", "set", "set", "reset", "set", "reset"}, "1 1 1 1 1 1 ", 0},
        // Listing the names after start-up leaves the selection's cursor where it was.
        TCursorCase{"NamesAndSetsCountApart",
                    KThree,
                    {"create", "reset", "num", "name", "name", "name", "set", "set", "reset"},
                    "1 1 2 \"Synth\" \"Port A\" \"Port B\" 1 1 1 ",
                    1},
        TCursorCase{"StartChoosesDeviceZero", KThree, {"create", "set", "set", "reset", "create"}, "1 1 1 1 1 ", 0},
        TCursorCase{"NoDevices", {}, {"create", "num", "name", "set", "reset"}, "1 -1 \"\" 0 1 ", 0}),
    [](const auto& info) { return info.param.Name; });

TEST_F(PlayerTest, LoadsTheFileOnTheFirstLineOfThePathFile) {
  player.CreateForm();
  velmor_test::WriteFile(dir / "a b.mid", OneNote(960));
  // The first line ends at CR LF, and the second line must be ignored; the space in the file name
  // must survive.
  std::string line = (dir / "a b.mid") + "\r\nsecond line\r\n";
  velmor_test::WriteText(pathFile, line);
  ASSERT_EQ(player.LoadMidiFile(), 1) << Utf16ToUtf8(player.Executed());
  EXPECT_EQ(player.Executed(), u"Yes");
  EXPECT_EQ(Utf16ToUtf8(player.MidiFileName()), dir / "a b.mid");
  // OneNote(960) is 960 ticks at 480 ticks a quarter and 120 bpm, so 1000 ms; both length and
  // maximum are in milliseconds.
  EXPECT_EQ(player.GetLength(), 1000);
  EXPECT_EQ(player.MPositionMax(), 1000);
}

TEST_F(PlayerTest, PathFileInUtf16WithItsMark) {
  player.CreateForm();
  velmor_test::WriteFile(dir / "\xC3\xA9t\xC3\xA9.kar", OneNote(480));
  std::u16string wide = u"\uFEFF" + Utf8ToUtf16(dir / "\xC3\xA9t\xC3\xA9.kar") + u"\r\n";
  Bytes bytes;
  // The path file is UTF-16 little-endian with its byte order mark, so each code unit is written
  // low byte first.
  for (char16_t c : wide)
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
  velmor_test::WriteFile(pathFile, bytes);
  ASSERT_EQ(player.LoadMidiFile(), 1) << Utf16ToUtf8(player.Executed());
  EXPECT_EQ(player.GetLength(), 500);
}

TEST_F(PlayerTest, FailedLoadsSayWhyAndLeaveNothingLoaded) {
  EXPECT_EQ(player.LoadMidiFile(), 0);  // not started
  EXPECT_NE(player.Executed(), u"Yes");
  player.CreateForm();
  Prepare(OneNote(960));
  ASSERT_EQ(player.LoadMidiFile(), 1);

  // With the path file gone the load fails, and the failure also unloads the song loaded before:
  // length 0, no name, play refused.
  std::filesystem::remove(pathFile);
  EXPECT_EQ(player.LoadMidiFile(), 0);
  EXPECT_NE(Utf16ToUtf8(player.Executed()).find("path file"), std::string::npos);
  EXPECT_EQ(player.GetLength(), 0);
  EXPECT_EQ(player.MidiFileName(), u"");
  EXPECT_EQ(player.PlayMidiFile(), 0);

  // A header that announces one track with no track chunk after it; the error message says how
  // many tracks were found.
  Prepare(Header(0, 1, 480));
  EXPECT_EQ(player.LoadMidiFile(), 0);
  EXPECT_NE(Utf16ToUtf8(player.Executed()).find("ends after 0 of 1 tracks"), std::string::npos);
}

TEST_F(PlayerTest, EndPositionEqualsTheMaximum) {
  player.CreateForm();
  // 833333 us: the maximum rounds to 833 ms and the position reaches it only at the end.
  Prepare(Smf(0, 3, {TTrack().Tempo(0, 1000000).NoteOn(0, 0, 60).Tempo(2, 500000).NoteOff(1, 0, 60).End()}));
  ASSERT_EQ(player.LoadMidiFile(), 1);
  // With 3 ticks a quarter, two ticks at 1 s a quarter take 2/3 s and one tick at 0.5 s a quarter
  // takes 1/6 s. That is 833333 us in all, shown as 833 ms.
  EXPECT_EQ(player.MPositionMax(), 833);
  EXPECT_EQ(player.MPosition(), 0);
  ASSERT_EQ(player.PlayMidiFile(), 1);
  clock.Advance(11 * KMs);
  EXPECT_EQ(player.MPosition(), 11);
  clock.Advance(817 * KMs);
  EXPECT_EQ(player.MPosition(), 828);
  // The program's near-the-end test, position above maximum - 4, must stay false until the song
  // really ends.
  EXPECT_FALSE(player.MPosition() > player.MPositionMax() - 4);
  clock.Advance(5 * KMs + 332);
  EXPECT_EQ(player.MPosition(), 833);  // 833332 us: not yet the end, though it shows the maximum
  // One more microsecond reaches 833333 us, the true end; after that the position stays at the
  // maximum however far the clock runs.
  clock.Advance(1);
  EXPECT_EQ(player.MPosition(), player.MPositionMax());
  clock.Advance(1000 * KMs);
  EXPECT_EQ(player.MPosition(), 833);
  EXPECT_TRUE(player.MPosition() > player.MPositionMax() - 4);
}

TEST_F(PlayerTest, PauseSendsNotesOffAndStopIsPlayThenStop) {
  player.CreateForm();
  Prepare(Smf(0, 480, {TTrack().NoteOn(0, 2, 67).NoteOff(960, 2, 67).End()}));
  ASSERT_EQ(player.LoadMidiFile(), 1);
  ASSERT_EQ(player.PlayMidiFile(), 1);
  clock.Advance(300 * KMs);
  auto& log = *devices.Logs[0];
  // Drops what was sent during play, so the next Take holds only what the pause sends.
  log.Take();
  ASSERT_EQ(player.PauseMidiFile(), 1);
  std::vector<TSent> sent = log.Take();
  // The pause ends the held note with a note-off on channel 2 at velocity 0. Controller 123, all
  // notes off, goes to each of the 16 channels.
  EXPECT_EQ(Only(sent, 0x80), (std::vector<TSent>{{0, 0x82, 67, 0}}));
  EXPECT_EQ(Only(sent, 0xB0, 123).size(), 16u);
  EXPECT_EQ(player.MPosition(), 300);

  // How the program stops: play (a resume here), then stop at once.
  EXPECT_EQ(player.PlayMidiFile(), 1);
  EXPECT_EQ(player.StopMidiFile(), 1);
  // Stop resets both the position and the sung length to 0.
  EXPECT_EQ(player.MPosition(), 0);
  EXPECT_EQ(player.PlayedLngd(), 0);
  EXPECT_EQ(Only(log.Take(), 0x80).size(), 0u);    // already silent: the pause ended the note
  EXPECT_EQ(devices.Opened, std::vector<int>{0});  // the device stays open
}

TEST_F(PlayerTest, RowsAndSungLengthAsTheLyricsWindowReadsThem) {
  player.CreateForm();
  Prepare(
      Smf(1, 480,
          {TTrack().Text(0, "@KMIDI KARAOKE FILE").End(),
           TTrack().Text(0, "@TTitle").Text(0, "Twin").Text(240, "kle").Text(240, "/lit").Text(240, "tle").End(240)}),
      "star.kar");
  ASSERT_EQ(player.LoadMidiFile(), 1);
  ASSERT_EQ(player.GetRows(), 2);
  std::vector<std::u16string> rows;
  for (int i = 0, n = player.GetRows(); i < n; ++i) {
    // GetLyricsRow gives the index of the row SendRowText returns next. Once every row has been
    // read it gives -1, and SendRowText then gives empty text.
    EXPECT_EQ(player.GetLyricsRow(), i);
    rows.push_back(player.SendRowText());
  }
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"Twinkle", u"little"}));
  EXPECT_EQ(player.GetLyricsRow(), -1);
  EXPECT_EQ(player.SendRowText(), u"");

  EXPECT_EQ(player.PlayedLngd(), 0);
  player.PlayMidiFile();
  clock.Settle();
  // At the start "Twin" is already sung: 4 characters.
  EXPECT_EQ(player.PlayedLngd(), 4);
  clock.Advance(500 * KMs);  // 480 ticks: "lit" on the second row
  // All of "Twinkle" (7), one for the row break, and "lit" (3).
  EXPECT_EQ(player.PlayedLngd(), 7 + 1 + 3);
}

TEST_F(PlayerTest, VolumeStepsStopAtZeroAndTwenty) {
  // Volume starts at the top step, 20, and IncreaseVol returns 0 when it cannot go higher.
  EXPECT_EQ(player.GetMPlayVol(), 20);
  EXPECT_EQ(player.IncreaseVol(), 0);
  EXPECT_EQ(player.GetMPlayVol(), 20);
  for (int i = 0; i < 21; ++i) player.DecreaseVol();
  EXPECT_EQ(player.GetMPlayVol(), 0);
  EXPECT_EQ(player.DecreaseVol(), 0);

  // The program's stepping towards 20 - position div 500, at most 21 calls each way.
  auto stepTo = [&](int target) {
    int calls = 0;
    if (player.GetMPlayVol() < target)
      for (int i = 0; i < 21; ++i)
        if (player.GetMPlayVol() < target) ++calls, player.IncreaseVol();
    if (player.GetMPlayVol() > target)
      for (int i = 0; i < 21; ++i)
        if (player.GetMPlayVol() > target) ++calls, player.DecreaseVol();
    return calls;
  };
  StartOneNote();
  // The volume is still 0 from the loop above, so reaching 16 takes 16 increases. Controller 7
  // then carries 80, five per step.
  EXPECT_EQ(stepTo(20 - 2000 / 500), 16);
  EXPECT_EQ(player.GetMPlayVol(), 16);
  EXPECT_EQ(Only(devices.Logs[0]->Take(), 0xB0, 7).back().Data2, 80);
  // The target 20 - 20 is 0, reached by 16 decreases, and the last volume controller sent carries
  // 0.
  EXPECT_EQ(stepTo(20 - 10000 / 500), 16);
  EXPECT_EQ(player.GetMPlayVol(), 0);
  EXPECT_EQ(Only(devices.Logs[0]->Take(), 0xB0, 7).back().Data2, 0);
}

TEST_F(PlayerTest, ChosenDeviceOpensAtPlayAndChangesWhilePlaying) {
  player.CreateForm();
  Prepare(OneNote(960));
  player.SetMPlayDev();
  player.SetMPlayDev();
  // Two sets and a reset choose device 1, but nothing is opened before play.
  player.ResetDevNr();
  EXPECT_TRUE(devices.Opened.empty());
  player.LoadMidiFile();
  player.PlayMidiFile();
  clock.Settle();
  EXPECT_EQ(devices.Opened, std::vector<int>{1});
  EXPECT_EQ(player.OpenDevice(), 1);

  player.SetMPlayDev();
  player.SetMPlayDev();
  player.SetMPlayDev();
  EXPECT_EQ(devices.Opened, std::vector<int>{1});  // only the reset makes it count
  // The three sets after the earlier reset walk to device 2; the reset makes the player switch to
  // it in mid-song.
  player.ResetDevNr();
  EXPECT_EQ(devices.Opened, (std::vector<int>{1, 2}));
  EXPECT_EQ(Only(devices.Logs[1]->Take(), 0x80).size(), 1u);  // the old device silenced
  clock.Advance(1000 * KMs);
  // The note then ends on the new device once its one second has run out.
  EXPECT_EQ(Only(devices.Logs[2]->Take(), 0x80).size(), 1u);
}

// One device whose open always fails, because the fake refuses names starting with "broken".
struct BrokenDeviceTest : PlayerTest {
  BrokenDeviceTest() : PlayerTest({"broken synth"}) {}
};

TEST_F(BrokenDeviceTest, APlayIsRefusedWithTheReasonAndNothingMoves) {
  player.CreateForm();
  Prepare(OneNote(960));
  player.LoadMidiFile();
  EXPECT_EQ(player.PlayMidiFile(), 0);
  EXPECT_EQ(player.DeviceError(), "broken synth: cannot open");
  EXPECT_EQ(player.Executed(), u"broken synth: cannot open");
  // Nothing plays, so the position stays at 0 however far the clock moves.
  clock.Advance(500 * KMs);
  EXPECT_EQ(player.MPosition(), 0);
  // Asked again, the same answer.
  EXPECT_EQ(player.PlayMidiFile(), 0);
  EXPECT_EQ(player.Executed(), u"broken synth: cannot open");
}

TEST_F(PlayerTest, DestroyStopsAndReleases) {
  StartOneNote();
  // DestroyForm returns 1 the first time: it ends the held note with one note-off and unloads the
  // song. After that, play is refused and a second destroy returns 0.
  EXPECT_EQ(player.DestroyForm(), 1);
  EXPECT_EQ(Only(devices.Logs[0]->Take(), 0x80).size(), 1u);
  EXPECT_EQ(player.MPosition(), 0);
  EXPECT_EQ(player.GetLength(), 0);
  EXPECT_EQ(player.PlayMidiFile(), 0);
  EXPECT_EQ(player.DestroyForm(), 0);
}

}  // namespace
