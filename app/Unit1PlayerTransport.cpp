// Transport, keys and end of track.
#include "app/Unit1Player.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <random>
#include <string>

#include "app/AppHelpers.h"
#include "app/MidiLibrary.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

std::mt19937& RandomEngine() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

}  // namespace

void TForm1Player::SeedRandom(unsigned ASeed) { RandomEngine().seed(ASeed); }

void TForm1Player::RandomGen() {
  RandomItems = LBoxFiles->count();
  if (RandomItems <= 0) return;
  const int last = RndmSong;
  std::uniform_int_distribution<int> draw(0, RandomItems - 1);
  RndmSong = draw(RandomEngine());
  if (RndmSong == last) RndmSong = draw(RandomEngine());
  Selected = RndmSong;
}

void TForm1Player::ResetPlayState() {
  ClearAKar();
  iOldMLng = 0;
  APlay = false;
  MPlayCreated = false;
  MidiPause = false;
  SetTrackBarPos(100, 0);
  ClearPlayGauges();
}

void TForm1Player::SpBtnPlayClick() {
  if (PropApplying()) return SpBtnPlay->SetDown(false);  // plays again once the properties are applied
  BeginPlay = false;
  const int count = LBoxFiles->count();
  if (count == 0) Selected = 0;
  const auto startArmedRecording = [this] {
    CBoxSRateChange();
    TickWaitMoreThan(50);
    CBoxBitsChange();
    TickWaitMoreThan(50);
    MenuCloseRec->setEnabled(true);
    if (!StartCapture()) return;
    Recording = true;
    SpBtnRec->SetDown(true);
    PlayingState();
  };
  if (!NextOrPrev) {
    WillRec = false;
    if (Ripping || count == 0) {
      if (!Ripping && !Recording && !sRecFileName.empty()) startArmedRecording();
    } else {
      const bool paused = ALDSAudioPlayer.GetPaused() || ALOggPlayer1.GetPaused();
      const auto start = [this] {
        PlayingState();
        BeginPlay = EntryFileExists(EntryPath(Selected));
        NextOrPrev = true;
        PlaySelected();
      };
      if (LBoxCDTracknr.Count() >= 3 && SpBtnRandom->GetDown() && !MidiPause && !paused) {
        RandomGen();
        start();
      } else if (!MPlayCreated && !MidiPause && !APlay && !paused) {
        Selected = std::max(0, LBoxFiles->currentRow());
        start();
      }
      if (MidiPause) {
        TMidiLibrary& midi = MidiLibrary();
        // A device that would not open keeps the entry paused where it was: the next Play
        // asks again.
        if (midi.PlayMidiFile() != 1) {
          PausedState();
          const std::string why = midi.Executed();
          ShowMessage(why.empty() ? std::string("Unknown midi file error.") : "Unknown midi file error.\n\n" + why);
          return;
        }
        MPlayCreated = true;
        MidiPause = false;
        TrackBarVolChange();
        PlayingState();
      }
      const auto resumePlayer = [this](auto& APlayer, TALSwitch& ASwitch) {
        if (!APlayer.GetPaused()) return;
        // The karaoke's position is compared while the player still stands where it paused.
        ResumeAKar();
        APlayer.Resume();
        ASwitch.SetEnabled(true);
        try {
          ALAudioOut.Resume();
        } catch (...) {
          // The device stays held: so does the entry, where it paused, and the next Play
          // tries the device again.
          TimerAKar->SetEnabled(false);
          APlayer.Pause();
          // The player ran meanwhile, and what it handed on is held with the rest: the karaoke
          // pauses where the player now stands, so the next Play does not seek back over it.
          if (PlayAKar) {
            iWavPos = AKarPosition();
            iCorr = static_cast<int>(iWavPos / 110);
          }
          PausedState();
          throw;
        }
        APlay = true;
        PlayingState();
      };
      resumePlayer(ALDSAudioPlayer, ALAudioSwitch);
      resumePlayer(ALOggPlayer1, ALOggSwitch);
      if (!sRecFileName.empty() && !Recording) startArmedRecording();
    }
  }
  SpBtnPlay->SetDown(Ripping || Recording || APlay || MPlayCreated || BeginPlay || NextOrPrev);
  BeginPlay = false;
}

