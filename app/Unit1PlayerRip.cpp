// Batch conversion.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "app/AppHelpers.h"
#include "app/AppPaths.h"
#include "app/AppPrompts.h"
#include "app/AppTextFile.h"
#include "app/Unit1Player.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

struct TRipTarget {
  const char* Ext;
  const char* Caption;
};
// By the index of the format box.
constexpr TRipTarget kTargets[] = {
    {".wav", " to Wave file."},   {".tta", " to TrueAudio file."},    {".ogg", " to OggVorbis file."},
    {".flac", " to Flac file."},  {".ape", " to MonkeysAudio file."}, {".mpc", " to MusePack file."},
    {".wv", " to WavPack file."}, {".wma", " to WMA file."},
};

const char* const kRipExtensions[] = {".wav", ".wave", ".tta", ".ogg", ".flac", ".ape", ".mpc",
                                      ".wv",  ".mp3",  ".wma", ".m4a", ".mp4",  ".aac"};

bool IsRipExtension(const std::string& AExt) {
  return std::find(std::begin(kRipExtensions), std::end(kRipExtensions), AExt) != std::end(kRipExtensions);
}

void SetPanel(QLabel* APanel, const std::string& AText, TColor AColor) {
  APanel->setText(QString::fromStdString(AText));
  APanel->setStyleSheet(QString("color: %1;").arg(Css(AColor)));
}

}  // namespace

std::string TForm1Player::RipListFile() const { return (fs::path(sTempDir) / "VelmorM4TempList.slist").string(); }

int TForm1Player::RipFormat() const {
  for (int i = 0; i < 8; ++i)
    if (sRipExt == kTargets[i].Ext) return i;
  return std::clamp(CBoxFormat->currentIndex(), 0, 7);
}

void TForm1Player::SpBtnRipFileClick() {
  // The batch takes the list away and stops playback first, which a track change refuses.
  if (Ripping || NextOrPrev) {
    ShowMessage(kBusyMessage);
    return;
  }
  // The user's list is kept aside in the temporary folder while the batch runs.
  if (!RipAgain && sTempDir.empty()) {
    ShowMessage(kNoTempFolderMessage);
    return;
  }
  if (!RipAgain && !StartBatch()) return;
  RipEntries();
}

bool TForm1Player::StartBatch() {
  if (MPlayCreated || MidiPause || APlay || ALDSAudioPlayer.GetPaused() || ALOggPlayer1.GetPaused()) SpBtnStop->Click();
  ClearPlayGauges();
  FRipFailures.clear();
  // The user's list is kept aside with its file, flags and selection, and comes back with
  // all of them; so clearing it for the batch needs no save prompt.
  FRipListName = sListName;
  FRipListOpened = ListOpened;
  FRipListChange = ListChange;
  FRipSelected = Selected;
  if (PlaylistCount() > 0) {
    if (Selected < 0 || Selected >= PlaylistCount()) {
      SelectEntry(0);
      Selected = 0;
      FRipSelected = 0;
    }
    WritePlaylist(RipListFile());
    TmpListSaved = true;
  }
  ListChange = false;
  CloseAllFiles();
  ShowMessage("Open the file you want to rip to another file format.");
  OpenDlgRip.FileName.clear();
  OpenDlgRip.FilterIndex = 1;

  for (;;) {
    if (!OpenDlgRip.Execute()) CancelRip("Ripping cancelled.");
    const std::vector<std::string> files = OpenDlgRip.Files;
    std::error_code ec;
    if (files.empty() || !fs::exists(files.front(), ec))
      CancelRip("The selected file could not be found. Ripping cancelled.");
    bool again = false;
    if (OpenDlgRip.FilterIndex == 1) {
      SetScreenCursor(crHourGlass);
      for (const std::string& file : files) {
        sExt = LowerExtension(file);
        if (!IsRipExtension(sExt)) {
          SetScreenCursor(crDefault);
          ShowMessage("Invalid file format.");
          if (PlaylistCount() == 0) {
            FinishRip();
            return false;
          }
          again = true;
          break;
        }
        AddEntry(fs::path(file).filename().string(), file, "None", "0");
      }
      SetScreenCursor(crDefault);
    } else if (OpenDlgRip.FilterIndex == 2) {
      std::vector<std::pair<std::string, TPlaylistFile>> lists;
      for (const std::string& file : files) {
        if (LowerExtension(file) != ".slist") continue;
        TPlaylistFile list;
        if (!ReadPlaylistFile(file, list)) CancelRip("Invalid playlist file.");
        lists.emplace_back(file, std::move(list));
      }
      SetScreenCursor(crHourGlass);
      for (const auto& [file, list] : lists) AppendPlaylist(list, file);
      LBoxLoadList.Clear();
      SetScreenCursor(crDefault);
    }
    if (again) continue;
    if (PlaylistCount() > 0) {
      Selected = 0;
      SelectEntry(0);
      LBoxFiles->setFocus();
    }
    if (MessageDlg("Do you want to add more files to the list?", mtConfirmation, mbYesNo) != mrYes) break;
  }

  // Nothing to convert: the batch ends as it would after its last entry.
  if (PlaylistCount() == 0) {
    FinishRip();
    return false;
  }
  const std::string publicFolder = ShellPublicFolder();
  for (const std::string& folder : {ShellUsersFolder(), publicFolder, publicFolder + "/Velmor4", ShellRippedFolder()}) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
  }
  std::error_code ec;
  if (fs::is_directory(ShellRippedFolder(), ec))
    CreateShortcut(ShellRippedFolder(), slDesktop, "", "", "", "Description");
  return true;
}

