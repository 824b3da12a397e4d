// The audio properties dialog and the main window's deferred application of what it chose:
// what OK, Cancel and the eight timer steps do to the window, its lists and the capture
// chain; when OK, Play and the dialog itself are refused.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AppFixtures.h"
#include "app/Unit2Prop.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsModal.h"
#include "platform/shell/ShellFolders.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "tests/support/qt_test_application.h"

namespace {

// The window with the handlers this dialog drives recorded by name, each with the timer's
// step at the time.
class TPropForm final : public TForm1Player {
 public:
  // Each entry is a handler name, "@" and TimerProp->Tag at the moment of the call. For example,
  // CBoxPlayChange run during step 3 is stored as "CBoxPlayChange@3".
  std::vector<std::string> Calls;
  // At each settings write: was the application still marked as running?
  std::vector<bool> ApplyingAtWrite;

// Each watched handler records its call and then runs the base handler, so the window behaves as
// it would unwatched. The macro is undefined right after its last use.
#define VELMOR_WATCH(name) \
  void name() override {   \
    Record(#name);         \
    TForm1Player::name();  \
  }
  VELMOR_WATCH(SpBtnPlayClick)
  VELMOR_WATCH(SpBtnStopClick)
  VELMOR_WATCH(CBoxFormatChange)
  VELMOR_WATCH(CBoxPlayChange)
  VELMOR_WATCH(CBoxRecChange)
  VELMOR_WATCH(CBoxMPlayDevChange)
  VELMOR_WATCH(CBoxSRateChange)
  VELMOR_WATCH(CBoxBitsChange)
  VELMOR_WATCH(CBoxBufferChange)
#undef VELMOR_WATCH
  void WritePropFile() override {
    // WritePropFile is watched by hand because it also notes, in ApplyingAtWrite, whether the
    // application or a long operation was still flagged when the settings were written.
    Record("WritePropFile");
    ApplyingAtWrite.push_back(PropApplying() || Progress);
    TForm1Player::WritePropFile();
  }
  void Record(const char* AName) { Calls.push_back(AName + ("@" + std::to_string(TimerProp->Tag))); }
  int Count(const std::string& AName) const {
    int n = 0;
    // rfind at position 0 is a prefix test, and the trailing "@" makes the match exact on the
    // name. "SpBtnPlayClick" counts "SpBtnPlayClick@0" but would not count a longer name that
    // starts the same. Each match adds 1 through the bool.
    for (const std::string& call : Calls) n += call.rfind(AName + "@", 0) == 0;
    return n;
  }
};

class TCountingMidi final : public TMidiLibrary {
 public:
  std::vector<std::string> Calls;
  int GetNumDevs() override { return 2; }  // three devices
  // FNames advances on every call, so names come out as "Synth 0", "Synth 1", and so on in the
  // order they are asked for.
  std::string GetDevName() override { return "Synth " + std::to_string(FNames++); }
  int SetMPlayDev() override {
    Calls.push_back("SetMPlayDev");
    return 0;
  }
  int ResetDevNr() override {
    Calls.push_back("ResetDevNr");
    return 0;
  }

 private:
  int FNames = 0;
};

class Properties : public ::testing::Test {
 protected:
  // The second output and input are added before the window is made, so its play and record lists
  // hold two entries each. Index 1 then means "Second Output" or "Second Input".
  Properties() {
    Devices.Backend->AddDevice(winmm::WaveDirection::Output, "Second Output");
    Devices.Backend->AddDevice(winmm::WaveDirection::Input, "Second Input");
    FPreviousMidi = SetMidiLibrary(Midi);
    // The modal runner stands in for the dialog's event loop. It shows the dialog, counts it and
    // lets the test act on it. It notes whether OK or Cancel closed it, rejects it if it is still
    // open so the call returns, and reports the dialog's result.
    FPreviousRunner = SetModalRunner([this](QDialog& ADialog) {
      ADialog.show();
      ++Shown;
      if (WhileShown) WhileShown(static_cast<TForm2Prop&>(ADialog));
      StillShown = ADialog.isVisible();
      if (ADialog.isVisible()) ADialog.reject();
      return ADialog.result();
    });
    Form = std::make_unique<TPropForm>();
    Prop = std::make_unique<TForm2Prop>(*Form);
    Form->show();
    // Calls made while the window is built and shown are dropped, so each test sees only the
    // handlers it triggers.
    Form->Calls.clear();
    Midi->Calls.clear();
  }
  // The dialog, which is built on the window, goes first. The runner and MIDI library are
  // restored, and the cursor is reset because the applying steps set it to the hourglass.
  ~Properties() override {
    Prop.reset();
    Form.reset();
    SetModalRunner(FPreviousRunner);
    SetMidiLibrary(FPreviousMidi);
    SetScreenCursor(crDefault);
  }

