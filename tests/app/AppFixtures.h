// The main window under test: offscreen, on its own folders, with manual ticks, scripted
// dialogs, a shell that records what it was asked and a MIDI library that counts its steps.
// The handlers of the window are watched by name. The two UI queues are joined to Qt's loop as
// the program joins them, so an error a queued call or a component thread raises is shown
// in a box here too.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/AppQueues.h"
#include "app/MidiLibrary.h"
#include "app/Unit1Player.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/shell/ShellServices.h"
#include "tests/support/test_files.h"

class TFakeShell final : public TShellServices {
 public:
  std::vector<std::vector<std::string>> Started;
  std::vector<int> Ended;
  void EndProcess(int ACode) override { Ended.push_back(ACode); }
  // The media layer's version, as the program has it; empty: not installed.
  std::string DirectXVersion = "media layer";
  std::string RegistryValue(TShellRegistryValue AValue) override {
    return AValue == rvDirectXVersion ? DirectXVersion : TShellServices::RegistryValue(AValue);
  }

 protected:
  bool Spawn(const std::vector<std::string>& AArgs) override {
    Started.push_back(AArgs);
    return true;
  }
};

// The recording formats as the record dialog's filter counts them (from 1).
enum TFilter { fWav = 1, fTta, fOgg, fFlac, fApe, fMpc, fWv, fWma };

class TFakeMidi final : public TMidiLibrary {
 public:
  int Volume = 0;
  int Increases = 0;
  int GetNumDevs() override { return -1; }  // no MIDI output
  int Decreases = 0;
  int GetMPlayVol() override { return Volume; }
  int IncreaseVol() override {
    ++Increases;
    return Volume < 20 ? ++Volume : Volume;
  }
  int DecreaseVol() override {
    ++Decreases;
    return Volume > 0 ? --Volume : Volume;
  }
};

// The window, with every handler that a control raises recorded by name.
class TWatchedForm final : public TForm1Player {
 public:
  std::vector<std::string> Calls;

#define VELMOR_WATCH(name)  \
  void name() override {    \
    Calls.push_back(#name); \
    TForm1Player::name();   \
  }
  VELMOR_WATCH(SpBtnPreviousClick)
  VELMOR_WATCH(SpBtnPlayClick)
  VELMOR_WATCH(SpBtnNextClick)
  VELMOR_WATCH(SpBtnPauseClick)
  VELMOR_WATCH(SpBtnStopClick)
  VELMOR_WATCH(SpBtnRecClick)
  VELMOR_WATCH(SpBtnOpenClick)
  VELMOR_WATCH(SpBtnSaveListClick)
  VELMOR_WATCH(SpBtnCloseFileClick)
  VELMOR_WATCH(SpBtnCloseAllClick)
  VELMOR_WATCH(SpBtnViewTxtClick)
  VELMOR_WATCH(SpBtnRipFileClick)
  VELMOR_WATCH(SpBtnPropClick)
  VELMOR_WATCH(SpBtnCloseClick)
  VELMOR_WATCH(LBoxFilesClick)
  VELMOR_WATCH(LBoxFilesDblClick)
  VELMOR_WATCH(CBoxFormatChange)
  VELMOR_WATCH(TrackBarPosChange)
  VELMOR_WATCH(TrackBarVolChange)
  VELMOR_WATCH(TrackBarRecVolChange)
  VELMOR_WATCH(TrackBar1Change)
  VELMOR_WATCH(SpBtnResetClick)
  VELMOR_WATCH(SpBtnSaveATxtClick)
  VELMOR_WATCH(ColorBoxATxtChange)
  VELMOR_WATCH(ComboBoxATxtChange)
  VELMOR_WATCH(TrackBarASyncChange)
  VELMOR_WATCH(MenuOpenAudioFileClick)
  VELMOR_WATCH(MenuOpenPlayListClick)
  VELMOR_WATCH(MenuSavePlayListAsClick)
  VELMOR_WATCH(MenuCloseRecClick)
  VELMOR_WATCH(MenuRepeatPlayClick)
  VELMOR_WATCH(MenuOpenHelpClick)
  VELMOR_WATCH(MenuSupportClick)
  VELMOR_WATCH(MenuAboutClick)
  VELMOR_WATCH(TimerMessTimer)
  VELMOR_WATCH(TimerPropTimer)
  VELMOR_WATCH(TimerAKarTimer)
  VELMOR_WATCH(TimerMKarTimer)
  VELMOR_WATCH(BeforeClose)
#undef VELMOR_WATCH
  void TrackBarVolKeyDown(int& AKey, Qt::KeyboardModifiers AShift) override {
    Calls.push_back("TrackBarVolKeyDown");
    TForm1Player::TrackBarVolKeyDown(AKey, AShift);
  }
  void TrackBarRecVolKeyDown(int& AKey, Qt::KeyboardModifiers AShift) override {
    Calls.push_back("TrackBarRecVolKeyDown");
    TForm1Player::TrackBarRecVolKeyDown(AKey, AShift);
  }
  void TrackBarASyncKeyDown(int& AKey, Qt::KeyboardModifiers AShift) override {
    Calls.push_back("TrackBarASyncKeyDown");
    TForm1Player::TrackBarASyncKeyDown(AKey, AShift);
  }
  int MeterValues = 0;
  void ALPPMPlayMeterValueChange(TObject* ASender, int AChannel, double AValue, double AMin, double AMax) override {
    ++MeterValues;
    TForm1Player::ALPPMPlayMeterValueChange(ASender, AChannel, AValue, AMin, AMax);
  }
  void OutputDone(TAuOutput* ASender) override {
    Calls.push_back("OutputDone");
    TForm1Player::OutputDone(ASender);
  }
  std::string Last() const { return Calls.empty() ? std::string() : Calls.back(); }
};

class TAppEnvironment {
 public:
  TAppEnvironment() {
    setenv("VELMOR_PUBLIC_DIR", (Dir / "Users/Public").c_str(), 1);
    setenv("VELMOR_TEMP_DIR", (Dir / "Temp").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (Dir / "Desktop").c_str(), 1);
    FPreviousTicks = SetTicks(Ticks);
    FPreviousDialogs = SetDialogs(Dialogs);
    FPreviousShell = SetShell(Shell);
    FPreviousMidi = SetMidiLibrary(Midi);
  }
  ~TAppEnvironment() {
    SetMidiLibrary(FPreviousMidi);
    SetShell(FPreviousShell);
    SetDialogs(FPreviousDialogs);
    SetTicks(FPreviousTicks);
  }
  TAppEnvironment(const TAppEnvironment&) = delete;
  TAppEnvironment& operator=(const TAppEnvironment&) = delete;

  velmor_test::TempDir Dir;
  std::shared_ptr<TFManualTicks> Ticks = std::make_shared<TFManualTicks>(1000);
  std::shared_ptr<TFScriptedDialogs> Dialogs = std::make_shared<TFScriptedDialogs>();
  std::shared_ptr<TFakeShell> Shell = std::make_shared<TFakeShell>();
  std::shared_ptr<TFakeMidi> Midi = std::make_shared<TFakeMidi>();
  TAppQueues Queues;

 private:
  std::shared_ptr<TFTickSource> FPreviousTicks;
  std::shared_ptr<TFDialogs> FPreviousDialogs;
  std::shared_ptr<TShellServices> FPreviousShell;
  std::shared_ptr<TMidiLibrary> FPreviousMidi;
};