bool TForm1Player::NextRipEntry() {
  if (Selected < PlaylistCount() - 1) {
    ++Selected;
    SelectEntry(Selected);
    return true;
  }
  FinishRip();
  return false;
}

void TForm1Player::RipEntries() {
  for (;;) {
    if (WillCloseApp && !SaveRipListOnQuit()) {
      // Quit cancelled at the prompt, or the list not saved: the batch goes on.
      WillCloseApp = false;
    } else if (WillCloseApp) {
      RipAgain = false;
      CurrentOutput = nullptr;
      SpBtnStop->Click();
      return;
    }
    if (Selected < 0 || Selected >= PlaylistCount()) {
      FinishRip();
      return;
    }
    const std::string source = LBoxShortCut[Selected];
    const std::string name = LBoxFiles->item(Selected)->text().toStdString();
    sExt = LowerExtension(source);
    struct TRipSource {
      const char* Ext;
      TAuFileIn* Reader;
      const char* Text;
    };
    const TRipSource sources[] = {
        {".wav", &WaveIn1, "Wave file"},     {".wave", &WaveIn1, "Wave file"},
        {".tta", &TTAIn1, "TrueAudio file"}, {".ogg", &VorbisIn1, "OggVorbis file"},
        {".flac", &FLACIn1, "Flac file"},    {".ape", &MACIn1, "MonkeysAudio file"},
        {".mpc", &MPCIn1, "MusePack file"},  {".wv", &WVIn1, "WavPack file"},
        {".wma", &WMIn1, "WMA file"},        {".mp3", &MP3In1, "Mp3 file"},
        {".m4a", &MP4In1, "MPEG-4 file"},    {".mp4", &MP4In1, "MPEG-4 file"},
        {".aac", &AACIn1, "Raw audio file"},
    };
    const TRipSource* from = nullptr;
    for (const TRipSource& s : sources)
      if (sExt == s.Ext) from = &s;
    // CD tracks, MIDI files and anything else without a reader of its own are passed over
    // without a word (a CD track is no file here): no reader still holding an earlier entry
    // is ever converted again.
    if (!from) {
      if (!NextRipEntry()) return;
      continue;
    }
    if (!IsRegularFile(source)) {
      ShowMessage("The file \"" + name + "\" could not be found!");
      if (!NextRipEntry()) return;
      continue;
    }
    const int format = RipFormat();
    const std::vector<TAuOutput*> writers = RipWriters();
    sRippedName = (fs::path(ShellRippedFolder()) / fs::path(name).replace_extension(kTargets[format].Ext)).string();
    CurrentOutput = writers[static_cast<std::size_t>(format)];
    static_cast<TAuFileOut*>(CurrentOutput)->SetFileName(sRippedName);

    std::error_code ec;
    if (fs::exists(fs::symlink_status(sRippedName, ec))) {
      // The same file under another name (a link, or the folder reached another way) too.
      if (fs::equivalent(source, sRippedName, ec) && !ec) {
        ShowMessage("Source file the same as the target file. Process cancelled.");
        if (!NextRipEntry()) return;
        continue;
      }
      const TFModalResult answer =
          MessageDlg(ReplaceFilePrompt(fs::path(sRippedName).filename().string()), mtConfirmation, mbYesNoCancel);
      if (answer == mrCancel) CancelRip("Ripping cancelled.");
      if (answer != mrYes) {
        if (!NextRipEntry()) return;
        continue;
      }
      if (IsFileInUse(sRippedName)) {
        InUse = false;
        ShowMessage("File in use, cannot overwrite fie.");
        if (!NextRipEntry()) return;
        continue;
      }
    }

    InUse = false;
    // Written under a temporary name beside the target, which keeps an earlier file of its
    // name whole until the new one is.
    if (!StartRipTemporary()) {
      FRipFailures.push_back({name, std::strerror(errno)});
      if (!NextRipEntry()) return;
      continue;
    }
    from->Reader->SetFileName(source);
    CurrentOutput->SetInput(from->Reader);
    FRipName = name;
    SetPanel(Panel1, std::string(" Ripping ") + from->Text + kTargets[format].Caption, clRed);
    Panel3->setText(" Length: ");
    try {
      CurrentOutput->Run();
    } catch (const std::exception& e) {
      // Not started: the batch goes on, and the entry is named at its end.
      EndRipTemporary(TRipEnd::Nothing);
      FRipFailures.push_back({name, e.what()});
      if (!NextRipEntry()) return;
      continue;
    }
    Ripping = true;
    SpBtnPlay->SetDown(true);
    SpBtnStop->SetDown(false);
    SetScreenCursor(crHourGlass);
    LBoxFiles->setFocus();
    return;
  }
}

