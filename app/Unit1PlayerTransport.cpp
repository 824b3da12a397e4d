// Transport, keys and end of track.
#include "app/Unit1Player.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <string>

#include "app/AppHelpers.h"
#include "app/MidiLibrary.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

void TForm1Player::SpBtnPlayClick() {
  if (PropApplying()) return SpBtnPlay->SetDown(false);  // plays again once the properties are applied
}

void TForm1Player::SpBtnPauseClick() {}

void TForm1Player::SpBtnNextClick() {}

void TForm1Player::SpBtnPreviousClick() {}

void TForm1Player::PlayNext() {}

void TForm1Player::TimerMKarTimer() { TimerMKar->SetEnabled(false); }

void TForm1Player::SpBtnStopClick() {
  SpBtnPlay->SetDown(false);
  SpBtnPause->SetDown(false);
  SpBtnStop->SetDown(true);
  if (WillCloseApp) {
    TickWaitMoreThan(50);
    if (!ClosingRec && !Ripping && !ListChange) {
      ReadyClose = true;
      TickWaitMoreThan(50);
      BeforeClose();
    }
  }
}

void TForm1Player::MenuRepeatPlayClick() {
  RepeatPlay = !RepeatPlay;
  MenuRepeatPlay->setChecked(RepeatPlay);
  SpBtnPlay->Click();
}

void TForm1Player::FormKeyDown(int& AKey, Qt::KeyboardModifiers) {
  if (AKey == 8) SilentAbort();
  if (NextOrPrev) return;
  const bool selected = LBoxFiles->currentRow() >= 0;
  switch (AKey) {
    case 13:
      if (selected) {
        if (SpBtnStop->GetDown()) {
          LBoxFilesDblClick();
        } else if (SpBtnPause->GetDown()) {
          SpBtnPlay->Click();
        }
      } else if (WillRec) {
        SpBtnPlay->Click();
      }
      break;
    case 19:
      if (SpBtnPlay->GetDown()) SpBtnPause->Click();
      break;
    case 17: DoPosChange = true; break;
    case 179:
      if (selected) {
        if (SpBtnStop->GetDown()) {
          LBoxFilesDblClick();
        } else if (SpBtnPause->GetDown()) {
          if (ALDSAudioPlayer.GetPaused() || ALOggPlayer1.GetPaused() || MidiPause || WillRec) {
            TickWaitMoreThan(100);
            SpBtnPlay->Click();
          }
        } else if (SpBtnPlay->GetDown() && (APlay || MPlayCreated) && !SpBtnRec->GetDown()) {
          ALAudioSwitch.SetEnabled(false);
          ALOggSwitch.SetEnabled(false);
          TickWaitMoreThan(100);
          SpBtnPause->Click();
        }
      } else if (WillRec) {
        SpBtnPlay->Click();
      }
      break;
    case 176: SpBtnNext->Click(); break;
    case 177: SpBtnPrevious->Click(); break;
    default: break;
  }
}

void TForm1Player::FormKeyUp(int& AKey, Qt::KeyboardModifiers) {
  if (AKey == 17) DoPosChange = false;
}

void TForm1Player::FormKeyPress(int& AKey) {
  if (AKey == 27) {
    EndAtEscape();
    return;
  }
  if (AKey == 8) SilentAbort();
}

void TForm1Player::ALDSAudioPlayerProgress(TObject*, std::int64_t, std::int64_t EndSample, std::int64_t CurrentSample) {
  if (NextOrPrev) return;
  SetTrackBarPos(EndSample, CurrentSample);
  if (EndSample < 100000) {
    Panel1->setText("Audio file is too short");
    Panel1->setStyleSheet(QString("color: %1;").arg(Css(clRed)));
    Panel1->repaint();
  }
  if (ALDSAudioPlayer.GetCurrentSample() > ALDSAudioPlayer.GetSamplesCount() - 5) {
    NextOrPrev = true;
    if (!ALDSAudioPlayer.GetFileName().empty()) ALDSAudioPlayer.Close();
    ALDSAudioPlayer.SetFileName("");
    ALDSAudioPlayer.SetEnabled(false);
    PlayNext();
  }
}

void TForm1Player::ALDSAudioPlayerStop(TObject*) { ALDSAudioPlayer.SetDSCurrentTime(0); }

void TForm1Player::ALOggPlayer1Progress(TObject*, std::int64_t, std::int64_t EndSample, std::int64_t CurrentSample) {
  SetTrackBarPos(EndSample, CurrentSample);
  iOggCurSamp = CurrentSample < 98 ? 0 : CurrentSample;
  iOggSampCnt = EndSample;
  if (!NextOrPrev && iOggCurSamp > EndSample - 2) {
    NextOrPrev = true;
    if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
    ALOggPlayer1.SetFileName("");
    PlayNext();
  }
}

void TForm1Player::ALOggPlayer1Stop(TObject*) {
  iOggCurSamp = 0;
  iOggSampCnt = 0;
}
