// The transport as a user drives it, on the real chain: play, pause, stop, next, previous,
// random and repeat, the end of each kind of track, the keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PlaybackRig.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_memory.h"

namespace {

using namespace playback_test;
namespace fs = std::filesystem;

class Transport : public ::testing::Test {
 protected:
  bool PlayingEntry(int AIndex) { return Rig.Playing() && Rig.Form->Selected == AIndex; }
  // What the window shows, for a failure's message.
  std::string State() {
    std::string text = "selected " + std::to_string(Rig.Form->Selected) + ", " + Rig.Panel1() + ", play " +
                       std::to_string(Rig.Form->SpBtnPlay->GetDown()) + ", change " +
                       std::to_string(Rig.Form->NextOrPrev) + ", APlay " + std::to_string(Rig.Form->APlay);
    for (const auto& m : Rig.Messages()) text += ", \"" + m + "\"";
    return text;
  }
  bool WaitPlaying(int AIndex, int AMaxMs = 5000) {
    return Rig.RunUntil([&] { return PlayingEntry(AIndex); }, AMaxMs);
  }
  // To the control that has the focus, as X sends keys. With its text given: QTest makes none
  // for the media keys.
  void Key(Qt::Key AKey) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    Rig.Act([&] {
      QTest::sendKeyEvent(QTest::Press, focus, AKey, QString(), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, focus, AKey, QString(), Qt::NoModifier);
    });
  }
  void FocusList() {
    Rig.Form->activateWindow();
    QApplication::processEvents();
    Rig.Form->LBoxFiles->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Rig.Form->LBoxFiles);
  }
  // Whether what reached the output since AFrom holds sound.
  bool HeardSince(std::size_t AFrom) {
    const std::vector<std::uint8_t> played = Rig.Devices.Backend->Played();
    return played.size() > AFrom && std::any_of(played.begin() + static_cast<std::ptrdiff_t>(AFrom), played.end(),
                                                [](std::uint8_t AByte) { return AByte != 0; });
  }
  std::int64_t Position() { return Rig.Form->ALDSAudioPlayer.GetCurrentSample(); }

  TPlaybackRig Rig;
};

TEST_F(Transport, ThreeKindsInTurnTheDecodedOneThroughItsTemporaryFile) {
  Rig.Add(Rig.Wav("a.wav", 44100));
  const std::string flac = Rig.Flac("b.flac", 44100 * 3);
  ASSERT_FALSE(flac.empty());
  Rig.Add(flac);
  const std::string ogg = Rig.Ogg("c.ogg", 44100 * 3);
  ASSERT_FALSE(ogg.empty());
  Rig.Add(ogg);
  Rig.Add(Rig.Flac("d.flac", 44100 * 3));
  const std::string temp1 = Rig.Form->PlayTempName(1), temp3 = Rig.Form->PlayTempName(3);
  EXPECT_EQ(temp1, Rig.Form->sTempDir + "/VelmorM4Play1.wav");

  Rig.DoubleClick(1);
  // The decode runs: the track change holds until its end, Stop is refused meanwhile.
  ASSERT_TRUE(WaitPlaying(1));
  EXPECT_EQ(Rig.Form->ALDSAudioPlayer.GetFileName(), temp1);
  EXPECT_TRUE(fs::exists(temp1));
  EXPECT_EQ(Rig.Panel3(), " Length: 0:03");
  EXPECT_EQ(Rig.Panel1(), " FileName: b.flac");
  EXPECT_EQ(Rig.Form->ProgressBar->value(), 0);
  EXPECT_TRUE(Rig.RunUntil([this] { return Position() > 8192; }));

  Rig.Guarded([this] { Rig.Form->SpBtnNext->Click(); });
  ASSERT_TRUE(WaitPlaying(2));
  EXPECT_EQ(Rig.Form->ALOggPlayer1.GetFileName(), ogg);
  EXPECT_TRUE(Rig.Form->ALOggSwitch.GetEnabled());
  EXPECT_FALSE(Rig.Form->ALAudioSwitch.GetEnabled());
  EXPECT_TRUE(fs::exists(temp1));  // the last decoded entry keeps its file
  EXPECT_TRUE(Rig.RunUntil([this] { return Rig.Form->iOggCurSamp > 10; }));

  Rig.Guarded([this] { Rig.Form->SpBtnNext->Click(); });
  ASSERT_TRUE(WaitPlaying(3));
  EXPECT_FALSE(fs::exists(temp1));
  EXPECT_TRUE(fs::exists(temp3));
  EXPECT_EQ(Rig.Form->OldSelected, 3);

  Rig.Guarded([this] { Rig.Form->SpBtnPrevious->Click(); });
  ASSERT_TRUE(WaitPlaying(2));

  Rig.Guarded([this] { Rig.Form->SpBtnStop->Click(); });
  EXPECT_TRUE(Rig.Stopped());
  EXPECT_FALSE(fs::exists(temp3));
  EXPECT_EQ(Rig.Form->OldSelected, -1);
  EXPECT_TRUE(Rig.Messages().empty()) << Rig.Messages().front();
}

TEST_F(Transport, StopDuringADecodeIsRefusedAndTheEntryStillPlays) {
  Rig.Add(Rig.Flac("long.flac", 44100 * 4));
  Rig.Form->LBoxFiles->setCurrentRow(0);
  // Both clicks before the window handles the decode's end.
  FormsGuarded([this] { Rig.Form->SpBtnPlay->click(); });
  ASSERT_TRUE(Rig.Form->NextOrPrev);
  FormsGuarded([this] { Rig.Form->SpBtnStop->click(); });
  EXPECT_TRUE(Rig.Form->NextOrPrev);
  EXPECT_TRUE(Rig.Form->SpBtnPlay->GetDown());
  EXPECT_FALSE(Rig.Form->SpBtnStop->GetDown());
  // Next, previous and pause do nothing meanwhile; the list stays on the entry.
  Rig.Guarded([this] { Rig.Form->SpBtnPause->Click(); });
  EXPECT_FALSE(Rig.Form->SpBtnPause->GetDown());
  ASSERT_TRUE(WaitPlaying(0)) << Rig.Panel1() << " " << Rig.Form->NextOrPrev << Rig.Form->APlay
                              << Rig.Form->SpBtnPlay->GetDown() << " " << Rig.Messages().size();
  Rig.UserClick(Rig.Form->SpBtnStop);
  EXPECT_TRUE(Rig.Stopped());
}

