// Position, volume, equalizer and meter controls: the hint tables, the MIDI volume steps, the
// seek rules and its faults (late progress with Ctrl held, a Ctrl forgotten on focus loss,
// positions past 32 bits), the equalizer's waits and reset, and the gauges.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QListWidget>
#include <limits>

#include "AppFixtures.h"
#include "platform/pack/SLMainThread.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

// Members are built in declaration order, so the environment exists before the form is built, and
// it is destroyed after the form.
class Controls : public ::testing::Test {
 protected:
  // The form is shown before the recorded waits are cleared, so every test counts equalizer waits
  // from zero.
  Controls() {
    Form.show();
    Env.Ticks->ClearWaits();
  }
  // The ten band coefficients in band order, so whole vectors can be compared at once.
  std::vector<double> Gains() {
    std::vector<double> gains;
    for (std::size_t i = 0; i < 10; ++i) gains.push_back(Form.ALGraphicEQ.GetChannels()[i].GetCoefficient());
    return gains;
  }
  // Every wait recorded since the last clear; the tests count one full equalizer design as ten
  // waits.
  std::size_t EqualizerWaits() const { return Env.Ticks->Waits().size(); }

  TAppEnvironment Env;
  TWatchedForm Form;
};

// Each case first parks the slider elsewhere, then sets the tested position; the cases pin the
// edges between hints: 5 still reads 18 dB and 6 reads 12 dB, 25 reads 6 dB and 26 reads 0 dB, 34
// reads 0 dB and 35 reads -6 dB.
TEST_F(Controls, EqualizerHintsStepInSixDecibelsWithTiesToEven) {
  const struct {
    int Position;
    const char* Hint;
  } cases[] = {{0, "18 dB"}, {5, "18 dB"}, {6, "12 dB"}, {14, "12 dB"}, {15, "6 dB"}, {25, "6 dB"},
               {26, "0 dB"}, {30, "0 dB"}, {34, "0 dB"}, {35, "-6 dB"}, {40, "-6 dB"}};
  for (const auto& c : cases) {
    // The slider is moved away before the tested position is set, so that setting it is a change;
    // for a target of 30 it parks at 31, otherwise at 30.
    Form.TrackBars[3]->SetPosition(c.Position == 30 ? 31 : 30);  // move away first, so it changes
    Form.TrackBars[3]->SetPosition(c.Position);
    EXPECT_EQ(Form.TrackBars[3]->GetHint(), c.Hint) << c.Position;
    // The gain is (40 - position) * 0.1, so position 6 gives 3.4 and position 30 gives unity.
    EXPECT_DOUBLE_EQ(Form.ALGraphicEQ.GetChannels()[3].GetCoefficient(), (40 - c.Position) * 0.1) << c.Position;
  }
  // Gains at the ends and in the middle.
  Form.TrackBars[0]->SetPosition(0);
  // The ends give 4.0 at position 0 and 0.0 at position 40, yet the hint at 40 still reads -6 dB.
  EXPECT_DOUBLE_EQ(Form.ALGraphicEQ.GetChannels()[0].GetCoefficient(), 4.0);
  Form.TrackBars[0]->SetPosition(40);
  EXPECT_DOUBLE_EQ(Form.ALGraphicEQ.GetChannels()[0].GetCoefficient(), 0.0);
  EXPECT_EQ(Form.TrackBars[0]->GetHint(), "-6 dB");
}

TEST_F(Controls, EveryEqualizerChangeWritesAllTenBandsEachAfterMoreThanTenMilliseconds) {
  Form.TrackBars[2]->SetPosition(20);
  const auto waits = Env.Ticks->Waits();
  // One slider change records ten waits, each of 10 ms with AtLeast false.
  ASSERT_EQ(waits.size(), 10u);
  for (const auto& w : waits) {
    EXPECT_EQ(w.Ms, 10u);
    EXPECT_FALSE(w.AtLeast);
  }
  // Band 2 at position 20 gets (40 - 20) * 0.1 = 2.0 and the hint 6 dB; the other bands stay at
  // position 30 with gain 1.
  EXPECT_EQ(Gains(), (std::vector<double>{1, 1, 2, 1, 1, 1, 1, 1, 1, 1}));
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Form.TrackBars[i]->GetHint(), i == 2 ? "6 dB" : "0 dB");
}