void TForm1Player::OutputProgress(TAuOutput*) {
  if (Ripping && CurrentOutput) ProgressBar->setValue(CurrentOutput->Progress());
}

void TForm1Player::OutputDone(TAuOutput* Sender) {
  // Only the entry this batch is waiting for moves it on.
  if (!Ripping || !CurrentOutput || Sender != CurrentOutput) return;
  ProgressBar->setValue(0);
  SpBtnPlay->SetDown(false);
  SpBtnStop->SetDown(true);
  CurrentOutput->Stop(false);
  const std::string why = CurrentOutput->ExceptionMessage();
  const bool stopped = std::exchange(FRipStopped, false);
  if (!why.empty()) FRipFailures.push_back({FRipName, why});
  // A reader that stopped at damage in its source leaves the good part on purpose, as a Stop
  // does; anything else that failed leaves no half-written file behind.
  const TAuInput* input = CurrentOutput->Input();
  if (why.empty() && !stopped) {
    EndRipTemporary(TRipEnd::Whole);
  } else {
    EndRipTemporary(stopped || (input && !input->Damage().empty()) ? TRipEnd::Part : TRipEnd::Nothing);
  }
  if (Selected >= PlaylistCount() - 1) {
    FinishRip();
    return;
  }
  Ripping = false;
  ++Selected;
  SelectEntry(Selected);
  RipAgain = true;
  // Inside the writers' event: a cancel here ends only the batch.
  FormsGuarded([this] { SpBtnRipFile->Click(); });
}

std::string TForm1Player::WithRipFailures(const std::string& AMessage) const {
  if (FRipFailures.empty()) return AMessage;
  std::string text = AMessage + "\n\nThese files could not be converted:";
  for (const TRipFailure& f : FRipFailures) text += "\n" + f.Name + ": " + f.Why;
  return text;
}

bool TForm1Player::StartRipTemporary() {
  FRipTemporary.clear();
  FRipStopped = false;
  // Through a link, the file it names is the one replaced, and the link stays.
  FRipTarget = FileReplacedBy(sRippedName);
  if (FRipTarget.empty()) return false;
  std::string temporary;
  const int fd = CreateTemporaryBeside(FRipTarget, temporary);
  if (fd < 0) return false;
  ::close(fd);
  FRipTemporary = temporary;
  static_cast<TAuFileOut*>(CurrentOutput)->SetFileName(FRipTemporary);
  return true;
}

void TForm1Player::EndRipTemporary(TRipEnd AEnd) {
  if (FRipTemporary.empty()) return;
  const std::string temporary = std::exchange(FRipTemporary, std::string());
  std::error_code ec;
  // A part takes the target's name only where no earlier file holds it.
  const bool taken = fs::exists(fs::symlink_status(FRipTarget, ec));
  if (AEnd == TRipEnd::Whole || (AEnd == TRipEnd::Part && !taken)) {
    fs::rename(temporary, FRipTarget, ec);
    if (!ec) return;
    if (AEnd == TRipEnd::Whole) FRipFailures.push_back({FRipName, ec.message()});
  }
  fs::remove(temporary, ec);
}

void TForm1Player::StopRipEntry() {
  if (!Ripping || !CurrentOutput) return;
  FRipStopped = true;
  CurrentOutput->Stop(true);
}