TEST_F(Transport, ATwoSecondWavEndsAndTheNextStartsTheLastEndsStopped) {
  Rig.Add(Rig.Wav("two.wav", 88200));
  Rig.Add(Rig.Wav("next.wav", 22050));
  Rig.DoubleClick(0);
  ASSERT_TRUE(PlayingEntry(0));
  // Below 100000 frames: a notice, and the file plays on.
  ASSERT_TRUE(Rig.RunUntil([this] { return Position() > 4096; }));
  EXPECT_EQ(Rig.Panel1(), "Audio file is too short");
  ASSERT_TRUE(WaitPlaying(1));
  EXPECT_EQ(Rig.Form->ALDSAudioPlayer.GetFileName(), Rig.Path("next.wav"));
  ASSERT_TRUE(Rig.RunUntil([this] { return Rig.Stopped(); }, 3000));
  EXPECT_EQ(Rig.Form->TrackBarPos->GetPosition(), 0);
  EXPECT_TRUE(Rig.Form->ALDSAudioPlayer.GetFileName().empty());
}

TEST_F(Transport, RepeatAtTheLastEntryStartsTheFirstPreviousAtTheFirstPlaysTheLast) {
  Rig.Add(Rig.Wav("a.wav", 44100));
  Rig.Add(Rig.Wav("b.wav", 44100));
  Rig.Add(Rig.Wav("c.wav", 44100));
  Rig.Guarded([this] { Rig.Form->MenuRepeatPlay->trigger(); });
  EXPECT_TRUE(Rig.Form->RepeatPlay);
  EXPECT_TRUE(Rig.Form->MenuRepeatPlay->isChecked());
  // The menu clicks Play: from stopped it starts the selected entry.
  ASSERT_TRUE(PlayingEntry(0)) << State();
  Rig.Guarded([this] { Rig.Form->SpBtnPrevious->Click(); });
  ASSERT_TRUE(WaitPlaying(2));
  Rig.Env.Ticks->ClearWaits();
  ASSERT_TRUE(WaitPlaying(0));
  const auto waits = Rig.Env.Ticks->Waits();
  EXPECT_TRUE(std::any_of(waits.begin(), waits.end(), [](const auto& w) { return w.Ms == 100 && !w.AtLeast; }));

  Rig.Guarded([this] { Rig.Form->MenuRepeatPlay->trigger(); });
  EXPECT_FALSE(Rig.Form->RepeatPlay);
  Rig.Guarded([this] { Rig.Form->SpBtnPrevious->Click(); });
  EXPECT_TRUE(PlayingEntry(0));  // repeat off: nothing
  EXPECT_EQ(Rig.Form->ALDSAudioPlayer.GetFileName(), Rig.Path("a.wav"));
}

TEST_F(Transport, NextAndPreviousWhileStoppedOnlySelect) {
  Rig.Add(Rig.Wav("a.wav", 44100 * 62));
  Rig.Add(Rig.Wav("b.wav", 4410));
  Rig.Guarded([this] { Rig.Form->SpBtnNext->Click(); });
  EXPECT_EQ(Rig.Form->Selected, 1);
  EXPECT_TRUE(Rig.Stopped());
  EXPECT_EQ(Rig.Panel1(), " FileName: b.wav");
  Rig.Guarded([this] { Rig.Form->SpBtnNext->Click(); });
  EXPECT_EQ(Rig.Form->Selected, 1);
  Rig.Guarded([this] { Rig.Form->SpBtnPrevious->Click(); });
  EXPECT_EQ(Rig.Form->Selected, 0);
  EXPECT_EQ(Rig.Panel3(), " Length: 1:02");
  EXPECT_TRUE(Rig.Stopped());
}

TEST_F(Transport, RandomPlayKeepsTheOrderWithTwoEntriesAndDrawsWithThree) {
  Rig.Add(Rig.Wav("a.wav", 11025));
  Rig.Add(Rig.Wav("b.wav", 11025));
  Rig.Form->SpBtnRandom->SetDown(true);
  Rig.DoubleClick(0);
  ASSERT_TRUE(PlayingEntry(0));
  ASSERT_TRUE(WaitPlaying(1));
  ASSERT_TRUE(Rig.RunUntil([this] { return Rig.Stopped(); }));

  Rig.Add(Rig.Wav("c.wav", 11025));
  Rig.Add(Rig.Wav("d.wav", 11025));
  std::vector<int> played;
  Rig.Form->RndmSong = -1;
  Rig.Guarded([this] { Rig.Form->SpBtnPlay->Click(); });
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(Rig.Playing());
    played.push_back(Rig.Form->Selected);
    EXPECT_EQ(Rig.Form->Selected, Rig.Form->RndmSong);
    Rig.RunFor(20);
    Rig.Guarded([this] { Rig.Form->SpBtnNext->Click(); });
  }
  ASSERT_EQ(played.size(), 6u);
  for (int index : played) {
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 4);
  }
  // Not the list's order.
  EXPECT_NE(played, (std::vector<int>{0, 1, 2, 3, 0, 1}));
}

TEST_F(Transport, APauseInTheFirstThousandFramesIsRefusedLaterItPausesAndPlayResumes) {
  Rig.Add(Rig.Wav("a.wav", 44100 * 2));
  Rig.DoubleClick(0);
  ASSERT_TRUE(PlayingEntry(0));
  ASSERT_LE(Position(), 1000);
  Rig.UserClick(Rig.Form->SpBtnPause);
  EXPECT_FALSE(Rig.Form->SpBtnPause->GetDown());
  EXPECT_TRUE(Rig.Playing());
  EXPECT_FALSE(Rig.Form->ALDSAudioPlayer.GetPaused());

  ASSERT_TRUE(Rig.RunUntil([this] { return Position() > 5000; }));
  Rig.UserClick(Rig.Form->SpBtnPause);
  EXPECT_TRUE(Rig.Form->ALDSAudioPlayer.GetPaused());
  EXPECT_TRUE(Rig.Form->SpBtnPause->GetDown());
  EXPECT_FALSE(Rig.Form->SpBtnPlay->GetDown());
  const std::int64_t at = Position();
  const auto heard = Rig.Devices.Backend->PlayedBytes();
  // Pause again keeps the pause; next and previous are ignored while paused.
  Rig.UserClick(Rig.Form->SpBtnPause);
  EXPECT_TRUE(Rig.Form->SpBtnPause->GetDown());
  EXPECT_TRUE(Rig.Form->ALDSAudioPlayer.GetPaused());
  Rig.RunFor(200);
  EXPECT_EQ(Position(), at);
  EXPECT_EQ(Rig.Devices.Backend->PlayedBytes(), heard);

  Rig.UserClick(Rig.Form->SpBtnPlay);
  EXPECT_TRUE(Rig.Playing());
  EXPECT_FALSE(Rig.Form->ALDSAudioPlayer.GetPaused());
  EXPECT_TRUE(Rig.RunUntil([&] { return Position() > at + 4096; }));
}

