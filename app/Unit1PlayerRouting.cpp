// Playback routing and track change.
#include "app/Unit1Player.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextCursor>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/AppHelpers.h"
#include "app/AppPaths.h"
#include "app/AppPrompts.h"
#include "app/AppTextFile.h"
#include "app/MidiLibrary.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

std::string BareName(const std::string& APath) { return fs::path(APath).filename().string(); }

void NotFound(const std::string& APath) { ShowMessage("The file \"" + BareName(APath) + "\" could not be found!"); }

}  // namespace

template <class F>
bool TForm1Player::Reported(F&& AStep) {
  try {
    AStep();
    return true;
  } catch (const EFSilentAbort&) {
    return false;
  } catch (...) {
    FormsShowException(std::current_exception());
    return false;
  }
}

TForm1Player::TRoute TForm1Player::RouteOf(const std::string& AExt) {
  if (AExt == ".wav" || AExt == ".wave" || AExt == ".wma" || AExt == ".mp3") return TRoute::DirectShow;
  if (AExt == ".ogg") return TRoute::Ogg;
  if (AExt == ".tta" || AExt == ".flac" || AExt == ".ape" || AExt == ".mpc" || AExt == ".wv" || AExt == ".m4a" ||
      AExt == ".mp4" || AExt == ".aac")
    return TRoute::Decode;
  if (AExt == ".mid" || AExt == ".midi" || AExt == ".kar") return TRoute::Midi;
  return TRoute::None;
}

TAuFileIn* TForm1Player::DecodeReader(const std::string& AExt) {
  if (AExt == ".tta") return &TTAIn1;
  if (AExt == ".flac") return &FLACIn1;
  if (AExt == ".ape") return &MACIn1;
  if (AExt == ".mpc") return &MPCIn1;
  if (AExt == ".wv") return &WVIn1;
  if (AExt == ".m4a" || AExt == ".mp4") return &MP4In1;
  if (AExt == ".aac") return &AACIn1;
  return nullptr;
}

// Only a plain file is an entry that can play: a FIFO or a device would block the opening.
bool TForm1Player::EntryFileExists(const std::string& APath) {
  std::error_code ec;
  return !APath.empty() && fs::is_regular_file(APath, ec);
}

std::string TForm1Player::EntryPath(int AIndex) const {
  return AIndex >= 0 && AIndex < LBoxShortCut.Count() ? LBoxShortCut[AIndex] : std::string();
}

std::string TForm1Player::DisplayName(int AIndex) const {
  const QListWidgetItem* item = AIndex >= 0 ? LBoxFiles->item(AIndex) : nullptr;
  return item ? item->text().toStdString() : std::string();
}

std::string TForm1Player::PlayTempName(int AIndex) const {
  return sTempDir + "/VelmorM4Play" + std::to_string(AIndex) + ".wav";
}

void TForm1Player::DeleteTempOf(int AIndex) {
  if (AIndex < 0) return;
  std::error_code ec;
  fs::remove(PlayTempName(AIndex), ec);
}

void TForm1Player::SelectInLists(int AIndex) {
  LBoxFiles->setCurrentRow(AIndex);
  LBoxShortCut.ItemIndex = AIndex;
  LBoxCDTracknr.ItemIndex = AIndex;
  LBoxCDdrive.ItemIndex = AIndex;
}

void TForm1Player::PlayingState() {
  SpBtnPlay->SetDown(true);
  SpBtnPause->SetDown(false);
  SpBtnStop->SetDown(false);
}

void TForm1Player::PausedState() {
  SpBtnPlay->SetDown(false);
  SpBtnPause->SetDown(true);
  SpBtnStop->SetDown(false);
}

void TForm1Player::StoppedState() {
  SpBtnPlay->SetDown(false);
  SpBtnPause->SetDown(false);
  SpBtnStop->SetDown(true);
}

void TForm1Player::ShowLength(std::uint32_t ASeconds) {
  char seconds[8];
  std::snprintf(seconds, sizeof seconds, "%02u", ASeconds % 60);
  Panel3->setText(QString::fromStdString(" Length: " + std::to_string(ASeconds / 60) + ":" + seconds));
}

void TForm1Player::ShowMidiLength(int AMilliseconds) {
  const int total = std::max(0, AMilliseconds) / 1000;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", total / 60, total % 60);
  Panel3->setText(QString(" Length: ") + text);
}