void TForm1Player::SpBtnPauseClick() {
  const auto finalButtons = [this] {
    if (MidiPause || ALDSAudioPlayer.GetPaused() || ALOggPlayer1.GetPaused()) {
      if (!Recording) {
        SpBtnPause->SetDown(true);
      } else {
        SpBtnRec->SetDown(true);
        PlayingState();
      }
    } else {
      SpBtnPause->SetDown(false);
    }
  };
  if (Ripping) return finalButtons();
  if (!sRecFileName.empty() && Recording) {
    ShowMessage("Recording in progress");
    SpBtnRec->SetDown(true);
    MenuCloseRec->setEnabled(true);
    PlayingState();
    return finalButtons();
  }
  if (LBoxFiles->count() == 0) {
    if (WillRec) {
      SpBtnRec->SetDown(true);
      StoppedState();
    }
    return finalButtons();
  }
  if (!NextOrPrev) {
    const auto paused = [this] {
      ALOggLogger.SetEnabled(false);
      ALWaveLogger.SetEnabled(false);
      PausedState();
    };
    const auto pausePlayer = [this, &paused](auto& APlayer) {
      const bool lyrics = TimerAKar->GetEnabled();
      TimerAKar->SetEnabled(false);
      APlay = false;
      APlayer.Pause();
      // Held, not dropped: the resume plays on from the last frame the device played. The
      // gates stay open, since what the player handed on before its pause would be lost at
      // a closed one; the paused player sends nothing more.
      try {
        ALAudioOut.Pause();
      } catch (...) {
        // The device plays on: so does the entry, and the next Pause tries again.
        APlayer.Resume();
        TimerAKar->SetEnabled(lyrics);
        APlay = true;
        PlayingState();
        throw;
      }
      if (PlayAKar) {
        // Where the pause is, also when the karaoke's timer stopped at its last fragment.
        iWavPos = AKarPosition();
        iCorr = static_cast<int>(iWavPos / 110);
      }
      paused();
    };
    if (APlay && !ALDSAudioPlayer.GetFileName().empty()) {
      const std::int64_t current = ALDSAudioPlayer.GetCurrentSample();
      if (current > 1000 && current < ALDSAudioPlayer.GetSamplesCount() - 1000) pausePlayer(ALDSAudioPlayer);
    }
    if (APlay && !ALOggPlayer1.GetFileName().empty() && iOggCurSamp > 2 && iOggCurSamp < iOggSampCnt - 2)
      pausePlayer(ALOggPlayer1);
    if (MPlayCreated) {
      MidiLibrary().PauseMidiFile();
      MPlayCreated = false;
      MidiPause = true;
      paused();
    }
  }
  finalButtons();
}

void TForm1Player::SpBtnStopClick() {
  if (NextOrPrev) {
    PlayingState();
    SilentAbort();
  }
  std::exception_ptr refused;
  if (SpBtnPlay->GetDown() || SpBtnPause->GetDown()) {
    ++FPlayRun;
    FUnplayableRun = 0;
    TimerAKar->SetEnabled(false);
    TimerMKar->SetEnabled(false);
    StopRipEntry();
    if (ALDSAudioPlayer.GetPaused()) ALDSAudioPlayer.Resume();
    ALDSAudioPlayer.Close();
    ALDSAudioPlayer.SetFileName("");
    ALDSAudioPlayer.SetEnabled(false);
    if (ALOggPlayer1.GetPaused()) ALOggPlayer1.Resume();
    ALOggPlayer1.Close();
    iOggCurSamp = 0;
    iOggSampCnt = 0;
    ALOggPlayer1.SetFileName("");
    ALOggPlayer1.SetEnabled(false);
    // After a track's own end what it queued still plays out; otherwise it is cut at once.
    if (!FTrackEnded) ALAudioMixer.Stop();
    ALAudioSwitch.SetEnabled(false);
    ALOggSwitch.SetEnabled(false);
    if (!FTrackEnded) {
      try {
        ALAudioOut.Flush();
      } catch (...) {
        // The device would not give back what it holds: it is let go, so that the stop is
        // heard, and the stop goes on; the next stream opens it again.
        refused = std::current_exception();
        try {
          ALAudioOut.Close();
        } catch (...) {
        }
      }
    }
    // The chain streams silence after the tail: once the tail has played out, it stops too.
    FTailTimer->SetEnabled(FTrackEnded);
    StopMidiPlayback();
    ResetPlayState();
    NextOrPrev = false;
    BeginPlay = false;
    PanelSync->show();
    PanelEQ->show();
    PanelKar->hide();
    if (PropOKStop) {
      if (!sRecFileName.empty()) {
        Recording = false;
        WillRec = true;
        ALVorbisCompressor.SetEnabled(false);
        ALAudioRecMixer.Stop();
        TickWaitMoreThan(150);
        ALOggLogger.SetEnabled(false);
        ALWaveLogger.SetEnabled(false);
        TickWaitMoreThan(150);
        std::error_code ec;
        fs::remove(sRecFileName, ec);
        fs::remove(TempRecordFile(), ec);
      }
      TimerProp->SetEnabled(true);
    } else if ((!ALOggLogger.GetFileName().empty() || !ALWaveLogger.GetFileName().empty()) && !ClosingRec) {
      ClosingRec = true;
      CloseRec();
    }
    WaveOutPConv.Stop(false);
    // The batch's writer, stopped above without waiting, may not have opened its reader yet:
    // taking the name now would fail the entry instead of ending it. The batch clears them.
    if (!Ripping) FriaSelected();
    ProgressBar->setValue(0);
    ConvProgress = false;
    GaugeRecVol1->SetValue(0);
    GaugeRecVol2->SetValue(0);
    DeleteTempOf(OldSelected);
    OldSelected = -1;
    LBoxFiles->setFocus();
  }
  FTrackEnded = false;
  FOggTail = false;
  StoppedState();
  if (refused) FormsShowException(refused);
  if (WillCloseApp) {
    TickWaitMoreThan(50);
    if (!ClosingRec && !Ripping && !ListChange) {
      ReadyClose = true;
      TickWaitMoreThan(50);
      BeforeClose();
    }
  }
}