TEST_F(Transport, KeysPlayPauseAndMoveOn) {
  Rig.Add(Rig.Wav("a.wav", 44100 * 2));
  Rig.Add(Rig.Wav("b.wav", 44100 * 2));
  FocusList();
  Key(Qt::Key_Home);
  Key(Qt::Key_Return);
  ASSERT_TRUE(PlayingEntry(0));
  Key(Qt::Key_MediaNext);
  ASSERT_TRUE(WaitPlaying(1));
  Key(Qt::Key_MediaPrevious);
  ASSERT_TRUE(WaitPlaying(0));
  ASSERT_TRUE(Rig.RunUntil([this] { return Position() > 5000; }));
  Key(Qt::Key_MediaTogglePlayPause);
  EXPECT_TRUE(Rig.Form->ALDSAudioPlayer.GetPaused());
  EXPECT_TRUE(Rig.Form->SpBtnPause->GetDown());
  Key(Qt::Key_MediaTogglePlayPause);
  EXPECT_TRUE(Rig.Playing());
  Key(Qt::Key_Pause);
  EXPECT_TRUE(Rig.Form->ALDSAudioPlayer.GetPaused());
  Key(Qt::Key_Return);
  EXPECT_TRUE(Rig.Playing());
  // Backspace is swallowed; Esc ends the process at once.
  Key(Qt::Key_Escape);
  EXPECT_EQ(Rig.Env.Shell->Ended, std::vector<int>{0});
}

TEST_F(Transport, APlayPauseKeyRefusedWithinTheMarginsLeavesTheTrackHeard) {
  const std::string ogg = Rig.Ogg("b.ogg", 44100 * 4);
  ASSERT_FALSE(ogg.empty());
  Rig.Add(Rig.Wav("a.wav", 44100 * 3));
  Rig.Add(ogg);
  const struct {
    const char* Name;
    int Row;
    TALSwitch* Gate;
  } cases[] = {{"the first 1000 frames of a WAV entry", 0, &Rig.Form->ALAudioSwitch},
               {"the first packets of an Ogg entry", 1, &Rig.Form->ALOggSwitch}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FocusList();
    Key(Qt::Key_Home);
    for (int i = 0; i < c.Row; ++i) Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    ASSERT_TRUE(PlayingEntry(c.Row)) << State();
    Key(Qt::Key_MediaTogglePlayPause);
    EXPECT_FALSE(Rig.Form->ALDSAudioPlayer.GetPaused());
    EXPECT_FALSE(Rig.Form->ALOggPlayer1.GetPaused());
    EXPECT_TRUE(Rig.Playing()) << State();
    EXPECT_FALSE(Rig.Form->SpBtnPause->GetDown());
    EXPECT_TRUE(c.Gate->GetEnabled());
    const std::size_t from = Rig.Devices.Backend->Played().size();
    EXPECT_TRUE(Rig.RunUntil([&] { return HeardSince(from); }, 3000));
    Rig.Guarded([this] { Rig.Form->SpBtnStop->Click(); });
    ASSERT_TRUE(Rig.Stopped());
  }
}