void TForm1Player::ShowFileName(const std::string& AName) {
  if (WillRec || Recording) return;
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
  Panel1->setText(QString::fromStdString(" FileName: " + AName));
  Panel1->repaint();
}

void TForm1Player::ShowTooShort() {
  Panel1->setText("Audio file is too short");
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clRed)));
  Panel1->repaint();
}

// Stops whatever the MIDI library plays for us, also a paused entry or one whose start was
// refused after the library had been started: the library knows no other way to fall silent.
void TForm1Player::StopMidiPlayback() {
  TimerMKar->SetEnabled(false);
  if (MPlayCreated || FMidiActive) {
    MPlayCreated = false;
    TMidiLibrary& midi = MidiLibrary();
    midi.PlayMidiFile();
    midi.StopMidiFile();
  }
  FMidiActive = false;
}

void TForm1Player::CloseDirectPlayers() {
  if (!ALDSAudioPlayer.GetFileName().empty()) ALDSAudioPlayer.Close();
  ALDSAudioPlayer.SetFileName("");
  ALDSAudioPlayer.SetEnabled(false);
  if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
  iOggCurSamp = 0;
  iOggSampCnt = 0;
  ALOggPlayer1.SetFileName("");
  ALOggPlayer1.SetEnabled(false);
  ALAudioSwitch.SetEnabled(false);
  ALOggSwitch.SetEnabled(false);
}

void TForm1Player::ClearEntryReaders() {
  for (TAuFileIn* in :
       std::initializer_list<TAuFileIn*>{&WaveIn1, &TTAIn1, &FLACIn1, &MACIn1, &MPCIn1, &WVIn1, &MP4In1, &AACIn1})
    in->SetFileName("");
}

void TForm1Player::LBoxFilesClick() {
  ClickFoundMissing = false;
  if (!Ripping && !NextOrPrev) {
    SpBtnStop->Click();
    SetItemIndex();
    return;
  }
  // The list cannot move off the entry being played or converted.
  SelectInLists(Selected);
}

void TForm1Player::SetItemIndex() {
  if (!SpBtnStop->GetDown() || Ripping || NextOrPrev) return;
  const int index = LBoxFiles->currentRow();
  LBoxShortCut.ItemIndex = index;
  LBoxCDTracknr.ItemIndex = index;
  LBoxCDdrive.ItemIndex = index;
  Selected = index;
  const auto reset = [this] {
    StoppedState();
    sExt.clear();
    Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
    Panel1->setText(" FileName: ");
    Panel3->setText(" Length: ");
    SetScreenCursor(crDefault);
  };
  const std::string path = EntryPath(index);
  if (path.empty()) return reset();
  if (!EntryFileExists(path)) {
    NotFound(path);
    ClickFoundMissing = true;
    return reset();
  }
  sFileName = path;
  sExt = LowerExtension(path);
  const TRoute route = RouteOf(sExt);
  if (sExt == ".cda" || route == TRoute::None) {
    ShowMessage("Not supported file format");
    return reset();
  }
  const bool probed = Reported([&] {
    const std::string name = DisplayName(index);
    if (route == TRoute::DirectShow || route == TRoute::Ogg) {
      CloseDirectPlayers();
      TickWaitMoreThan(50);
      // A silent start into the closed switches: the graph and the Ogg scan are built.
      StartPlayer(route == TRoute::Ogg, path);
      TickWaitMoreThan(200);
      if (!ALDSAudioPlayer.GetFileName().empty()) ALDSAudioPlayer.Close();
      if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
      ALDSAudioPlayer.SetDSCurrentTime(0);
      iOggCurSamp = 0;
      ShowPlayerLength(route == TRoute::Ogg, path);
      ShowFileName(name);
    } else if (route == TRoute::Decode) {
      TAuFileIn* reader = DecodeReader(sExt);
      reader->SetFileName(path);
      FIn = reader;
      WaveOutPConv.SetInput(reader);
      ShowLength(FIn->TotalTime());
      ShowFileName(name);
    } else if (!sTempDir.empty()) {
      LBoxMidiPath.Clear();
      LBoxMidiPath.Add(path);
      const std::string pathFile = sTempDir + "/VelmorM4MidiFile.txt";
      // Not written (a full temporary folder): no length is shown, and playing it says why.
      const bool written = WriteTextLines(pathFile, {path});
      TMidiLibrary& midi = MidiLibrary();
      if (written && EntryFileExists(pathFile)) midi.LoadMidiFile();
      TickWaitMoreThan(100);
      if (midi.Executed() == "Yes") {
        ShowMidiLength(midi.GetLength());
        ShowFileName(name);
      }
    }
    ALAudioMixer.Stop();
  });
  if (!probed) reset();
}

