// Audio properties and their deferred application.
#include <QComboBox>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "app/AppPrompts.h"
#include "app/MidiLibrary.h"
#include "app/Unit1Player.h"
#include "app/Unit2Prop.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsModal.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRates[] = {11025, 44100, 48000, 96000, 192000};
constexpr int kBits[] = {8, 16, 24, 32};
constexpr int kBufferSizes[] = {512, 1024, 2048};

// The value the list selects. Without a valid selection the value stays as it was, or
// becomes the list's default (index 1) while it is none of the list's values; the list then
// selects what applies, so the settings file never stores a hole.
template <std::size_t N>
int ChosenValue(TFDataList& AList, const int (&AValues)[N], int ACurrent) {
  if (AList.ItemIndex >= 0 && AList.ItemIndex < static_cast<int>(N))
    return AValues[static_cast<std::size_t>(AList.ItemIndex)];
  const auto* found = std::find(std::begin(AValues), std::end(AValues), ACurrent);
  if (found == std::end(AValues)) found = &AValues[1];
  AList.ItemIndex = static_cast<int>(found - std::begin(AValues));
  return *found;
}

}  // namespace

TForm1Player::TPropChoice TForm1Player::PropChoice() const {
  TPropChoice choice;
  choice.Format = CBoxFormat->currentIndex();
  choice.MidiDevice = CBoxMPlayDev.ItemIndex;
  choice.PlayDevice = CBoxPlay.ItemIndex;
  choice.RecordDevice = CBoxRec.ItemIndex;
  choice.SampleRate = CBoxSRate.ItemIndex;
  choice.Bits = CBoxBits.ItemIndex;
  choice.BufferSize = CBoxBuffer.ItemIndex;
  return choice;
}

bool TForm1Player::PropApplying() const { return TimerProp->GetEnabled(); }

bool TForm1Player::PropMayApply() {
  // A stop now would be refused halfway through a track change (and play again later), cut
  // the entry a batch is converting short, or clear the busy mark of a recording being
  // finished.
  if (NextOrPrev || Ripping || Progress || ClosingRec || PropApplying()) {
    ShowMessage(kBusyMessage);
    return false;
  }
  // Applying stops the capture and starts the recording afresh: what it holds would be lost.
  if (Recording) {
    ShowMessage("Recording in progress");
    return false;
  }
  return true;
}

void TForm1Player::StartPropApplication(const TPropChoice& AChoice) {
  FPropPending = AChoice;
  if (SpBtnPlay->GetDown()) {
    PropOKStop = true;
    try {
      SpBtnStop->Click();
    } catch (...) {
      // A refused stop must not leave a restart waiting for the next settings write.
      PropOKStop = false;
      throw;
    }
  } else if (SpBtnPause->GetDown()) {
    // The new output device closes the paused players, which would stay paused: Play would
    // then resume nothing with the buttons saying playing. Stopped, Play starts afresh.
    SpBtnStop->Click();
  }
  // The stop handler starts the timer itself when it stopped for us.
  TimerProp->SetEnabled(true);
}

void TForm1Player::SpBtnPropClick() {
  if (Form2Prop == nullptr) return;
  // The dialog would show a half-applied choice, and the next steps would apply that.
  if (PropApplying()) {
    ShowMessage(kBusyMessage);
    return;
  }
  ShowModal(*Form2Prop);
}

void TForm1Player::TimerPropTimer() {
  Progress = true;
  SetScreenCursor(crHourGlass);
  const int step = ++TimerProp->Tag;
  const TPropChoice& choice = FPropPending;
  // A step takes one index of the dialog's and runs that list's change handler.
  const auto apply = [this](TFDataList& AList, int AIndex, void (TForm1Player::*AChange)()) {
    AList.ItemIndex = AIndex;
    (this->*AChange)();
  };
  switch (step) {
    case 2:
      if (CBoxFormat->currentIndex() != choice.Format) {
        CBoxFormat->setCurrentIndex(choice.Format);
        // The format change disarms an armed recording, which is refused while we are
        // marked busy: our own mark does not count here.
        Progress = false;
        CBoxFormatChange();
        Progress = true;
      }
      apply(CBoxMPlayDev, choice.MidiDevice, &TForm1Player::CBoxMPlayDevChange);
      break;
    case 3: apply(CBoxPlay, choice.PlayDevice, &TForm1Player::CBoxPlayChange); break;
    case 4: apply(CBoxRec, choice.RecordDevice, &TForm1Player::CBoxRecChange); break;
    case 5: apply(CBoxSRate, choice.SampleRate, &TForm1Player::CBoxSRateChange); break;
    case 6: apply(CBoxBits, choice.Bits, &TForm1Player::CBoxBitsChange); break;
    case 7: apply(CBoxBuffer, choice.BufferSize, &TForm1Player::CBoxBufferChange); break;
    case 8:
    default:
      if (step < 8) break;
      // Done before the file is written: writing it may start playback again, and Play
      // waits while the timer runs.
      Progress = false;
      SetScreenCursor(crDefault);
      TimerProp->Tag = 0;
      TimerProp->SetEnabled(false);
      WritePropFile();
      break;
  }
}