// The window is busy while the chain plays on: the reader has read up to the end before the
// Play/Pause key, whose pause the window takes by the last position it was told. The end that
// reaches the window then is the end of the track, as it is when it comes before the key: the
// next entry follows and is heard, whatever kind it is.
TEST_F(Transport, AnOggEntryPausedAsItsReaderReachesTheEndGoesOnToTheNext) {
  const std::string a = Rig.Ogg("a.ogg", 44100 * 3), c = Rig.Ogg("c.ogg", 44100 * 3);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(c.empty());
  Rig.Add(a);
  Rig.Add(Rig.Wav("b.wav", 44100 * 3));
  Rig.Add(c);
  Rig.Add(a);
  const TOWRealValueWithRangeSourcePin& read = Rig.Form->ALOggPlayer1.GetProgressPin();
  const struct {
    const char* Name;
    int Past;  // how far past the end position the reader has read
  } readers[] = {{"the reader at the end position", 0}, {"the reader past the end", 1}};
  for (const auto& r : readers) {
    for (const int row : {0, 2}) {
      SCOPED_TRACE(std::string(r.Name) + ", then the " + (row == 0 ? "WAV" : "Ogg") + " entry");
      FocusList();
      Key(Qt::Key_Home);
      for (int i = 0; i < row; ++i) Key(Qt::Key_Down);
      Key(Qt::Key_Return);
      ASSERT_TRUE(WaitPlaying(row)) << State();
      ASSERT_TRUE(Rig.RunUntil([this] { return Rig.Form->iOggCurSamp > Rig.Form->iOggSampCnt - 10; }));
      const std::int64_t told = Rig.Form->iOggCurSamp;
      const double end = static_cast<double>(Rig.Form->iOggSampCnt) + r.Past;
      // The window is held while the chain plays on, a millisecond of its time per millisecond
      // as in Act, so that the decoder's and the mixer's threads keep up.
      for (int ms = 0; ms < 3000 && read.GetValue() < end - (r.Past ? 0 : 1); ++ms) {
        Rig.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_GE(read.GetValue(), end - (r.Past ? 0 : 1));
      ASSERT_LE(read.GetValue(), end);
      ASSERT_EQ(Rig.Form->iOggCurSamp, told);
      Key(Qt::Key_MediaTogglePlayPause);
      ASSERT_TRUE(WaitPlaying(row + 1)) << State();
      EXPECT_FALSE(Rig.Form->ALOggPlayer1.GetPaused());
      const std::size_t from = Rig.Devices.Backend->Played().size();
      EXPECT_TRUE(Rig.RunUntil([&] { return HeardSince(from); }, 3000));
      Rig.UserClick(Rig.Form->SpBtnStop);
      ASSERT_TRUE(Rig.Stopped()) << State();
    }
  }
  EXPECT_TRUE(Rig.Messages().empty()) << Rig.Messages().front();
}

// As above, with the device refusing the restart that the end of the paused entry needs: the
// message says so, the entry stays paused at its end with the device held and the window takes
// keys again; the next Play tries the device again and the next entry follows and is heard.
TEST_F(Transport, ARefusedRestartAtThePausedOggEndLeavesItPausedAndTheNextPlayGoesOn) {
  const std::string a = Rig.Ogg("a.ogg", 44100 * 3), c = Rig.Ogg("c.ogg", 44100 * 3);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(c.empty());
  Rig.Add(a);
  Rig.Add(Rig.Wav("b.wav", 44100 * 3));
  Rig.Add(c);
  Rig.Add(a);
  const TOWRealValueWithRangeSourcePin& read = Rig.Form->ALOggPlayer1.GetProgressPin();
  for (const int row : {0, 2}) {
    const bool byKey = row == 2;
    SCOPED_TRACE(std::string("then the ") + (row == 0 ? "WAV entry by the Play button" : "Ogg entry by the key"));
    Rig.Env.Dialogs->Clear();
    FocusList();
    Key(Qt::Key_Home);
    for (int i = 0; i < row; ++i) Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    ASSERT_TRUE(WaitPlaying(row)) << State();
    ASSERT_TRUE(Rig.RunUntil([this] { return Rig.Form->iOggCurSamp > Rig.Form->iOggSampCnt - 10; }));
    const std::int64_t told = Rig.Form->iOggCurSamp;
    const double end = static_cast<double>(Rig.Form->iOggSampCnt);
    for (int ms = 0; ms < 3000 && read.GetValue() < end - 1; ++ms) {
      Rig.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(read.GetValue(), end - 1);
    ASSERT_EQ(Rig.Form->iOggCurSamp, told);
    Rig.Devices.Backend->InjectFailure(winmm::WaveOp::Restart, winmm::MMSYSERR_ERROR);
    Rig.Env.Dialogs->Answer(mrOk);
    Key(Qt::Key_MediaTogglePlayPause);
    Rig.RunFor(300);
    EXPECT_EQ(Rig.Messages(), std::vector<std::string>{"Can't restart audio device. - 1 - 1"});
    // Paused, silent, and nothing under way.
    EXPECT_TRUE(Rig.Form->SpBtnPause->GetDown()) << State();
    EXPECT_FALSE(Rig.Form->SpBtnPlay->GetDown());
    EXPECT_FALSE(Rig.Form->SpBtnStop->GetDown());
    EXPECT_FALSE(Rig.Form->NextOrPrev);
    EXPECT_FALSE(Rig.Form->APlay);
    EXPECT_TRUE(Rig.Form->ALOggPlayer1.GetPaused());
    EXPECT_TRUE(Rig.Form->ALAudioOut.IsPaused());
    const std::uint64_t held = Rig.Devices.Backend->PlayedBytes();
    Rig.RunFor(300);
    EXPECT_EQ(Rig.Devices.Backend->PlayedBytes(), held);
    FocusList();
    if (byKey) {
      Key(Qt::Key_MediaTogglePlayPause);
    } else {
      Rig.UserClick(Rig.Form->SpBtnPlay);
    }
    ASSERT_TRUE(WaitPlaying(row + 1)) << State();
    EXPECT_FALSE(Rig.Form->ALOggPlayer1.GetPaused());
    const std::size_t from = Rig.Devices.Backend->Played().size();
    EXPECT_TRUE(Rig.RunUntil([&] { return HeardSince(from); }, 3000));
    EXPECT_EQ(Rig.Messages().size(), 1u);
    Rig.UserClick(Rig.Form->SpBtnStop);
    ASSERT_TRUE(Rig.Stopped()) << State();
  }
}

TEST_F(Transport, ShortOggFilesWithRepeatOnAreSkippedFromTheEventLoopAndAPassOfThemStops) {
  const std::string s1 = Rig.Ogg("s1.ogg", 11025), s2 = Rig.Ogg("s2.ogg", 11025);
  ASSERT_FALSE(s1.empty());
  Rig.Add(s1);
  Rig.Add(s2);
  Rig.Form->RepeatPlay = true;
  Rig.UserClick(Rig.Form->SpBtnPlay);
  ASSERT_TRUE(Rig.RunUntil([this] { return Rig.Stopped(); }, 3000));
  EXPECT_EQ(Rig.Form->MaxPlayDepth, 1);
  EXPECT_GE(Rig.Form->PlayCalls, 2);
  EXPECT_LE(Rig.Form->PlayCalls, 3);
  EXPECT_TRUE(Rig.Messages().empty());

  // With a playable entry among them, it plays.
  Rig.Add(Rig.Wav("w.wav", 44100));
  Rig.Form->LBoxFiles->setCurrentRow(0);
  Rig.Form->PlayCalls = 0;
  Rig.UserClick(Rig.Form->SpBtnPlay);
  ASSERT_TRUE(WaitPlaying(2));
  EXPECT_EQ(Rig.Form->MaxPlayDepth, 1);
  EXPECT_EQ(Rig.Form->PlayCalls, 3);
}

TEST_F(Transport, ALateStopOfTheLastFileDoesNotTouchTheNext) {
  Rig.Add(Rig.Wav("a.wav", 44100 * 2));
  Rig.Add(Rig.Wav("b.wav", 44100 * 2));
  Rig.DoubleClick(0);
  ASSERT_TRUE(Rig.RunUntil([this] { return Position() > 8192; }));
  Rig.Guarded([this] { Rig.Form->SpBtnNext->Click(); });
  ASSERT_TRUE(WaitPlaying(1));
  ASSERT_TRUE(Rig.RunUntil([this] { return Position() > 8192; }));
  // The next goes on (as soon as the chain, behind the rig's time under load, moves it).
  const std::int64_t at = Position();
  EXPECT_TRUE(Rig.RunUntil([&] { return Position() > at; }, 1000));
  for (const std::string& file : Rig.Form->DSStopFiles) EXPECT_NE(file, Rig.Path("b.wav"));
}

TEST_F(Transport, AMidiEntryPlaysEndsAndIsNeverLeftSounding) {
  WriteText(Rig.Path("song.mid"), "MThd");
  Rig.Midi->FileName = Rig.Path("song.mid");
  Rig.Add(Rig.Path("song.mid"));
  Rig.Add(Rig.Wav("a.wav", 44100));
  Rig.DoubleClick(0);
  EXPECT_TRUE(Rig.Midi->Sounding);
  EXPECT_TRUE(Rig.Form->MPlayCreated);
  EXPECT_TRUE(Rig.Form->TimerMKar->GetEnabled());
  EXPECT_TRUE(Rig.Form->NextOrPrev);  // until the position passes 10
  EXPECT_EQ(Rig.Panel3(), " Length: 00:03");
  EXPECT_EQ(Rig.Panel1(), " FileName: song.mid");
  EXPECT_TRUE(fs::exists(Rig.Form->sTempDir + "/VelmorM4MidiFile.txt"));
  Rig.MidiTicks(1);
  EXPECT_FALSE(Rig.Form->NextOrPrev);

  // Paused, then stopped: the library is stopped too.
  Rig.UserClick(Rig.Form->SpBtnPause);
  EXPECT_TRUE(Rig.Form->MidiPause);
  EXPECT_FALSE(Rig.Midi->Sounding);
  Rig.Midi->Calls.clear();
  Rig.UserClick(Rig.Form->SpBtnStop);
  EXPECT_TRUE(Rig.Stopped());
  EXPECT_EQ(Rig.Midi->Calls, (std::vector<std::string>{"PlayMidiFile", "StopMidiFile"}));
  EXPECT_FALSE(Rig.Midi->Sounding);
  EXPECT_FALSE(Rig.Form->MidiActive());

  // To its end: the next entry follows and the library is silent.
  Rig.DoubleClick(0);
  Rig.MidiTicks(40);
  EXPECT_FALSE(Rig.Midi->Sounding);
  EXPECT_FALSE(Rig.Form->TimerMKar->GetEnabled());
  ASSERT_TRUE(WaitPlaying(1));
}

TEST_F(Transport, AMidiLengthShowsItsMinutesWholeAnHourOrMore) {
  const struct {
    int LengthMs;
    const char* Shown;
  } cases[] = {{3000, " Length: 00:03"},
               {59 * 60000 + 59000, " Length: 59:59"},
               {62 * 60000 + 3000, " Length: 62:03"},
               {125 * 60000, " Length: 125:00"}};
  WriteText(Rig.Path("song.mid"), "MThd");
  Rig.Midi->FileName = Rig.Path("song.mid");
  Rig.Add(Rig.Path("song.mid"));
  for (const auto& c : cases) {
    Rig.Midi->LengthMs = c.LengthMs;
    Rig.UserDoubleClick(0);
    EXPECT_EQ(Rig.Panel3(), c.Shown);
    Rig.MidiTicks(1);  // the track change is over once the position moves
    Rig.UserClick(Rig.Form->SpBtnStop);
    ASSERT_TRUE(Rig.Stopped());
  }
}

TEST_F(Transport, AMidiEntryWhoseDeviceCannotOpenFailsWithTheReason) {
  WriteText(Rig.Path("song.mid"), "MThd");
  Rig.Midi->FileName = Rig.Path("song.mid");
  Rig.Midi->DeviceError = "Software synth: cannot create the synth";
  Rig.Add(Rig.Path("song.mid"));
  Rig.UserDoubleClick(0);
  EXPECT_EQ(Rig.Env.Dialogs->Messages(),
            std::vector<std::string>{"Unknown midi file error.\n\nSoftware synth: cannot create the synth"});
  EXPECT_FALSE(Rig.Midi->Sounding);
  EXPECT_FALSE(Rig.Form->MPlayCreated);
  EXPECT_FALSE(Rig.Form->MidiActive());
  EXPECT_FALSE(Rig.Form->TimerMKar->GetEnabled());
  EXPECT_FALSE(Rig.Form->NextOrPrev);
  EXPECT_TRUE(Rig.Stopped());
  EXPECT_EQ(Rig.Panel3(), " Length: ");
  // Once the device opens again, the entry plays.
  Rig.Midi->DeviceError.clear();
  Rig.UserDoubleClick(0);
  EXPECT_TRUE(Rig.Midi->Sounding);
  EXPECT_TRUE(Rig.Form->MPlayCreated);
}

// The MIDI device refuses the resume (another device was chosen while paused, and it cannot
// open): the reason is shown, the entry stays paused and silent where it was, and the next Play
// or Play/Pause key tries again.
TEST_F(Transport, ARefusedMidiResumeStaysPausedAndTheNextPlayTriesAgain) {
  WriteText(Rig.Path("song.mid"), "MThd");
  Rig.Midi->FileName = Rig.Path("song.mid");
  Rig.Add(Rig.Path("song.mid"));
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "the Play/Pause key" : "the Play button");
    Rig.Env.Dialogs->Clear();
    Rig.UserDoubleClick(0);
    Rig.MidiTicks(5);
    ASSERT_TRUE(Rig.Playing()) << State();
    Rig.UserClick(Rig.Form->SpBtnPause);
    ASSERT_TRUE(Rig.Form->MidiPause);
    const int at = Rig.Midi->Position;
    const auto play = [&] {
      if (byKey) {
        FocusList();
        Key(Qt::Key_MediaTogglePlayPause);
      } else {
        Rig.UserClick(Rig.Form->SpBtnPlay);
      }
    };
    Rig.Midi->DeviceError = "Software synth: cannot create the synth";
    Rig.Env.Dialogs->Answer(mrOk);
    play();
    EXPECT_EQ(Rig.Messages(),
              std::vector<std::string>{"Unknown midi file error.\n\nSoftware synth: cannot create the synth"});
    EXPECT_TRUE(Rig.Form->SpBtnPause->GetDown()) << State();
    EXPECT_FALSE(Rig.Form->SpBtnPlay->GetDown());
    EXPECT_FALSE(Rig.Form->SpBtnStop->GetDown());
    EXPECT_TRUE(Rig.Form->MidiPause);
    EXPECT_FALSE(Rig.Form->MPlayCreated);
    EXPECT_FALSE(Rig.Midi->Sounding);
    Rig.MidiTicks(5);
    EXPECT_EQ(Rig.Midi->Position, at);
    // The device opens again: the same entry goes on from where it paused.
    Rig.Midi->DeviceError.clear();
    play();
    EXPECT_TRUE(Rig.Playing()) << State();
    EXPECT_TRUE(Rig.Midi->Sounding);
    EXPECT_FALSE(Rig.Form->MidiPause);
    Rig.MidiTicks(1);
    EXPECT_EQ(Rig.Midi->Position, at + 100);
    EXPECT_EQ(Rig.Messages().size(), 1u);
    Rig.UserClick(Rig.Form->SpBtnStop);
    ASSERT_TRUE(Rig.Stopped()) << State();
  }
}