void TForm1Player::TailTimerTimer() {
  // Something started since: it stops the mixer and flushes the output itself.
  if (!SpBtnStop->GetDown() || NextOrPrev || APlay || MPlayCreated) {
    FTailTimer->SetEnabled(false);
    return;
  }
  if (ALAudioMixer.IsRunning()) {
    for (std::size_t i = 0; i < ALAudioMixer.GetChannels().Count(); ++i) {
      const TALOWQueuedAudioSinkPin& pin = ALAudioMixer.GetChannels()[i].GetInputPin();
      if (pin.GetBufferQueue()->GetCollectedSamples() > 0 || pin.GetEndedFrames() > 0) return;
    }
    // The last of the tail has gone to the output; the mixer's stop lets the output play it.
    ALAudioMixer.Stop();
  }
  if (ALAudioOut.BuffersInDriver() > 0 || ALAudioOut.QueuedMessages() > 0) return;
  ALAudioOut.Flush();
  FTailTimer->SetEnabled(false);
}

void TForm1Player::SpBtnNextClick() {
  if (NextOrPrev || ALDSAudioPlayer.GetPaused() || ALOggPlayer1.GetPaused() || MidiPause || Ripping ||
      LBoxFiles->count() < 2)
    return;
  if (SpBtnPlay->GetDown()) {
    NextOrPrev = true;
    if (!ALDSAudioPlayer.GetFileName().empty()) ALDSAudioPlayer.Close();
    if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
    ALDSAudioPlayer.SetFileName("");
    ALOggPlayer1.SetFileName("");
    PlayNext();
    return;
  }
  if (Selected < LBoxFiles->count() - 1) {
    LBoxFiles->setCurrentRow(Selected + 1);
    SetItemIndex();
    TrackBarPos->SetPositionQuietly(0);
  }
}

void TForm1Player::SpBtnPreviousClick() {
  if (NextOrPrev || ALDSAudioPlayer.GetPaused() || ALOggPlayer1.GetPaused() || MidiPause || Ripping ||
      LBoxFiles->count() < 2)
    return;
  if (Selected > 0) {
    if (!SpBtnPlay->GetDown()) {
      LBoxFiles->setCurrentRow(Selected - 1);
      SetItemIndex();
      TrackBarPos->SetPositionQuietly(0);
      return;
    }
    Selected -= 2;
  } else if (Selected == 0 && RepeatPlay && SpBtnPlay->GetDown()) {
    Selected = LBoxFiles->count() - 2;
  } else {
    return;
  }
  NextOrPrev = true;
  if (!ALDSAudioPlayer.GetFileName().empty()) ALDSAudioPlayer.Close();
  if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
  ALDSAudioPlayer.SetFileName("");
  ALOggPlayer1.SetFileName("");
  PlayNext();
}

void TForm1Player::PlayNext() {
  NextOrPrev = true;
  StopMidiPlayback();
  ResetPlayState();
  if (Selected != OldSelected) DeleteTempOf(OldSelected);
  const int count = LBoxFiles->count();
  if (SpBtnRandom->GetDown() && count >= 3) {
    RandomGen();
  } else if (Selected + 1 < count) {
    ++Selected;
  } else if (RepeatPlay) {
    Selected = 0;
  } else {
    NextOrPrev = false;
    SpBtnStop->Click();
    return;
  }
  TickWaitMoreThan(100);
  PlaySelected();
}