TEST_F(Controls, ADraggedEqualizerSliderIsDesignedOnceWhereItIsLetGo) {
  QSlider* bar = Form.TrackBars[6];
  // While the slider is held down, each value from 29 down to 10 writes nothing: no waits, and
  // band 6 keeps gain 1.
  bar->setSliderDown(true);
  for (int p = 29; p >= 10; --p) bar->setValue(p);
  EXPECT_EQ(EqualizerWaits(), 0u);
  EXPECT_DOUBLE_EQ(Form.ALGraphicEQ.GetChannels()[6].GetCoefficient(), 1.0);
  // Letting go designs once at the last value: (40 - 10) * 0.1 = 3.0, hint 12 dB, ten waits.
  bar->setSliderDown(false);
  EXPECT_EQ(EqualizerWaits(), 10u);
  EXPECT_DOUBLE_EQ(Form.ALGraphicEQ.GetChannels()[6].GetCoefficient(), 3.0);
  EXPECT_EQ(Form.TrackBars[6]->GetHint(), "12 dB");
}

TEST_F(Controls, ResetReturnsEverySliderToUnityWithOneDesign) {
  // Positions 0, 4, ..., 36 never include 30, so every band is off unity before the reset.
  for (std::size_t i = 0; i < 10; ++i) Form.TrackBars[i]->SetPosition(static_cast<int>(4 * i));
  // The waits and calls from setting up are dropped, so only the reset's own effects are counted.
  Env.Ticks->ClearWaits();
  Form.Calls.clear();
  Form.SpBtnReset->Click();
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(Form.TrackBars[i]->GetPosition(), 30);
    EXPECT_EQ(Form.TrackBars[i]->GetHint(), "0 dB");
  }
  EXPECT_EQ(Gains(), std::vector<double>(10, 1.0));
  // The whole reset costs a single design of ten waits, not one per slider.
  EXPECT_EQ(EqualizerWaits(), 10u);
}

TEST_F(Controls, DuringALongOperationTheSlidersReturnToThirtyAndTheGainsStay) {
  Form.TrackBars[0]->SetPosition(10);
  Form.TrackBars[9]->SetPosition(38);
  const auto before = Gains();
  Env.Ticks->ClearWaits();
  // With Progress set, moving any slider snaps all ten back to 30, while the gains from positions
  // 10 and 38 stay and nothing is written.
  Form.Progress = true;
  Form.TrackBars[4]->SetPosition(0);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Form.TrackBars[i]->GetPosition(), 30) << i;
  EXPECT_EQ(Gains(), before);
  EXPECT_EQ(EqualizerWaits(), 0u);
  // And while dragged, too.
  Form.TrackBars[2]->setSliderDown(true);
  Form.TrackBars[2]->setValue(5);
  Form.TrackBars[2]->setSliderDown(false);
  EXPECT_EQ(Form.TrackBars[2]->GetPosition(), 30);
  EXPECT_EQ(Gains(), before);
}