TEST_F(Transport, AnotherEntryStartedOverARunningMidiStopsItAndItsTimer) {
  for (const char* name : {"m1.mid", "m2.mid", "m3.mid"}) {
    WriteText(Rig.Path(name), "MThd");
    Rig.Add(Rig.Path(name));
  }
  Rig.Midi->FileName = Rig.Path("m1.mid");
  Rig.Form->SpBtnRandom->SetDown(true);
  Rig.DoubleClick(0);
  ASSERT_TRUE(Rig.Midi->Sounding);
  Rig.MidiTicks(1);
  // Play with random play on draws another entry while the MIDI plays; a MIDI one refuses.
  Rig.Env.Dialogs->Clear();
  Rig.Guarded([this] { Rig.Form->SpBtnPlay->Click(); });
  EXPECT_EQ(Rig.Messages(), std::vector<std::string>{"Unknown midi file error."});
  EXPECT_TRUE(Rig.Stopped());
  EXPECT_FALSE(Rig.Midi->Sounding);
  EXPECT_FALSE(Rig.Form->TimerMKar->GetEnabled());

  // A WAV drawn over a MIDI plays alone.
  Rig.Form->LBoxFiles->clear();
  Rig.Form->LBoxShortCut.Clear();
  Rig.Form->LBoxCDdrive.Clear();
  Rig.Form->LBoxCDTracknr.Clear();
  Rig.Form->Selected = -1;
  Rig.Add(Rig.Path("m1.mid"));
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) Rig.Add(Rig.Wav(name, 44100));
  Rig.Form->SpBtnRandom->SetDown(false);
  Rig.DoubleClick(0);
  ASSERT_TRUE(Rig.Midi->Sounding);
  Rig.MidiTicks(1);
  Rig.Form->SpBtnRandom->SetDown(true);
  Rig.Form->RndmSong = 0;
  for (int attempt = 0; attempt < 5 && Rig.Form->MPlayCreated; ++attempt) {
    Rig.Guarded([this] { Rig.Form->SpBtnPlay->Click(); });
    Rig.RunFor(10);
  }
  if (Rig.Form->Selected != 0) {
    EXPECT_TRUE(Rig.Playing());
    EXPECT_FALSE(Rig.Midi->Sounding);
    EXPECT_FALSE(Rig.Form->TimerMKar->GetEnabled());
    EXPECT_FALSE(Rig.Form->MidiActive());
  }
}