void TForm1Player::LBoxFilesDblClick() {
  if (Ripping || NextOrPrev || !SpBtnStop->GetDown()) return;
  if (ClosingRec) {
    DblClickPlay = true;
    SilentAbort();
  }
  ALAudioMixer.Stop();
  CloseDirectPlayers();
  TimerAKar->SetEnabled(false);
  StopMidiPlayback();
  ResetPlayState();
  DblClickPlay = false;
  SpBtnPlay->Click();
}

void TForm1Player::PlaySelected() {
  SelectInLists(Selected);
  const std::string path = EntryPath(Selected);
  if (!EntryFileExists(path)) {
    NotFound(path);
    FailureTail();
    return;
  }
  // From here a track change runs until sound flows or the failure tail ends it: whatever
  // fails on the way must end in that tail, or Stop and Quit would stay refused.
  NextOrPrev = true;
  sFileName = path;
  sExt = LowerExtension(path);
  const TRoute route = RouteOf(sExt);
  bool failed = false;
  const bool ran = Reported([&] {
    if (Selected >= LBoxCDdrive.Count() || LBoxCDdrive[Selected] != "None" || route == TRoute::None) {
      ShowMessage("Not supported file format");
      failed = true;
      return;
    }
    // Another entry starts: a MIDI playback still running ends here (a MIDI entry refuses
    // itself below and stops it in its failure tail).
    if (!(route == TRoute::Midi && MPlayCreated)) StopMidiPlayback();
    switch (route) {
      case TRoute::DirectShow:
      case TRoute::Ogg: PlayDirect(); break;
      case TRoute::Decode: PlayDecoded(); break;
      case TRoute::Midi: PlayMidi(); break;
      case TRoute::None: break;
    }
  });
  if (failed || !ran) {
    Progress = false;
    SetScreenCursor(crDefault);
    FailureTail();
  }
  FTrackEnded = false;
}

// Opens and starts the entry's player from its first sample.
void TForm1Player::StartPlayer(bool AOgg, const std::string& APath) {
  if (!AOgg) {
    ALDSAudioPlayer.SetFileName(APath);
    ALDSAudioPlayer.Open();
    ALDSAudioPlayer.SetDSCurrentTime(0);
    ALDSAudioPlayer.Start();
  } else {
    ALOggPlayer1.SetFileName(APath);
    ALOggPlayer1.Open();
    iOggCurSamp = 0;
    ALOggPlayer1.Start();
  }
}

// The length of a started entry: the Ogg reader measures an Ogg file, the player any other.
void TForm1Player::ShowPlayerLength(bool AOgg, const std::string& APath) {
  if (AOgg) {
    VorbisIn1.SetFileName(APath);
    FIn = &VorbisIn1;
    ShowLength(VorbisIn1.TotalTime());
    VorbisIn1.SetFileName("");
    VorbisIn1.Reset();
  } else {
    ShowLength(static_cast<std::uint32_t>(std::max<std::int64_t>(0, ALDSAudioPlayer.GetDurationTime()) / 10000000));
  }
}

// The entry's player has started: its karaoke file is read, and the equalizer shows unless
// the lyrics do.
void TForm1Player::EntryStarted() {
  LoadAKarFile(sFileName, sExt);
  PlayingState();
  APlay = false;
  MPlayCreated = false;
  MidiPause = false;
  if (!PlayAKar) {
    PanelSync->show();
    PanelEQ->show();
    PanelKar->hide();
  }
}