void TForm1Player::CBoxPlayChange() {
  if (CBoxPlay.Count() == 0) {
    CBoxPlay.ItemIndex = -1;
    TimerMess->SetEnabled(false);
    std::error_code ec;
    fs::remove(ShellSettingsFile(), ec);
    ShowMessage(
        "Audio play device could not be found. Please open the \"Control Panel\" and set some play device to enabled");
    Shell().EndProcess(0);
    return;
  }
  if (CBoxPlay.ItemIndex < 0 || CBoxPlay.ItemIndex >= CBoxPlay.Count()) CBoxPlay.ItemIndex = 0;
  ALAudioMixer.Stop();
  ALDSAudioPlayer.Close();
  ALOggPlayer1.Close();
  ALAudioOut.Close();
  ALAudioOut.SetDeviceName(CBoxPlay[CBoxPlay.ItemIndex]);
  // Opens only once a stream format is known; until then the next stream opens it.
  ALAudioOut.Open();
}

void TForm1Player::CBoxRecChange() {
  if (CBoxRec.Count() == 0) {
    TimerMess->SetEnabled(false);
    ShowMessage(
        "Audio record device could not be found. Please close the program, then open the \"Control Panel\" and set "
        "some record device to enabled.");
    return;
  }
  if (CBoxRec.ItemIndex < 0 || CBoxRec.ItemIndex >= CBoxRec.Count()) CBoxRec.ItemIndex = 0;
  ALVorbisCompressor.SetEnabled(false);
  ALAudioRecMixer.Stop();
  ALAudioIn.SetEnabled(false);
  // Taken at the next start of the capture.
  ALAudioIn.SetDeviceName(CBoxRec[CBoxRec.ItemIndex]);
}

void TForm1Player::CBoxMPlayDevChange() {
  TMidiLibrary& midi = MidiLibrary();
  const int index = CBoxMPlayDev.ItemIndex;
  if (index >= 0 && index < CBoxMPlayDev.Count())
    for (int i = 0; i <= index; ++i) midi.SetMPlayDev();
  midi.ResetDevNr();
}

// The capture device and the record mixer always share one capture format.
void TForm1Player::SetCaptureFormat(void (TALAudioFormat::*ASet)(std::uint32_t), int AValue) {
  (ALAudioIn.GetAudioFormat().*ASet)(static_cast<std::uint32_t>(AValue));
  (ALAudioRecMixer.GetAudioFormat().*ASet)(static_cast<std::uint32_t>(AValue));
}

// A recording finished by conversion is captured at 44100 Hz and 16 bits whatever is chosen.
bool TForm1Player::RecordingConverted() const { return !sRecFileName.empty() && sRExt != ".wav"; }

void TForm1Player::CBoxSRateChange() {
  iSampleRate = ChosenValue(CBoxSRate, kSampleRates, iSampleRate);
  SetCaptureFormat(&TALAudioFormat::SetSampleRate, RecordingConverted() ? 44100 : iSampleRate);
}

void TForm1Player::CBoxBitsChange() {
  iBits = ChosenValue(CBoxBits, kBits, iBits);
  SetCaptureFormat(&TALAudioFormat::SetBits, RecordingConverted() ? 16 : iBits);
}

void TForm1Player::CBoxBufferChange() {
  iBufSize = ChosenValue(CBoxBuffer, kBufferSizes, iBufSize);
  SetCaptureFormat(&TALAudioFormat::SetBufferSize, iBufSize);
}