TEST_F(Controls, VolumeGainsAndHintsAtBothEnds) {
  const struct {
    int Position;
    double Gain;
    const char* Play;
    const char* Rec;
  } cases[] = {
      {0, 1.0, "PlayVolume: 100", "RecordVolume: 100"},    {2000, 0.8, "PlayVolume: 80", "RecordVolume: 80"},
      {9950, 0.005, "PlayVolume: 0", "RecordVolume: 0"},   {10000, 0.0, "PlayVolume: 0", "RecordVolume: 0"},
      {5050, 0.495, "PlayVolume: 49", "RecordVolume: 49"},
  };
  // The gain is (10000 - position) / 10000, e.g. 2000 gives 0.8 and 5050 gives 0.495; the hint
  // shows 49 for 0.495 and 0 for 0.005.
  for (const auto& c : cases) {
    Form.TrackBarVol->SetPosition(c.Position);
    Form.TrackBarVolChange();
    // Both playback channels get the same gain; the record mixer is checked on channel 0 only.
    EXPECT_NEAR(Form.ALAudioMixer.GetChannels()[0].GetCoefficient(), c.Gain, 1e-12) << c.Position;
    EXPECT_NEAR(Form.ALAudioMixer.GetChannels()[1].GetCoefficient(), c.Gain, 1e-12) << c.Position;
    EXPECT_EQ(Form.TrackBarVol->GetHint(), c.Play);
    Form.TrackBarRecVol->SetPosition(c.Position);
    Form.TrackBarRecVolChange();
    EXPECT_NEAR(Form.ALAudioRecMixer.GetChannels()[0].GetCoefficient(), c.Gain, 1e-12) << c.Position;
    EXPECT_EQ(Form.TrackBarRecVol->GetHint(), c.Rec);
  }
}

TEST_F(Controls, ArrowKeysStepTheVolumesBy200AndTheSlidersOwnStep) {
  for (TFTrackBar* bar : {Form.TrackBarVol, Form.TrackBarRecVol}) {
    bar->SetPosition(2000);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &up);
    // Up lowers the position by 201, 200 plus the slider's step of 1: 2000 becomes 1799, and two
    // Down presses give 1799 + 402 = 2201.
    EXPECT_EQ(bar->GetPosition(), 1799);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &down);
    QCoreApplication::sendEvent(bar, &down);
    EXPECT_EQ(bar->GetPosition(), 2201);
  }
  // The last position, 2201, gives (10000 - 2201) / 10000 = 0.7799 on both mixers.
  EXPECT_NEAR(Form.ALAudioMixer.GetChannels()[0].GetCoefficient(), 0.7799, 1e-12);
  EXPECT_NEAR(Form.ALAudioRecMixer.GetChannels()[0].GetCoefficient(), 0.7799, 1e-12);
}

TEST_F(Controls, MidiVolumeStepsTowardsTheSlider) {
  const struct {
    int From, Position, To;
  } cases[] = {
      {0, 2000, 16},   // the start position
      {16, 10000, 0},  // down to the bottom
      {20, 10000, 0},  // the whole way: still within 21 calls
      {0, 0, 20},      // the top
      {7, 6500, 7},    // already there: no call
  };
  // Only with MPlayCreated set does the volume handler step the MIDI library; position 2000
  // targets 16, 6500 targets 7, 0 targets 20 and 10000 targets 0.
  Form.MPlayCreated = true;
  for (const auto& c : cases) {
    Env.Midi->Volume = c.From;
    Env.Midi->Increases = Env.Midi->Decreases = 0;
    Form.TrackBarVol->SetPositionQuietly(c.Position);
    Form.TrackBarVolChange();
    EXPECT_EQ(Env.Midi->Volume, c.To) << c.From << " to " << c.Position;
    // Calls are made only while the volume is still off target.
    EXPECT_EQ(Env.Midi->Increases, std::max(0, c.To - c.From)) << c.From << " to " << c.Position;
    EXPECT_EQ(Env.Midi->Decreases, std::max(0, c.From - c.To)) << c.From << " to " << c.Position;
    EXPECT_LE(Env.Midi->Increases + Env.Midi->Decreases, 21);
  }
  // Without a MIDI playback the library is left alone.
  Form.MPlayCreated = false;
  Env.Midi->Increases = Env.Midi->Decreases = 0;
  Env.Midi->Volume = 3;
  Form.TrackBarVolChange();
  EXPECT_EQ(Env.Midi->Volume, 3);
}