void TForm1Player::ClearKilledWrites() {
  const fs::path folder = ShellRippedFolder();
  for (const std::string& own :
       {folder.string(), ShellRegistrationFolder(), fs::path(ShellDemoPlaylist()).parent_path().string(), sTempDir})
    if (!own.empty()) RemoveTemporariesIn(own);
  ClearKilledRecordingConversion();
  // An earlier file an older program moved aside beside its target while it converted over
  // it, left there when the program was killed: it goes back under its own name, over what
  // the killed conversion left there.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string aside = it->path().filename().string();
    constexpr std::string_view kEarlier = ".earlier";
    if (aside.size() <= 1 + kEarlier.size() || aside.front() != '.' || !aside.ends_with(kEarlier)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    const fs::path name = folder / aside.substr(1, aside.size() - 1 - kEarlier.size());
    const fs::file_status there = fs::symlink_status(name, kind);
    if (fs::exists(there) && !fs::is_regular_file(there)) continue;
    fs::rename(it->path(), name, kind);
  }
}

void TForm1Player::FinishRip() { EndRip("Ripping finished."); }

void TForm1Player::CancelRip(const std::string& AMessage) {
  EndRip(AMessage);
  SilentAbort();
}

void TForm1Player::EndRip(const std::string& AMessage) {
  if (CurrentOutput) CurrentOutput->Stop(false);
  EndRipTemporary(TRipEnd::Part);
  FriaSelected();
  RipAgain = false;
  Ripping = false;
  sRippedName.clear();
  sExt.clear();
  SetPanel(Panel1, " FileName: ", clMaroon);
  Panel3->setText(" Length: ");
  SetScreenCursor(crDefault);
  ShowMessage(WithRipFailures(AMessage));
  FRipFailures.clear();
  // A Quit asked for during the last entry goes on once the user's list is back, so that its
  // changes are offered for saving: the Stop that clears the batch's list must not end the
  // program before.
  const bool quitting = std::exchange(WillCloseApp, false);
  RestorePlaylist();
  if (quitting) FormsGuarded([this] { SpBtnClose->Click(); });
}

// Quitting between two entries ends the program without giving the list back; its unsaved
// changes are offered for saving from the copy the batch keeps.
bool TForm1Player::SaveRipListOnQuit() {
  if (!TmpListSaved || !FRipListOpened || !FRipListChange || FRipListName.empty()) return true;
  const TFModalResult answer =
      MessageDlg("Do you want to save changes to \" " + fs::path(FRipListName).filename().string() + " \"?",
                 mtConfirmation, mbYesNoCancel);
  if (answer == mrCancel) return false;
  if (answer != mrYes) return true;
  std::vector<std::string> lines;
  if (ReadTextLines(RipListFile(), lines) && WriteTextLines(FRipListName, lines)) return true;
  // Not saved: said as a failed save of the list says it, and the program stays with its change.
  ShowMessage(WithReason("Cannot create file \"" + FRipListName + "\".", errno));
  return false;
}

void TForm1Player::RestorePlaylist() {
  CurrentOutput = nullptr;
  if (!TmpListSaved) {
    CloseAllFiles();
    return;
  }
  TmpListSaved = false;
  CloseAllFiles();
  const std::string list = RipListFile();
  std::error_code ec;
  if (fs::exists(list, ec)) {
    sStrtFileName = list;
    LoadStrtFile();
    if (PlaylistCount() > 0) {
      sListName = FRipListName;
      ListOpened = FRipListOpened;
      ListChange = FRipListChange;
      if (FRipSelected >= 0 && FRipSelected < PlaylistCount()) {
        Selected = FRipSelected;
        SelectEntry(Selected);
      }
    }
  }
  // Nothing points at it any more.
  fs::remove(list, ec);
}

bool TForm1Player::IsFileInUse(const std::string& AFileName) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(AFileName, ec))) return false;
  // Only a regular file is ever replaced: writing to a FIFO or a device could wait forever.
  if (IsRegularFile(AFileName) && !Shell().FileInUse(AFileName)) {
    InUse = false;
    return false;
  }
  InUse = true;
  ShowMessage("The file is either read only file or it is used in another process. Velmor can not replace this file.");
  sRippedName.clear();
  return true;
}

std::string TForm1Player::CreateShortcut(const std::string& ASourceFileName, TShortcutLocation ALocation,
                                         const std::string&, const std::string&, const std::string&,
                                         const std::string&) {
  if (ALocation != slDesktop) return {};
  // A link of the folder's own name; anything of that name that is not a link stays.
  return Shell().CreateDesktopLink(ASourceFileName, fs::path(ASourceFileName).filename().string());
}