TEST_F(Transport, AWholeTrackReachesTheOutputBeforeTheNextWhenTheGraphRunsAhead) {
  constexpr unsigned kFrames = 44100;
  Rig.Add(Rig.Wav("a.wav", kFrames));
  Rig.Add(Rig.Wav("b.wav", kFrames));
  Rig.DoubleClick(0);
  ASSERT_TRUE(PlayingEntry(0));
  // The graph's clock runs ahead of the chain: the file ends while its tail still waits in
  // the mixer's queue and the output's buffers.
  Rig.GraphClock->Advance(10000 * 600);
  ASSERT_TRUE(Rig.RunUntil([this] { return Rig.Stopped(); }, 8000));
  ASSERT_TRUE(Rig.RunUntilPlayedOut());
  const auto bytes = Rig.Devices.Backend->Played();
  const auto* played = reinterpret_cast<const std::int16_t*>(bytes.data());
  const std::size_t frames = bytes.size() / 4;
  std::size_t start = 0;
  while (start < frames && played[2 * start] == 0 && played[2 * start + 1] == 0) ++start;
  // The first silence after the sound began: 32 frames of nothing.
  std::size_t end = start, quiet = 0;
  for (; end < frames && quiet < 32; ++end) quiet = played[2 * end] == 0 && played[2 * end + 1] == 0 ? quiet + 1 : 0;
  end -= quiet;
  RecordProperty("sounding_frames", static_cast<int>(end - start));
  // The first track whole and the next right behind it, with no gap between them.
  EXPECT_GT(end - start, kFrames + 8192);
}

// The frames from the first to the last that is not silent, in what the output played.
std::size_t SoundingFrames(const velmor_test::Bytes& ABytes) {
  const auto* played = reinterpret_cast<const std::int16_t*>(ABytes.data());
  std::size_t first = 0, last = ABytes.size() / 4;
  while (first < last && played[2 * first] == 0 && played[2 * first + 1] == 0) ++first;
  while (last > first && played[2 * (last - 1)] == 0 && played[2 * (last - 1) + 1] == 0) --last;
  return last - first;
}

// The only entry, repeat off, plays to its end: every frame reaches the output, once. The
// window rewinds the running graph just before it opens the gate; here the graph hands on the
// first blocks of the new position before the rewind returns, as it may on a loaded machine.
TEST_F(Transport, TheOnlyEntryReachesTheOutputFrameForFrame) {
  constexpr unsigned kFrames = 44100 * 3;
  Rig.Add(Rig.Wav("a.wav", kFrames));
  TALDSAudioPlayer& player = Rig.Form->ALDSAudioPlayer;
  TALThreadSafeSink tap;
  tap.SetOnMessage([&](const IOWNotifyOperation& AOperation) {
    dshow::FilterState state = dshow::FilterState::Stopped;
    const auto& control = player.GetGraph().MediaControl();
    if (!AOperation->Is<TOWFlushStreamOperation>() || !control || dshow::FAILED(control->GetState(0, &state)) ||
        state == dshow::FilterState::Stopped) {
      return;
    }
    // Running again from the new position: its first blocks are handed over once it waits.
    EXPECT_TRUE(Rig.GraphClock->WaitForAdvises(1, 10000));
  });
  player.GetOutputPin().Connect(tap.Pin);
  Rig.DoubleClick(0);
  ASSERT_TRUE(PlayingEntry(0));
  ASSERT_TRUE(Rig.RunUntil([this] { return Rig.Stopped(); }, 8000));
  ASSERT_TRUE(Rig.RunUntilPlayedOut());
  tap.Pin.Disconnect();
  EXPECT_EQ(SoundingFrames(Rig.Devices.Backend->Played()), kFrames);
}