  // Opens the dialog from the main window's button; AUser acts on it while it is open.
  void Open(std::function<void(TForm2Prop&)> AUser) {
    // WhileShown is set only for this one click and cleared afterwards, so a later open that no
    // test expects leaves the dialog untouched.
    WhileShown = std::move(AUser);
    Form->SpBtnProp->Click();
    WhileShown = {};
  }
  // In Qt, setCurrentIndex alone does not emit activated, which comes only from user interaction.
  // Emitting it here runs whatever is connected to a user's pick.
  static void Pick(QComboBox* ABox, int AIndex) {
    ABox->setCurrentIndex(AIndex);
    emit ABox->activated(AIndex);
  }
  // The timer's ticks, as its interval would run them.
  void Ticks(int ACount) {
    // Each call runs one timer step; the tests below count eight steps for one application.
    for (int i = 0; i < ACount; ++i) Form->TimerProp->OnTimer();
  }
  // The capture lists at these indexes, each applied by its own handler.
  void ChooseCapture(int ARate, int ABits, int ABuffer) {
    // The window's lists are set directly and each handler is then called in turn, as a user's
    // three picks would call them.
    Form->CBoxSRate.ItemIndex = ARate;
    Form->CBoxBits.ItemIndex = ABits;
    Form->CBoxBuffer.ItemIndex = ABuffer;
    Form->CBoxSRateChange();
    Form->CBoxBitsChange();
    Form->CBoxBufferChange();
  }
  void Playing() {
    // Only the button states are set, as if playback ran. No playback is started.
    Form->SpBtnPlay->SetDown(true);
    Form->SpBtnStop->SetDown(false);
  }

  TAppEnvironment Env;
  TScopedVirtualDevices Devices;
  std::shared_ptr<TCountingMidi> Midi = std::make_shared<TCountingMidi>();
  std::unique_ptr<TPropForm> Form;
  std::unique_ptr<TForm2Prop> Prop;
  std::function<void(TForm2Prop&)> WhileShown;
  // Shown counts how often the runner showed the dialog. StillShown is whether the test's action
  // left it open.
  int Shown = 0;
  bool StillShown = false;