// The step after an entry that could not play, from the event loop. After a whole pass of
// the list without one playable entry it stops instead.
void TForm1Player::PlayNextQueued() {
  if (FUnplayableRun >= std::max(1, LBoxFiles->count())) {
    FUnplayableRun = 0;
    NextOrPrev = false;
    PlayingState();
    SpBtnStop->Click();
    return;
  }
  const std::uint64_t run = FPlayRun;
  QTimer::singleShot(0, this, [this, run] {
    FormsGuarded([this, run] {
      if (run != FPlayRun || !NextOrPrev) return;
      PlayNext();
    });
  });
}

void TForm1Player::TimerMKarTimer() {
  // The timer follows only a MIDI entry that this window started and has not stopped.
  if (!FMidiActive) {
    TimerMKar->SetEnabled(false);
    return;
  }
  TMidiLibrary& midi = MidiLibrary();
  const int played = midi.PlayedLngd();
  if (played != iOldMLng && !MemoKar->document()->isEmpty() && played > 0) {
    SelectMemoKar(iOldMLng, played - iOldMLng);
    iOldMLng = played;
    if (PanelKar->isVisible()) MemoKar->setFocus();
  }
  const int position = midi.MPosition();
  const int max = midi.MPositionMax();
  SetTrackBarPos(max, position);
  if (position > 10) NextOrPrev = false;
  if (position > max - 4) {
    NextOrPrev = true;
    FTrackEnded = true;
    PlayNext();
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
          // The gates stay open: what plays meanwhile is not lost to the resume, and a pause
          // refused within the margins goes on being heard.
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
    FTrackEnded = true;
    PlayNext();
  }
}

void TForm1Player::ALDSAudioPlayerStop(TObject*) { ALDSAudioPlayer.SetDSCurrentTime(0); }

void TForm1Player::ALOggPlayer1Progress(TObject*, std::int64_t, std::int64_t EndSample, std::int64_t CurrentSample) {
  SetTrackBarPos(EndSample, CurrentSample);
  iOggCurSamp = CurrentSample < 98 ? 0 : CurrentSample;
  iOggSampCnt = EndSample;
  // The report of the last packet comes after the stream's own end has handed the decoder's
  // tail on.
  const bool streamEnded = CurrentSample > EndSample;
  if (FOggTail) {
    if (streamEnded) EndOggTrack();
    return;
  }
  if (!NextOrPrev && iOggCurSamp > EndSample - 2) {
    NextOrPrev = true;
    FTrackEnded = true;
    FOggTail = true;
    // Paused, the stream hands on no tail and sends no last report: the track ends now.
    if (streamEnded || ALOggPlayer1.GetPaused()) EndOggTrack();
  }
}

void TForm1Player::EndOggTrack() {
  const bool paused = ALOggPlayer1.GetPaused();
  // Held at its end by a refused restart: the next Play tries the device again, not a report.
  if (paused && !NextOrPrev) return;
  // A pause the window took just before the end: the next stream must not start paused, nor
  // play into an output that the pause holds.
  if (paused) {
    try {
      ALAudioOut.Resume();
    } catch (...) {
      // The device stays held, and so does the entry, paused at its end. Its stream's own end
      // ends the track once the next Play has restarted the device.
      FOggTail = true;
      NextOrPrev = false;
      FTrackEnded = false;
      PausedState();
      // From the reader's event: nothing above it would show the message.
      FormsShowException(std::current_exception());
      return;
    }
    ALOggPlayer1.Resume();
  }
  FOggTail = false;
  FTrackEnded = true;
  if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
  ALOggPlayer1.SetFileName("");
  PlayNext();
}

void TForm1Player::ALAudioOutError(TObject*, const std::string& AText, int ACode, bool& AHandled) {
  // A refusal of the window's own call (open, pause, restart) goes back to that call. One found
  // while the chain plays (a device that would not open at a stream's start, or start, or
  // that keeps refusing the data) has no caller to tell: nothing more is heard.
  if (AText != KALAudioOutWriteError && TSLMainThreadQueue::Instance().IsMainThread()) return;
  AHandled = true;
  // Found under the output's lock: the window acts from its own loop.
  MainThreadExecute(this, true, [this, message = ALWaveErrorMessage(AText, ACode)] {
    FormsGuarded([this, &message] { OutputRefused(message); });
  });
}

void TForm1Player::OutputRefused(const std::string& AMessage) {
  // What plays is not heard: the window stops, as the failure tail of a start does.
  if (SpBtnPlay->GetDown() || SpBtnPause->GetDown() || NextOrPrev) {
    NextOrPrev = false;
    PlayingState();
    SpBtnStop->Click();
  }
  ShowMessage(AMessage);
}

void TForm1Player::ALOggPlayer1Stop(TObject*) {
  iOggCurSamp = 0;
  iOggSampCnt = 0;
}