void TForm1Player::PlayDirect() {
  const bool ogg = sExt == ".ogg";
  ALDSAudioPlayer.SetFileName("");
  ALDSAudioPlayer.SetEnabled(false);
  ALOggPlayer1.SetFileName("");
  ALOggPlayer1.SetEnabled(false);
  ALVorbisDecompressor1.FlushQueue();
  ALAudioSwitch.SetEnabled(false);
  ALOggSwitch.SetEnabled(false);
  // The end of the last track still plays: the new one queues behind it.
  if (!FTrackEnded) ALAudioOut.Flush();
  TickWaitMoreThan(50);
  StartPlayer(ogg, sFileName);
  TickWaitMoreThan(200);
  ShowPlayerLength(ogg, sFileName);
  EntryStarted();
  if (ogg) {
    if (iOggSampCnt < 100) {
      ShowTooShort();
      Progress = false;
      SetScreenCursor(crDefault);
      NextOrPrev = true;
      if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
      ALOggPlayer1.SetFileName("");
      iOggCurSamp = 0;
      iOggSampCnt = 0;
      ALDSAudioPlayer.SetEnabled(false);
      // The next entry starts from the event loop, not from inside this call: a list of
      // short files with repeat on would otherwise never return to it.
      ++FUnplayableRun;
      PlayNextQueued();
      return;
    }
    // The first start only measured the file: undo it before the real start.
    ALVorbisDecompressor1.FlushQueue();
    ALOggPlayer1.Stop();
    if (!FTrackEnded) ALAudioMixer.Stop();
    ALAudioSwitch.SetEnabled(false);
    if (!FTrackEnded) ALAudioOut.Flush();
    iOggCurSamp = 0;
    iOggSampCnt = 0;
  }
  if (ALDSAudioPlayer.GetFileName() != sFileName && ALOggPlayer1.GetFileName() != sFileName) {
    Progress = false;
    SetScreenCursor(crDefault);
    if (!ALDSAudioPlayer.GetFileName().empty()) ALDSAudioPlayer.Close();
    if (!ALOggPlayer1.GetFileName().empty()) ALOggPlayer1.Close();
    ShowMessage("Unknown audio error");
    FailureTail();
    return;
  }
  const std::string name = DisplayName(Selected);
  const auto unknownError = [this] {
    Progress = false;
    SetScreenCursor(crDefault);
    ALDSAudioPlayer.SetEnabled(false);
    ALOggPlayer1.SetEnabled(false);
    ShowMessage("Unknown audio error");
    FailureTail();
  };
  if (!ogg) {
    ALDSAudioPlayer.SetDSCurrentTime(0);
    StartAKarTimer();
    ShowFileName(name);
    APlay = true;
    ALAudioSwitch.SetEnabled(true);
    if (!ALDSAudioPlayer.GetOpened()) {
      TickWaitMoreThan(100);
      if (!ALDSAudioPlayer.GetOpened()) return unknownError();
    }
  } else {
    // The gate opens first: the decoder's pump thread may send the first buffer before Start
    // has returned here, and a closed gate would drop it.
    ALOggSwitch.SetEnabled(true);
    ALOggPlayer1.Start();
    StartAKarTimer();
    ShowFileName(name);
    APlay = true;
    TickWaitMoreThan(200);
    if (!ALOggPlayer1.GetOpened()) {
      TickWaitMoreThan(200);
      if (!ALOggPlayer1.GetOpened()) return unknownError();
    }
  }
  FUnplayableRun = 0;
  NextOrPrev = false;
  SetScreenCursor(crDefault);
}

void TForm1Player::PlayDecoded() {
  if (sTempDir.empty()) {
    ShowMessage(kNoTempFolderMessage);
    FailureTail();
    return;
  }
  TAuFileIn* reader = DecodeReader(sExt);
  reader->SetFileName(sFileName);
  FIn = reader;
  WaveOutPConv.SetInput(reader);
  ShowLength(FIn->TotalTime());
  if (!FIn->Valid()) {
    ShowMessage("Invalid file format.");
    FailureTail();
    return;
  }
  // The entry left is cut here, as one played directly is: left queued, what its graph ran
  // ahead of the device would stay ahead of every entry after it.
  if (!FTrackEnded) ALAudioOut.Flush();
  WaveOutPConv.SetFileName(PlayTempName(Selected));
  SetScreenCursor(crHourGlass);
  PlayingState();
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
  ConvProgress = true;
  TickWaitMoreThan(100);
  WaveOutPConv.Run();
}