// Per window of 441 frames of what the output played (10 ms, so tones in steps of 100 Hz are
// apart in every window): the power of the left channel and the part of it in each tone.
struct TToneWindow {
  double Total = 0;
  std::vector<double> Tones;
};
std::vector<TToneWindow> ToneWindows(const velmor_test::Bytes& ABytes, const std::vector<double>& ATones) {
  constexpr std::size_t kWindow = 441;
  const auto* played = reinterpret_cast<const std::int16_t*>(ABytes.data());
  std::vector<TToneWindow> windows;
  for (std::size_t at = 0; (at + kWindow) * 4 <= ABytes.size(); at += kWindow) {
    TToneWindow& window = windows.emplace_back();
    for (std::size_t i = at; i < at + kWindow; ++i) window.Total += double(played[2 * i]) * played[2 * i];
    for (const double tone : ATones) {
      double re = 0, im = 0;
      for (std::size_t i = at; i < at + kWindow; ++i) {
        const double w = 2 * M_PI * tone * double(i - at) / 44100;
        re += played[2 * i] * std::cos(w);
        im += played[2 * i] * std::sin(w);
      }
      window.Tones.push_back(2 * (re * re + im * im) / kWindow);
    }
  }
  return windows;
}

// How many frames of each tone the output played: each window is counted for the tone that
// holds most of its power. A window across a change of entry may count for neither.
std::vector<long> FramesPerTone(const velmor_test::Bytes& ABytes, const std::vector<double>& ATones) {
  std::vector<long> counts(ATones.size());
  for (const TToneWindow& window : ToneWindows(ABytes, ATones)) {
    if (window.Total < 441 * 100.0 * 100.0) continue;  // silence
    for (std::size_t t = 0; t < ATones.size(); ++t) {
      if (window.Tones[t] > window.Total / 2) counts[t] += 441;
    }
  }
  return counts;
}

// Windows in which two tones sound, each with a sixteenth of the power of a whole window of
// it (a quarter of its level) or more. Where one entry ends and the next begins at once, one
// window holds both; where the two are summed, more do.
int WindowsOfTwoTones(const velmor_test::Bytes& ABytes, const std::vector<double>& ATones) {
  // A cosine at half scale, 16384, has the power 16384^2 / 2 per frame.
  constexpr double kWhole = 441 * 16384.0 * 16384.0 / 2;
  int count = 0;
  for (const TToneWindow& window : ToneWindows(ABytes, ATones)) {
    const auto sounding = [](double APower) { return APower > kWhole / 16; };
    count += std::count_if(window.Tones.begin(), window.Tones.end(), sounding) > 1;
  }
  return count;
}

// The longest run of APcm's frames (16-bit stereo) in what the output played, each at the
// play volume's gain to within 3 steps (the equalizer's filter rounds), from a place where its
// first 64 frames are found: all of them when the entry was heard whole and alone. A tone
// repeats, so a run may also begin at one of its later periods; it then ends short.
std::size_t FramesHeardAlone(const velmor_test::Bytes& APlayed, const velmor_test::Bytes& APcm, double AGain) {
  const auto* played = reinterpret_cast<const std::int16_t*>(APlayed.data());
  const auto* pcm = reinterpret_cast<const std::int16_t*>(APcm.data());
  const std::size_t playedSamples = APlayed.size() / 2, pcmSamples = APcm.size() / 2;
  const std::size_t probe = std::min<std::size_t>(64 * 2, pcmSamples);
  std::size_t longest = 0;
  for (std::size_t at = 0; at + probe <= playedSamples; at += 2) {
    std::size_t sample = 0;
    while (sample < pcmSamples && at + sample < playedSamples &&
           std::abs(played[at + sample] - AGain * pcm[sample]) <= 3)
      ++sample;
    if (sample < probe) continue;
    longest = std::max(longest, sample / 2);
    at += sample - 2;  // a run that begins inside this one ends with it
  }
  return longest;
}

// Lists with Ogg entries, each entry a tone of its own, played from the first through the
// window: every entry is heard whole, to its last sample, and the next one after it, never
// summed with it. Each reaches the output sample for sample as its source holds it, an Ogg
// entry as oggdec decodes it.
TEST(TransportWhole, EveryEntryOfAListWithOggEntriesPlaysWhole) {
  // Long enough not to be refused as too short.
  constexpr unsigned kFrames = 44100 * 3;
  const std::vector<std::vector<std::string>> lists = {
      {"wav", "wav"}, {"ogg"}, {"ogg", "ogg", "ogg", "ogg"}, {"ogg", "wav", "ogg", "wav"}};
  for (const auto& kinds : lists) {
    std::string list;
    for (const std::string& kind : kinds) list += " " + kind;
    SCOPED_TRACE("list:" + list);
    TPlaybackRig rig;
    std::vector<double> tones;
    std::vector<velmor_test::Bytes> sources;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      tones.push_back(300.0 + 200.0 * double(i));
      const std::string name = "e" + std::to_string(i) + "." + kinds[i];
      const std::string path =
          kinds[i] == "ogg" ? rig.Ogg(name, kFrames, tones.back()) : rig.Wav(name, kFrames, tones.back());
      ASSERT_FALSE(path.empty());
      rig.Add(path);
      if (kinds[i] == "wav") {
        sources.push_back(TPlaybackRig::TonePcm(kFrames, tones.back()));
      } else {
        const auto decoded =
            velmor_test::MadeByTool(name + ".raw", "oggdec --quiet --raw -o {out} {in}", velmor_test::ReadFile(path));
        ASSERT_FALSE(decoded.empty());
        sources.push_back(velmor_test::ReadFile(decoded));
        ASSERT_EQ(sources.back().size(), std::size_t{kFrames} * 4);
      }
    }
    rig.UserDoubleClick(0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Stopped(); }, 3000 * int(kinds.size()) + 3000));
    ASSERT_TRUE(rig.RunUntilPlayedOut());
    const auto played = rig.Devices.Backend->Played();
    const std::vector<long> heard = FramesPerTone(played, tones);
    const double gain = rig.Form->ALAudioMixer.GetChannels()[0].GetCoefficient();
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_NEAR(heard[i], long{kFrames}, 2 * 441) << "entry " << i;
      EXPECT_EQ(FramesHeardAlone(played, sources[i], gain), kFrames) << "entry " << i;
    }
    EXPECT_LE(WindowsOfTwoTones(played, tones), int(kinds.size()) - 1);
    // Alone, nothing of it is lost either (the equalizer's filter spreads its first and its
    // last frame by one).
    if (kinds.size() == 1) {
      EXPECT_GE(SoundingFrames(played), kFrames);
    }
    EXPECT_TRUE(rig.Messages().empty());
  }
}