 private:
  // Both are saved by the constructor and put back by the destructor.
  std::shared_ptr<TMidiLibrary> FPreviousMidi;
  TFModalRunner FPreviousRunner;
};

TEST_F(Properties, TheDialogHoldsItsLabelsListsAndButtons) {
  EXPECT_TRUE(Form->Form2Ready);
  // The dialog registers itself as the global Form2Prop when it is built.
  EXPECT_EQ(Form2Prop, Prop.get());
  EXPECT_EQ(Prop->windowTitle(), "AudioProperties");
  EXPECT_EQ(Prop->size(), QSize(454, 271));
  EXPECT_EQ(QColorToColor(Prop->palette().color(QPalette::Window)), 15658700);
  std::vector<std::string> labels;
  for (QLabel* label : Prop->Labels) labels.push_back(label->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"AudioPlayDevice", "AudioRecordDevice", "MidiPlayDevice",
                                              "WaveRec Sample Rate(Hz)", "WaveRec Bits/Sample", "WaveRec Buffer Size",
                                              "Rip and Record FileFormat"}));
  const auto items = [](QComboBox* ABox) {
    std::vector<std::string> all;
    for (int i = 0; i < ABox->count(); ++i) all.push_back(ABox->itemText(i).toStdString());
    return all;
  };
  EXPECT_EQ(items(Prop->CBoxSRate), (std::vector<std::string>{"11025", "44100", "48000", "96000", "192000"}));
  EXPECT_EQ(items(Prop->CBoxBits), (std::vector<std::string>{"8", "16", "24", "32"}));
  EXPECT_EQ(items(Prop->CBoxBuffer), (std::vector<std::string>{"512", "1024", "2048"}));
  EXPECT_EQ(
      items(Prop->CBoxFormat),
      (std::vector<std::string>{"Wave audio file", "TrueAudio file", "OggVorbis audio file", "Flac audio file",
                                "MonkeysAudio file", "Musepack audio file", "Wavpack audio file", "WMA audio file"}));
  EXPECT_EQ(Prop->CBoxFormat->toolTip(), "Target file format");
  EXPECT_EQ(Prop->BtnOK->text(), "OK");
  EXPECT_EQ(Prop->BtnCancel->text(), "Cancel");
}

// The window's indexes are set before opening. The dialog's lists are read while it is shown, so
// they reflect what showing copied across.
TEST_F(Properties, ShowingCopiesTheWindowsListsAndSelections) {
  Form->CBoxPlay.ItemIndex = 1;
  Form->CBoxMPlayDev.ItemIndex = 2;
  Form->CBoxSRate.ItemIndex = 3;
  Form->CBoxFormat->setCurrentIndex(5);
  std::vector<std::string> plays;
  int play = -1, midi = -1, rate = -1, format = -1;
  Open([&](TForm2Prop& AProp) {
    for (int i = 0; i < AProp.CBoxPlay->count(); ++i) plays.push_back(AProp.CBoxPlay->itemText(i).toStdString());
    play = AProp.CBoxPlay->currentIndex();
    midi = AProp.CBoxMPlayDev->currentIndex();
    rate = AProp.CBoxSRate->currentIndex();
    format = AProp.CBoxFormat->currentIndex();
  });
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(plays, (std::vector<std::string>{"Virtual Output", "Second Output"}));
  EXPECT_EQ(play, 1);
  EXPECT_EQ(midi, 2);
  EXPECT_EQ(rate, 3);
  EXPECT_EQ(format, 5);
  // ChangeDev stays false while the window's record list has entries; compare the test with no
  // capture devices, where it is set.
  EXPECT_FALSE(Prop->ChangeDev);
}