void TForm1Player::PlayMidi() {
  if (MPlayCreated) {
    ShowMessage("Unknown midi file error.");
    FailureTail();
    return;
  }
  // The library reads the entry's name from a file in the temporary folder.
  if (sTempDir.empty()) {
    ShowMessage(kNoTempFolderMessage);
    FailureTail();
    return;
  }
  TMidiLibrary& midi = MidiLibrary();
  LBoxMidiPath.Clear();
  LBoxMidiPath.Add(EntryPath(LBoxShortCut.ItemIndex));
  const std::string pathFile = sTempDir + "/VelmorM4MidiFile.txt";
  // An empty or stale file would load another entry, or none, without a word.
  if (!WriteTextLines(pathFile, {LBoxMidiPath[0]})) {
    ShowMessage(WithReason("Cannot create file \"" + pathFile + "\".", errno));
    FailureTail();
    return;
  }
  midi.DestroyForm();
  TickWaitMoreThan(50);
  midi.CreateForm();
  CBoxMPlayDevChange();
  TickWaitMoreThan(50);
  if (!EntryFileExists(pathFile)) {
    ShowMessage("Unknown midi file error.");
    FailureTail();
    return;
  }
  midi.LoadMidiFile();
  TickWaitMoreThan(100);
  if (midi.Executed() != "Yes") {
    ShowMessage("Unknown midi file error.");
    FailureTail();
    return;
  }
  ShowMidiLength(midi.GetLength());
  PlayingState();
  iOldMLng = 0;
  ShowFileName(BareName(midi.MidiFileName()));
  GetMidiLyrics();
  TickWaitMoreThan(100);
  // The library refuses a play whose device would not open, and says why.
  if (midi.PlayMidiFile() != 1) {
    const std::string why = midi.Executed();
    ShowMessage(why.empty() ? std::string("Unknown midi file error.") : "Unknown midi file error.\n\n" + why);
    FailureTail();
    return;
  }
  FMidiActive = true;
  TimerMKar->SetEnabled(true);
  APlay = false;
  MPlayCreated = true;
  MidiPause = false;
  FUnplayableRun = 0;
  TrackBarVolChange();
}

void TForm1Player::FailureTail() {
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
  sExt.clear();
  NextOrPrev = false;
  APlay = false;
  MPlayCreated = false;
  MidiPause = false;
  Panel1->setText(" FileName: ");
  Panel3->setText(" Length: ");
  SetScreenCursor(crDefault);
  PlayingState();
  BeginPlay = false;
  SpBtnStop->Click();
}

void TForm1Player::WaveOutPConvProgress(TAuOutput*) {
  const int progress = WaveOutPConv.Progress();
  ProgressBar->setValue(progress > 95 ? 100 : std::max(0, progress));
  ProgressBar->repaint();
}

void TForm1Player::WaveOutPConvDone(TAuOutput*) {
  const auto fail = [this] {
    Progress = false;
    ProgressBar->setValue(0);
    SetScreenCursor(crDefault);
    FailureTail();
  };
  WaveOutPConv.Stop(false);
  ClearEntryReaders();
  if (FIn) FIn->Reset();
  ConvProgress = false;
  SetScreenCursor(crDefault);
  if (Selected != OldSelected) DeleteTempOf(OldSelected);
  const std::string temp = PlayTempName(Selected);
  const bool ran = Reported([&] {
    ALDSAudioPlayer.SetFileName("");
    ALDSAudioPlayer.SetEnabled(false);
    ALOggPlayer1.SetFileName("");
    ALOggPlayer1.SetEnabled(false);
    ALAudioSwitch.SetEnabled(false);
    ALOggSwitch.SetEnabled(false);
    TickWaitMoreThan(50);
    if (!EntryFileExists(temp)) {
      // A failed decode removes its partial file: say why it failed, not that the entry is gone.
      const std::string why = WaveOutPConv.ExceptionMessage();
      if (why.empty()) {
        NotFound(EntryPath(Selected));
      } else {
        ShowMessage(why);
      }
      return fail();
    }
    NextOrPrev = true;
    OldSelected = Selected;
    StartPlayer(false, temp);
    EntryStarted();
    ProgressBar->setValue(0);
    if (ALDSAudioPlayer.GetFileName() != temp) {
      Progress = false;
      ALDSAudioPlayer.Close();
      ShowMessage("Unknown audio error");
      return fail();
    }
    TickWaitMoreThan(100);
    ALDSAudioPlayer.SetDSCurrentTime(0);
    StartAKarTimer();
    ShowFileName(DisplayName(Selected));
    APlay = true;
    ALAudioSwitch.SetEnabled(true);
    if (!ALDSAudioPlayer.GetOpened()) {
      TickWaitMoreThan(100);
      if (!ALDSAudioPlayer.GetOpened()) {
        ALDSAudioPlayer.SetEnabled(false);
        ALOggPlayer1.SetEnabled(false);
        ShowMessage("Unknown audio error");
        return fail();
      }
    }
    FUnplayableRun = 0;
    NextOrPrev = false;
  });
  if (!ran) fail();
}