TEST_F(Controls, MetersScaleTheGaugesRoundedTiesToEven) {
  // Values and maxima are rounded half to even: 1234.5 gives 1234, 32767.5 gives 32768 and 99.5
  // gives 100.
  Form.ALPPMPlayMeterValueChange(nullptr, 0, 1234.5, 0, 32767.5);
  EXPECT_EQ(Form.GaugeAVol1->GetMax(), 32768);
  EXPECT_EQ(Form.GaugeAVol1->GetValue(), 1234);
  Form.ALPPMPlayMeterValueChange(nullptr, 1, 99.5, 0, 200);
  EXPECT_EQ(Form.GaugeAVol2->GetValue(), 100);
  EXPECT_EQ(Form.GaugeAVol2->GetMax(), 200);
  // Channel 5 lands on the second gauge as well, giving it the value 7.
  Form.ALPPMPlayMeterValueChange(nullptr, 5, 7, 0, 200);
  EXPECT_EQ(Form.GaugeAVol2->GetValue(), 7);
  // The record gauges follow only while Play is down.
  Form.ALPPMRecMeterValueChange(nullptr, 0, 500, 0, 1000);
  EXPECT_EQ(Form.GaugeRecVol1->GetValue(), 0);
  Form.SpBtnPlay->SetDown(true);
  Form.ALPPMRecMeterValueChange(nullptr, 0, 500, 0, 1000);
  Form.ALPPMRecMeterValueChange(nullptr, 1, 250, 0, 1000);
  EXPECT_EQ(Form.GaugeRecVol1->GetValue(), 500);
  EXPECT_EQ(Form.GaugeRecVol1->GetMax(), 1000);
  EXPECT_EQ(Form.GaugeRecVol2->GetValue(), 250);
}

// A file player opened on a generated WAV, one playlist entry of a file.
class Seeking : public Controls {
 protected:
  // 200000 stereo 16-bit frames at 44100 Hz, enough room to seek around kAt in both directions.
  static constexpr unsigned kFrames = 200000;
  // Playlist entry 0 is a file with drive "None" and track "0"; the player is opened on it, and
  // both the player and the position slider start at kAt.
  Seeking() {
    velmor_test::WriteFile(Env.Dir / "tone.wav",
                           velmor_test::Wav(velmor_test::TonePcm(16, 2, kFrames, 44100), 16, 2, 44100));
    Form.LBoxFiles->addItem("tone.wav");
    Form.LBoxShortCut.Add(Env.Dir / "tone.wav");
    Form.LBoxCDdrive.Add("None");
    Form.LBoxCDTracknr.Add("0");
    Form.Selected = 0;
    Form.ALDSAudioPlayer.SetFileName(Env.Dir / "tone.wav");
    EXPECT_TRUE(Form.ALDSAudioPlayer.Open());
    Form.ALDSAudioPlayer.SetCurrentSample(kAt);
    Form.SetTrackBarPos(kFrames, kAt);
  }
  // The destructor body runs before the members are destroyed, so main-thread work queued by
  // closing the player is run while the form still exists.
  ~Seeking() override {
    Form.ALDSAudioPlayer.Close();
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  std::int64_t At() { return Form.ALDSAudioPlayer.GetCurrentSample(); }
  static constexpr std::int64_t kAt = 50000;
};

TEST_F(Seeking, WithCtrlAMoveOfMoreThan800FramesSeeks) {
  ASSERT_EQ(At(), kAt);
  const struct {
    bool Ctrl;
    int Position;
    std::int64_t Expected;
  } cases[] = {
      {false, 100000, kAt},          // without Ctrl nothing
      {true, kAt + 800, kAt},        // within the margin
      {true, kAt - 800, kAt},        //
      {true, kAt + 801, kAt + 801},  // past it, either way
      {true, kAt, kAt},              // 801 back
      {true, 1000, 1000},
  };
  // The cases run in order on one player: after the jump to kAt + 801, moving back to kAt is 801
  // frames away and seeks again; a change of exactly 800 either way does nothing.
  for (const auto& c : cases) {
    // DoPosChange stands in for a held Ctrl key.
    Form.DoPosChange = c.Ctrl;
    Form.TrackBarPos->SetPosition(c.Position);
    EXPECT_EQ(At(), c.Expected) << c.Position;
  }
}

TEST_F(Seeking, OggMidiKaraokeOtherDrivesAndPauseNeverSeek) {
  Form.DoPosChange = true;
  // Each blocker turns on one condition for a single move and is turned off before the next, so
  // each test move is blocked by one condition only.
  const std::vector<std::function<void(bool)>> blockers = {
      [&](bool on) { Form.PlayAKar = on; },
      [&](bool on) { Form.MPlayCreated = on; },
      [&](bool on) { Form.ALOggPlayer1.SetFileName(on ? Env.Dir / "x.ogg" : ""); },
      [&](bool on) { Form.LBoxCDdrive.Items[0] = on ? "D:" : "None"; },
      [&](bool on) { Form.Selected = on ? 3 : 0; },
  };
  // Moves go to 125000, 130000, and on, each a new position and far more than 800 frames from kAt.
  int position = 120000;
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    blockers[i](true);
    Form.TrackBarPos->SetPosition(position += 5000);
    EXPECT_EQ(At(), kAt) << "blocker " << i;
    blockers[i](false);
  }
}