TEST_F(Properties, OKWithoutAChangeWritesTheSettingsAtOnceAndStartsNoTimer) {
  // With nothing changed, OK writes once at step 0 and starts no timer.
  Open([](TForm2Prop& AProp) { AProp.BtnOK->click(); });
  EXPECT_FALSE(StillShown);
  EXPECT_EQ(Prop->result(), QDialog::Accepted);
  EXPECT_EQ(Form->Calls, (std::vector<std::string>{"WritePropFile@0"}));
  std::ifstream settings(ShellSettingsFile());
  std::vector<std::string> lines;
  for (std::string line; std::getline(settings, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 34u);
  // std::getline splits on '\n' only, so each line of a CRLF file keeps its '\r'.
  EXPECT_EQ(lines[0], "VelmorM4PropFile\r");
  EXPECT_FALSE(Form->TimerProp->GetEnabled());
  EXPECT_FALSE(Form->PropApplying());
  EXPECT_FALSE(Form->Progress);
}

// Picking format 3 would disarm the armed recording, as a later test shows. Cancel must undo even
// that, along with the rate index.
TEST_F(Properties, CancelChangesNothingEvenAFormatPickedForAnArmedRecording) {
  Form->WillRec = true;
  Form->sRecFileName = Env.Dir / "take.wav";
  Form->sRExt = ".wav";
  Open([](TForm2Prop& AProp) {
    Pick(AProp.CBoxFormat, 3);
    AProp.CBoxSRate->setCurrentIndex(4);
    AProp.BtnCancel->click();
  });
  EXPECT_FALSE(StillShown);
  EXPECT_EQ(Prop->result(), QDialog::Rejected);
  EXPECT_TRUE(Form->Calls.empty());
  EXPECT_TRUE(Form->WillRec);
  EXPECT_EQ(Form->sRExt, ".wav");
  EXPECT_EQ(Form->CBoxFormat->currentIndex(), 0);
  EXPECT_EQ(Form->CBoxSRate.ItemIndex, 1);
  EXPECT_FALSE(Form->TimerProp->GetEnabled());
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

TEST_F(Properties, AFormatPickedDuringARecordingIsRefusedAtOnce) {
  Form->Recording = true;
  int format = -1;
  Open([&](TForm2Prop& AProp) {
    // Pick fires the handler as a user would; with Recording set it puts the box back to index 0
    // and shows the message.
    Pick(AProp.CBoxFormat, 2);
    format = AProp.CBoxFormat->currentIndex();
  });
  EXPECT_EQ(Env.Dialogs->Messages(), (std::vector<std::string>{"Recording in progress. File format not changed."}));
  EXPECT_EQ(format, 0);
  EXPECT_TRUE(Form->Calls.empty());
}

TEST_F(Properties, ANewDeviceWhilePlayingStopsAppliesInEightStepsWritesAndPlaysAgain) {
  // Playing, so OK has to stop playback first and start it again after the last step.
  Playing();
  Open([](TForm2Prop& AProp) {
    AProp.CBoxPlay->setCurrentIndex(1);
    AProp.CBoxRec->setCurrentIndex(1);
    AProp.CBoxMPlayDev->setCurrentIndex(2);
    AProp.BtnOK->click();
  });
  EXPECT_FALSE(StillShown);
  // Playback stopped for the change; the timer applies it.
  EXPECT_EQ(Form->Calls, (std::vector<std::string>{"SpBtnStopClick@0"}));
  EXPECT_TRUE(Form->PropOKStop);
  EXPECT_TRUE(Form->TimerProp->GetEnabled());
  EXPECT_TRUE(Form->PropApplying());
  // Nothing is applied before the timer's steps.
  EXPECT_EQ(Form->CBoxPlay.ItemIndex, 0);

  // Step 1 marks the window busy and shows the hourglass.
  Ticks(1);
  EXPECT_TRUE(Form->Progress);
  EXPECT_EQ(ScreenCursor(), crHourGlass);
  // After 7 of 8 steps the timer still runs, while both audio devices and the MIDI device have
  // already changed.
  Ticks(6);
  EXPECT_TRUE(Form->TimerProp->GetEnabled());
  EXPECT_EQ(Form->ALAudioOut.GetDevice().GetDeviceName(), "Second Output");
  EXPECT_EQ(Form->ALAudioIn.GetDevice().GetDeviceName(), "Second Input");
  EXPECT_EQ(Midi->Calls, (std::vector<std::string>{"SetMPlayDev", "SetMPlayDev", "SetMPlayDev", "ResetDevNr"}));
  Ticks(1);
  // The tags show the order of the steps: MIDI at 2, play at 3, record at 4, then rate, bits and
  // buffer at 5 to 7. The write and the restart run with the tag already back at 0.
  EXPECT_EQ(Form->Calls, (std::vector<std::string>{"SpBtnStopClick@0", "CBoxMPlayDevChange@2", "CBoxPlayChange@3",
                                                   "CBoxRecChange@4", "CBoxSRateChange@5", "CBoxBitsChange@6",
                                                   "CBoxBufferChange@7", "WritePropFile@0", "SpBtnPlayClick@0"}));
  EXPECT_FALSE(Form->PropOKStop);
  EXPECT_EQ(Form->CBoxPlay.ItemIndex, 1);
  EXPECT_EQ(Form->CBoxRec.ItemIndex, 1);
  EXPECT_EQ(Form->CBoxMPlayDev.ItemIndex, 2);
  EXPECT_FALSE(Form->TimerProp->GetEnabled());
  EXPECT_EQ(Form->TimerProp->Tag, 0);
  EXPECT_FALSE(Form->Progress);
  EXPECT_EQ(ScreenCursor(), crDefault);
  // The settings are written with the application over, so the restart it makes may play.
  EXPECT_EQ(Form->ApplyingAtWrite, (std::vector<bool>{false}));
  EXPECT_TRUE(std::filesystem::exists(ShellSettingsFile()));
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

// A paused player is stopped but PropOKStop stays false, so the eight steps end without pressing
// Play.
TEST_F(Properties, OKWhilePausedStopsForGoodBeforeTheChoiceIsApplied) {
  Form->SpBtnPause->SetDown(true);
  Form->SpBtnStop->SetDown(false);
  Open([](TForm2Prop& AProp) {
    AProp.CBoxPlay->setCurrentIndex(1);
    AProp.BtnOK->click();
  });
  EXPECT_EQ(Form->Calls, (std::vector<std::string>{"SpBtnStopClick@0"}));
  EXPECT_FALSE(Form->PropOKStop);
  EXPECT_TRUE(Form->TimerProp->GetEnabled());
  Ticks(8);
  EXPECT_EQ(Form->Count("SpBtnPlayClick"), 0);
  EXPECT_EQ(Form->ALAudioOut.GetDevice().GetDeviceName(), "Second Output");
}

// Every case stores 96000, 24 and 2048 in the window. The capture chain takes the rate and bits
// only for a WAV target or no target. FLAC and Ogg targets hold 44100 and 16, and the buffer size
// is 2048 in every case.
TEST_F(Properties, AnArmedFlacRecordingCapturesAt44100And16WhateverIsChosen) {
  // Chosen in the lists: 96000 Hz, 24 bits, 2048 frames.
  const struct {
    const char* Target;
    std::uint32_t Rate, Bits;
  } cases[] = {
      {"take.flac", 44100, 16},
      {"take.ogg", 44100, 16},
      {"take.wav", 96000, 24},
      {"", 96000, 24},
  };
  for (const auto& c : cases) {
    // An empty Target means no recording file, with the extension left at ".wav".
    Form->sRecFileName = *c.Target ? Env.Dir / c.Target : "";
    Form->sRExt = *c.Target ? std::filesystem::path(c.Target).extension().string() : ".wav";
    // The lists are reset to index 1 (44100 Hz, 16 bits, 1024 frames) before each case, so every
    // case starts from the same values.
    ChooseCapture(1, 1, 1);
    Open([](TForm2Prop& AProp) {
      // Index 3 of the rate list is 96000, index 2 of the bits list is 24 and index 2 of the
      // buffer list is 2048.
      AProp.CBoxSRate->setCurrentIndex(3);
      AProp.CBoxBits->setCurrentIndex(2);
      AProp.CBoxBuffer->setCurrentIndex(2);
      AProp.BtnOK->click();
    });
    Ticks(8);
    EXPECT_EQ(Form->iSampleRate, 96000) << c.Target;
    EXPECT_EQ(Form->iBits, 24) << c.Target;
    EXPECT_EQ(Form->iBufSize, 2048) << c.Target;
    // Both ends of the capture chain are checked. The casts give the initializer list a single
    // element type.
    for (const TALAudioFormat* format : {static_cast<const TALAudioFormat*>(&Form->ALAudioIn.GetAudioFormat()),
                                         static_cast<const TALAudioFormat*>(&Form->ALAudioRecMixer.GetAudioFormat())}) {
      EXPECT_EQ(format->GetSampleRate(), c.Rate) << c.Target;
      EXPECT_EQ(format->GetBits(), c.Bits) << c.Target;
      EXPECT_EQ(format->GetBufferSize(), 2048u) << c.Target;
    }
  }
}

TEST_F(Properties, ARateBitsOrBufferOutsideTheListsNeverReachesTheCaptureChain) {
  // What the window and both ends of the capture chain hold, and what the lists select.
  const auto expectCapture = [this](int ARate, int ABits, int ABuffer, int ARateIndex, int ABitsIndex,
                                    int ABufferIndex) {
    EXPECT_EQ(Form->iSampleRate, ARate);
    EXPECT_EQ(Form->iBits, ABits);
    EXPECT_EQ(Form->iBufSize, ABuffer);
    EXPECT_EQ(Form->CBoxSRate.ItemIndex, ARateIndex);
    EXPECT_EQ(Form->CBoxBits.ItemIndex, ABitsIndex);
    EXPECT_EQ(Form->CBoxBuffer.ItemIndex, ABufferIndex);
    for (const TALAudioFormat* format : {static_cast<const TALAudioFormat*>(&Form->ALAudioIn.GetAudioFormat()),
                                         static_cast<const TALAudioFormat*>(&Form->ALAudioRecMixer.GetAudioFormat())}) {
      EXPECT_EQ(format->GetSampleRate(), static_cast<std::uint32_t>(ARate));
      EXPECT_EQ(format->GetBits(), static_cast<std::uint32_t>(ABits));
      EXPECT_EQ(format->GetBufferSize(), static_cast<std::uint32_t>(ABuffer));
    }
  };
  // From start-up on (nothing chosen yet) and after a valid choice.
  ChooseCapture(-1, 4, 3);
  expectCapture(44100, 16, 1024, 1, 1, 1);

  // A valid choice (48000, 32, 512) followed by indexes 9, -1 and -2 leaves that valid choice in
  // place.
  ChooseCapture(2, 3, 0);
  ChooseCapture(9, -1, -2);
  expectCapture(48000, 32, 512, 2, 3, 0);
}

TEST_F(Properties, OKIsRefusedWhileATrackChangesABatchRunsOrTheWindowIsBusy) {
  const struct {
    const char* Name;
    // A pointer to a bool member lets one loop set and clear each busy flag on the same window.
    bool TForm1Player::*Flag;
  } cases[] = {
      {"track change", &TForm1Player::NextOrPrev},
      {"batch conversion", &TForm1Player::Ripping},
      {"long operation", &TForm1Player::Progress},
      {"recording finished", &TForm1Player::ClosingRec},
  };
  for (const auto& c : cases) {
    Env.Dialogs->Clear();
    Form->Calls.clear();
    // Playing is set again and Calls cleared in each case, so a refusal can be told apart from a
    // stop.
    Playing();
    (*Form).*c.Flag = true;
    Open([](TForm2Prop& AProp) {
      AProp.CBoxPlay->setCurrentIndex(1);
      AProp.BtnOK->click();
    });
    // A refused OK leaves the dialog open with its choice, starts nothing and changes no list.
    EXPECT_TRUE(StillShown) << c.Name;
    EXPECT_EQ(Env.Dialogs->Messages(), (std::vector<std::string>{"Velmor is busy, please try again later."})) << c.Name;
    EXPECT_TRUE(Form->Calls.empty()) << c.Name;
    EXPECT_FALSE(Form->PropOKStop) << c.Name;
    EXPECT_FALSE(Form->TimerProp->GetEnabled()) << c.Name;
    EXPECT_EQ(Form->CBoxPlay.ItemIndex, 0) << c.Name;
    (*Form).*c.Flag = false;
  }
}

TEST_F(Properties, PlayAndTheDialogWaitWhileTheChoiceIsApplied) {
  Open([](TForm2Prop& AProp) {
    AProp.CBoxBuffer->setCurrentIndex(0);
    AProp.BtnOK->click();
  });
  ASSERT_TRUE(Form->PropApplying());
  // Three of the eight steps have run, so the application is mid-way.
  Ticks(3);
  Form->SpBtnPlay->click();  // the user's click: the button goes down before the handler
  // The click is refused: the button comes back up and no playback or track change is started.
  EXPECT_FALSE(Form->SpBtnPlay->GetDown());
  EXPECT_FALSE(Form->NextOrPrev);
  EXPECT_FALSE(Form->APlay);
  Form->SpBtnProp->Click();
  // The properties button shows the busy message, and the dialog is not shown a second time.
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Env.Dialogs->Messages(), (std::vector<std::string>{"Velmor is busy, please try again later."}));
  // Ticks 4 to 8 finish the application, and index 0 of the buffer list gives 512 frames.
  Ticks(5);
  EXPECT_FALSE(Form->PropApplying());
  EXPECT_EQ(Form->iBufSize, 512);
}

TEST_F(Properties, AFormatChosenForAnArmedRecordingIsAppliedOnOKAndNotRefusedAsBusy) {
  Form->WillRec = true;
  Form->sRecFileName = Env.Dir / "take.wav";
  Form->SaveRecDlg.FileName = Form->sRecFileName;
  Form->sRExt = ".wav";
  Open([](TForm2Prop& AProp) {
    Pick(AProp.CBoxFormat, 3);
    AProp.BtnOK->click();
  });
  // The chosen format is not applied when OK is pressed; it waits for the timer.
  EXPECT_TRUE(Form->Calls.empty());
  Ticks(2);
  // Disarming brings the capture format back to the chosen values.
  EXPECT_EQ(Form->Calls, (std::vector<std::string>{"CBoxFormatChange@2", "CBoxSRateChange@2", "CBoxBitsChange@2",
                                                   "CBoxMPlayDevChange@2"}));
  EXPECT_EQ(Form->CBoxFormat->currentIndex(), 3);
  // Disarmed by the format change, not refused because the application marks itself busy.
  EXPECT_FALSE(Form->WillRec);
  EXPECT_TRUE(Form->sRecFileName.empty());
  EXPECT_EQ(Form->sRipExt, ".flac");
  Ticks(6);
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

// With the record list empty when the dialog is shown, ChangeDev is set and OK starts the eight
// steps even though nothing was chosen. The last of them reports the missing device.
TEST_F(Properties, ADialogShownWithoutCaptureDevicesAppliesEveryLaterOK) {
  Form->CBoxRec.Clear();
  Open([](TForm2Prop& AProp) { AProp.BtnOK->click(); });
  EXPECT_TRUE(Prop->ChangeDev);
  EXPECT_TRUE(Form->TimerProp->GetEnabled());
  Ticks(8);
  EXPECT_EQ(Env.Dialogs->Messages(),
            (std::vector<std::string>{"Audio record device could not be found. Please close the program, then open the "
                                      "\"Control Panel\" and set some record device to enabled."}));
  // The devices came back; ChangeDev stays set.
  Form->CBoxRec.Items = {"Virtual Input"};
  Form->CBoxRec.ItemIndex = 0;
  Form->Calls.clear();
  // ChangeDev is never cleared, so with the devices back, OK still starts the timer instead of
  // writing at once. Count 0 shows no immediate write.
  Open([](TForm2Prop& AProp) { AProp.BtnOK->click(); });
  EXPECT_TRUE(Prop->ChangeDev);
  EXPECT_TRUE(Form->TimerProp->GetEnabled());
  EXPECT_EQ(Form->Count("WritePropFile"), 0);
}

TEST_F(Properties, WithoutAPlayDeviceTheProgramSaysSoAndEnds) {
  // The settings file is made first so the test can see that the ending deletes it.
  std::filesystem::create_directories(std::filesystem::path(ShellSettingsFile()).parent_path());
  std::ofstream(ShellSettingsFile()) << "VelmorM4PropFile\r\n";
  Form->CBoxPlay.Clear();
  Form->TimerMess->SetEnabled(true);
  Form->CBoxPlayChange();
  EXPECT_EQ(Env.Dialogs->Messages(),
            (std::vector<std::string>{"Audio play device could not be found. Please open the \"Control Panel\" and set "
                                      "some play device to enabled"}));
  // Ended holds the exit code of each program end, so exactly one end with code 0 is expected.
  EXPECT_EQ(Env.Shell->Ended, (std::vector<int>{0}));
  EXPECT_FALSE(std::filesystem::exists(ShellSettingsFile()));
  EXPECT_FALSE(Form->TimerMess->GetEnabled());
}

}  // namespace