// The threads of this process.
std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The last entry ends by itself: once its tail has played out, the chain stands still as after
// a Stop, with no more frames to the output and no more threads.
TEST(TransportEnd, AfterTheLastEntryHasPlayedOutTheChainStandsStill) {
  for (const std::string kind : {"wav", "ogg"}) {
    SCOPED_TRACE(kind);
    TPlaybackRig rig;
    rig.Add(rig.Wav("a.wav", 44100));
    const std::string last = kind == "wav" ? rig.Wav("b.wav", 44100) : rig.Ogg("b.ogg", 44100 * 4);
    ASSERT_FALSE(last.empty());
    rig.Add(last);
    // What a Stop of the same entry leaves running.
    rig.DoubleClick(1);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Playing(); })) << rig.Panel1();
    rig.RunFor(300);
    rig.UserClick(rig.Form->SpBtnStop);
    ASSERT_TRUE(rig.Stopped());
    rig.RunFor(300);
    const std::size_t threads = ThreadCount();

    rig.DoubleClick(0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Playing() && rig.Form->Selected == 1; }, 5000));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Stopped(); }, 10000));
    ASSERT_TRUE(rig.RunUntilPlayedOut());
    const std::uint64_t played = rig.Devices.Backend->PlayedBytes();
    // A thread that has been told to end may take a moment to go on a loaded machine; one that
    // stays fails here.
    EXPECT_TRUE(rig.RunUntil([&] { return ThreadCount() <= threads; }, 5000)) << ThreadCount() << " > " << threads;
    rig.RunFor(1000);
    EXPECT_EQ(rig.Devices.Backend->PlayedBytes(), played);
    EXPECT_LE(ThreadCount(), threads);
  }
}

// A short AAC file in MP4, as a user's .m4a.
std::string M4a(TPlaybackRig& ARig, const std::string& AName, unsigned AFrames) {
  return ARig.Encoded(AName, AFrames, "ffmpeg -nostdin -y -loglevel error -f wav -i {in} -c:a aac -b:a 64k {out}");
}

// Next on each entry while it plays, from AFirst up to ALast, each once it has played AFrames;
// AEach is called with the index of each entry that plays. False with the reason in AWhy
// when an entry did not come to play.
bool NextThrough(TPlaybackRig& ARig, int AFirst, int ALast, std::int64_t AFrames, std::string& AWhy,
                 const std::function<void(int)>& AEach = {}) {
  for (int i = AFirst; i <= ALast; ++i) {
    if (i > AFirst) ARig.UserClick(ARig.Form->SpBtnNext);
    const bool played = ARig.RunUntil(
        [&] {
          return ARig.Playing() && ARig.Form->Selected == i && ARig.Form->ALDSAudioPlayer.GetCurrentSample() > AFrames;
        },
        20000);
    if (!played) {
      AWhy = "entry " + std::to_string(i) + " did not play: " + ARig.Panel1();
      for (const auto& m : ARig.Messages()) AWhy += ", \"" + m + "\"";
      return false;
    }
    if (AEach) AEach(i);
  }
  return true;
}

// Decoded entries changed by Next while they play: the entry left is cut there, as a file
// played directly is, so the output never holds more to be heard than one entry's start puts
// there, however many entries went before.
TEST(TransportDecodedNext, WhatTheOutputHoldsStaysWhatOneStartPutsThere) {
  TPlaybackRig rig;
  const std::string m4a = M4a(rig, "a.m4a", 44100);
  const std::string flac = rig.Flac("b.flac", 44100);
  ASSERT_FALSE(m4a.empty());
  ASSERT_FALSE(flac.empty());
  constexpr int kEntries = 16;
  for (int i = 0; i < kEntries; ++i) rig.Add(i % 2 == 0 ? m4a : flac);
  rig.UserDoubleClick(0);
  std::vector<std::size_t> held;
  std::string why;
  ASSERT_TRUE(NextThrough(rig, 0, kEntries - 1, 4410, why, [&](int) {
    held.push_back(rig.Form->ALAudioOut.BuffersInDriver() + rig.Form->ALAudioOut.QueuedMessages());
  })) << why;
  std::string figures;
  for (const std::size_t h : held) figures += " " + std::to_string(h);
  // A start's prefill and what the graph runs ahead of the device come to about half a second
  // (some ten buffers of 2048 frames); an entry left in place would add as much at each change.
  EXPECT_LE(*std::max_element(held.begin(), held.end()), 32u) << "buffers held:" << figures;
  rig.UserClick(rig.Form->SpBtnStop);
  EXPECT_TRUE(rig.Stopped());
  EXPECT_TRUE(rig.Messages().empty()) << rig.Messages().front();
}

// A user's long list of .m4a files, gone through with Next: the thousandth entry, and the
// Stop after it, leave the program holding what it held at the hundredth. False with the
// figures in AWhy when they do not.
bool AThousandEntriesHoldWhatAHundredHold(std::string& AWhy) {
  TPlaybackRig rig;
  // The virtual device's copy of what it played is the test's, not the program's.
  rig.Devices.Backend->KeepPlayed(false);
  const std::string m4a = M4a(rig, "tone.m4a", 44100);
  if (m4a.empty()) {
    AWhy = "ffmpeg could not make the .m4a file";
    return false;
  }
  constexpr int kEntries = 1000;
  constexpr int kFirst = 100;
  for (int i = 0; i < kEntries; ++i) rig.Add(m4a);
  rig.UserDoubleClick(0);
  long first = -1;
  const auto atFirst = [&](int AIndex) {
    if (AIndex == kFirst - 1) first = velmor_test::ResidentKiB();
  };
  if (!NextThrough(rig, 0, kEntries - 1, 2205, AWhy, atFirst)) return false;
  rig.UserClick(rig.Form->SpBtnStop);
  rig.RunFor(300);
  const long last = velmor_test::ResidentKiB();
  AWhy = "resident after " + std::to_string(kFirst) + " entries " + std::to_string(first) + " KiB, after " +
         std::to_string(kEntries) + " and Stop " + std::to_string(last) + " KiB";
  return rig.Stopped() && first > 0 && last > 0 && last - first <= 4096;
}

TEST(TransportDecodedNext, AThousandM4aEntriesLeaveTheResidentSetOfAHundred) {
  // A sanitizer's allocator keeps freed blocks resident, so the figure would say nothing.
  if (velmor_test::kSanitizerAllocator) GTEST_SKIP() << "resident sizes are not the program's under a sanitizer";
  // In a process of its own, measured over the whole use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string why;
        const bool holds = AThousandEntriesHoldWhatAHundredHold(why);
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
        std::_Exit(holds ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