TEST_F(Seeking, ALateProgressReportWithCtrlHeldMovesTheSliderButDoesNotSeek) {
  Form.DoPosChange = true;
  // The player is at 50000; its report from 10000 frames ago arrives now.
  Form.ALDSAudioPlayerProgress(&Form.ALDSAudioPlayer, 0, kFrames, kAt - 10000);
  EXPECT_EQ(Form.TrackBarPos->GetPosition(), kAt - 10000);
  EXPECT_EQ(Form.TrackBarPos->GetMax(), static_cast<int>(kFrames));
  EXPECT_EQ(At(), kAt);
  EXPECT_TRUE(std::find(Form.Calls.begin(), Form.Calls.end(), "TrackBarPosChange") == Form.Calls.end());
}

TEST_F(Seeking, PositionsPast32BitsAreClampedNotWrapped) {
  // Both 3000000000 and 2500000000 exceed the largest int, so both are clamped to it; the -7 below
  // is clamped to 0.
  Form.ALDSAudioPlayerProgress(&Form.ALDSAudioPlayer, 0, 3000000000LL, 2500000000LL);
  EXPECT_EQ(Form.TrackBarPos->GetMax(), std::numeric_limits<int>::max());
  EXPECT_EQ(Form.TrackBarPos->GetPosition(), std::numeric_limits<int>::max());
  Form.SetTrackBarPos(5000000000LL, -7);
  EXPECT_EQ(Form.TrackBarPos->GetPosition(), 0);
}

// Ctrl pressed on the file list sets DoPosChange and its release clears it; losing activation also
// clears it, because the release is then delivered to the other window.
TEST_F(Controls, CtrlHeldAllowsSeekingUntilReleasedOrTheWindowLosesFocus) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QCoreApplication::sendEvent(Form.LBoxFiles, &press);
  EXPECT_TRUE(Form.DoPosChange);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QCoreApplication::sendEvent(Form.LBoxFiles, &release);
  EXPECT_FALSE(Form.DoPosChange);
  QCoreApplication::sendEvent(Form.LBoxFiles, &press);
  ASSERT_TRUE(Form.DoPosChange);
  // Another window takes the focus; the release goes there.
  QEvent deactivated(QEvent::ActivationChange);
  QCoreApplication::sendEvent(&Form, &deactivated);
  EXPECT_FALSE(Form.DoPosChange);
}

}  // namespace
