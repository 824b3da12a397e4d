// Playlist entries and ".slist" files.
#include <QLabel>
#include <QListWidget>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/AppHelpers.h"
#include "app/AppPaths.h"
#include "app/AppPlaylistFile.h"
#include "app/AppPrompts.h"
#include "app/AppTextFile.h"
#include "app/Unit1Player.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"

namespace fs = std::filesystem;

namespace {

// Extensions compared exactly when audio files are opened; a file whose extension is not listed is
// skipped.
const char* const kAudioExtensions[] = {".wav", ".wave", ".tta", ".ogg", ".flac", ".ape", ".mpc",  ".wv",
                                        ".mp3", ".wma",  ".m4a", ".mp4", ".aac",  ".mid", ".midi", ".kar"};

bool IsAudioExtension(const std::string& AExt) {
  return std::find(std::begin(kAudioExtensions), std::end(kAudioExtensions), AExt) != std::end(kAudioExtensions);
}

// A playlist saved as "x.SLIST" is saved again under that name, not beside it as "x.slist".
std::string WithPlaylistExtension(const std::string& APath) {
  if (LowerExtension(APath) == ".slist") return APath;
  // Other extensions are replaced: "a.txt" becomes "a.slist", and "a" becomes "a.slist".
  return fs::path(APath).replace_extension(".slist").string();
}

std::string FileNameOf(const std::string& APath) { return fs::path(APath).filename().string(); }

// Shows the hourglass for its scope and restores the default cursor when the scope ends, even by
// an exception. It cannot be copied, so the restore happens once.
class TBusyCursor {
 public:
  TBusyCursor() { SetScreenCursor(crHourGlass); }
  ~TBusyCursor() { SetScreenCursor(crDefault); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace

// The four lists are kept parallel, so the count of one is the count of all.
int TForm1Player::PlaylistCount() const { return LBoxShortCut.Count(); }

// Sets the same index in all four parallel lists so they point at one entry.
void TForm1Player::SelectEntry(int AIndex) {
  LBoxFiles->setCurrentRow(AIndex);
  LBoxShortCut.ItemIndex = AIndex;
  LBoxCDdrive.ItemIndex = AIndex;
  LBoxCDTracknr.ItemIndex = AIndex;
}

// Appends to the visible list and the three data lists together, keeping index i the same entry in
// each.
bool TForm1Player::AddEntry(const std::string& AName, const std::string& APath, const std::string& ADrive,
                            const std::string& ATrack) {
  // A saved list holds one path a line: a line break would make it unreadable.
  if (APath.find_first_of("\r\n") != std::string::npos) {
    ShowMessage("The file \"" + APath + "\" is not added: its path holds a line break.");
    return false;
  }
  LBoxFiles->addItem(QString::fromStdString(AName));
  LBoxShortCut.Add(APath);
  LBoxCDdrive.Add(ADrive);
  LBoxCDTracknr.Add(ATrack);
  return true;
}

// Leaves AList untouched when the read or the parse fails.
bool TForm1Player::ReadPlaylistFile(const std::string& APath, TPlaylistFile& AList) {
  std::vector<std::string> lines;
  if (!ReadTextLines(APath, lines)) return false;
  std::optional<TPlaylistFile> list = ParsePlaylistLines(lines);
  if (!list) return false;
  AList = std::move(*list);
  return true;
}

// Drives is indexed alongside Paths, so each path takes the drive at its own index.
void TForm1Player::AppendPlaylist(const TPlaylistFile& AList, const std::string& APlaylistPath) {
  const fs::path folder = fs::absolute(fs::path(APlaylistPath)).parent_path();
  for (std::size_t i = 0; i < AList.Paths.size(); ++i) {
    std::string path = AList.Paths[i];
    const std::string& drive = AList.Drives[i];
    // Left set to the last entry's extension as a side effect.
    sExt = LowerExtension(path);
    if (sExt == ".cda") {
      // A CD track as the list names it ("D:\Track01.cda"): never a file here.
      const std::string track = path.size() >= 10 ? path.substr(8, 2) : std::string();
      AddEntry("Drive " + path.substr(0, 1) + " - Track" + track, path, drive, track);
      continue;
    }
    // A list moved with its files still finds them by a relative path.
    if (!path.empty() && fs::path(path).is_relative()) path = (folder / path).lexically_normal().string();
    // A path that is there but is no regular file (a FIFO, a device, a folder) is no entry:
    // opening one would hang or fail. A missing one stays, and playing it says so.
    std::error_code ec;
    if (fs::exists(path, ec) && !IsRegularFile(path)) continue;
    AddEntry(FileNameOf(path), path, drive, "0");
  }
}

// Pulls Selected into range: a negative index becomes 0 and one past the end becomes the last
// entry. With 3 entries, Selected 5 becomes 2.
void TForm1Player::SelectAfterAddition() {
  const int count = PlaylistCount();
  if (count == 0) return;
  if (Selected < 0 || Selected >= count) Selected = Selected < 0 ? 0 : count - 1;
  SelectEntry(Selected);
  LBoxFiles->setFocus();
}

// Filter 1 opens audio files and filter 2 opens playlists; both go through SpBtnOpenClick.
void TForm1Player::MenuOpenAudioFileClick() {
  OpenDlg.FilterIndex = 1;
  SpBtnOpen->Click();
}

void TForm1Player::MenuOpenPlayListClick() {
  OpenDlg.FilterIndex = 2;
  SpBtnOpen->Click();
}

void TForm1Player::SpBtnOpenClick() {
  if (Ripping) return;
  OpenDlg.FileName.clear();
  if (!OpenDlg.Execute()) return;
  const std::vector<std::string> files = OpenDlg.Files;
  std::error_code ec;
  // Only the first chosen file is checked for existence here; the others are checked per kind
  // below.
  if (files.empty() || !fs::exists(files.front(), ec)) {
    ShowMessage("The selected file could not be found.");
    return;
  }
  if (OpenDlg.FilterIndex == 1) {
    TBusyCursor busy;
    for (const std::string& file : files) {
      if (!IsAudioExtension(LowerExtension(file)) || !IsRegularFile(file)) continue;
      const bool entries = PlaylistCount() > 0;
      if (!AddEntry(FileNameOf(file), file, "None", "0")) continue;
      // With a list open, adding counts as a change only if the list already had entries. Without
      // one, the name is dropped so a later Save asks for one.
      if (ListOpened) {
        ListChange = entries;
      } else {
        ListChange = false;
        sListName.clear();
      }
    }
  } else if (OpenDlg.FilterIndex == 2) {
    // Every list is read and checked before any is added: an invalid one changes nothing, so
    // nothing unsaved is lost without the prompt.
    std::vector<std::pair<std::string, TPlaylistFile>> lists;
    for (const std::string& file : files) {
      if (LowerExtension(file) != ".slist") continue;
      TPlaylistFile list;
      if (!ReadPlaylistFile(file, list)) {
        ShowMessage("Invalid playlist file.");
        return;
      }
      lists.emplace_back(file, std::move(list));
    }
    TBusyCursor busy;
    for (const auto& [file, list] : lists) {
      // Appending to entries already present marks a change. The name becomes that of the last
      // list read.
      if (PlaylistCount() > 0) ListChange = true;
      AppendPlaylist(list, file);
      sListName = WithPlaylistExtension(file);
      ListOpened = true;
    }
  }
  SelectAfterAddition();
  if (SpBtnPlay->GetDown()) SpBtnPlay->Click();
}

// Opens the list given at start after a short wait. It needs a ".slist" extension, and
// LoadStartFile is cleared only after success.
void TForm1Player::LoadStrtFile() {
  std::error_code ec;
  if (!fs::exists(sStrtFileName, ec)) return;
  TickWaitAtLeast(100);
  TPlaylistFile list;
  if (LowerExtension(sStrtFileName) != ".slist" || !ReadPlaylistFile(sStrtFileName, list)) {
    ShowMessage("Invalid playlist file.");
    return;
  }
  {
    TBusyCursor busy;
    AppendPlaylist(list, sStrtFileName);
  }
  sListName = sStrtFileName;
  ListOpened = true;
  SelectAfterAddition();
  LoadStartFile = false;
}

// Asks only when an opened, changed and non-empty list would be lost. Yes saves under its name and
// No drops the change. Anything else goes to SilentAbort instead of returning normally.
void TForm1Player::SaveChanges() {
  if (!ListOpened || !ListChange || PlaylistCount() == 0) return;
  switch (MessageDlg("Do you want to save changes to \" " + FileNameOf(sListName) + " \"?", mtConfirmation,
                     mbYesNoCancel)) {
    case mrYes:
      SaveListDlg.FileName = sListName;
      SaveList();
      break;
    case mrNo: ListChange = false; break;
    default: SilentAbort();
  }
}

void TForm1Player::SpBtnSaveListClick() {
  if (PlaylistCount() == 0) {
    ShowMessage("The list is empty.");
    return;
  }
  if (sListName.empty()) {
    MenuSavePlayListAsClick();
    return;
  }
  SaveListDlg.FileName = sListName;
  SaveList();
}

void TForm1Player::MenuSavePlayListAsClick() {
  if (PlaylistCount() == 0) {
    ShowMessage("The list is empty.");
    return;
  }
  SaveListDlg.FileName.clear();
  if (!SaveListDlg.Execute()) return;
  const std::string name = WithPlaylistExtension(SaveListDlg.FileName);
  std::error_code ec;
  if (fs::exists(name, ec) &&
      MessageDlg("List name already exists! Do you want to replace existing file \" " + FileNameOf(name) + " \"?",
                 mtConfirmation, mbYesNoCancel) != mrYes)
    SilentAbort();
  SaveListDlg.FileName = name;
  SaveList();
  // Only a list that was written takes the new name: after a failed save the next Save
  // still goes to the file it came from.
  ListOpened = true;
  sListName = name;
}

// Throws on failure, so SaveList does not clear ListChange and callers skip what follows.
void TForm1Player::WritePlaylist(const std::string& APath) {
  if (!WriteTextLines(APath, PlaylistFileLines({LBoxShortCut.Items, LBoxCDdrive.Items})))
    throw std::runtime_error(WithReason("Cannot create file \"" + APath + "\".", errno));
}

void TForm1Player::SaveList() {
  // Applied again because FileName may come straight from sListName.
  WritePlaylist(WithPlaylistExtension(SaveListDlg.FileName));
  ListChange = false;
}

void TForm1Player::SpBtnCloseFileClick() {
  if (PlaylistCount() > 0) CloseSelected();
}

// Decides before stopping whether to play on: when not recording and something plays, unless this
// is the last entry without repeat. With 3 entries, Selected 2 and repeat off, playback does not
// resume.
void TForm1Player::CloseSelected() {
  if (Ripping) {
    ShowMessage(kBusyMessage);
    return;
  }
  const bool resume = !Recording && (APlay || MPlayCreated) && (Selected != PlaylistCount() - 1 || RepeatPlay);
  SpBtnStop->Click();
  TickWaitMoreThan(100);
  ALAudioSwitch.SetEnabled(false);
  ALOggSwitch.SetEnabled(false);
  // An out-of-range selection resets to the first entry and aborts without deleting anything.
  if (Selected < 0 || Selected >= PlaylistCount()) {
    Selected = 0;
    SelectEntry(0);
    SilentAbort();
  }
  // takeItem hands over ownership; the unique_ptr deletes the item at once.
  std::unique_ptr<QListWidgetItem>(LBoxFiles->takeItem(Selected));
  LBoxShortCut.Delete(Selected);
  LBoxCDdrive.Delete(Selected);
  LBoxCDTracknr.Delete(Selected);
  const int count = PlaylistCount();
  if (count > 0) {
    // Removing the last entry wraps the selection to the first.
    if (Selected >= count) Selected = 0;
    SelectEntry(Selected);
    SetItemIndex();
  } else {
    Panel1->setText(" FileName: ");
    Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
    Panel3->setText(" Length: ");
  }
  FriaSelected();
  if (resume) SpBtnPlay->Click();
  if (ListOpened && PlaylistCount() > 0) {
    ListChange = true;
  } else {
    // An emptied list, or entries never from a list, leave no list name or pending change.
    ListOpened = false;
    sListName.clear();
    ListChange = false;
  }
}

void TForm1Player::SpBtnCloseAllClick() {
  if (Ripping) {
    ShowMessage(kBusyMessage);
    return;
  }
  CloseAllFiles();
}

// Stops first, then offers to save. If that offer aborts, nothing below clears the list.
void TForm1Player::CloseAllFiles() {
  if (Ripping) return;
  SpBtnStop->Click();
  SaveChanges();
  LBoxFiles->clear();
  LBoxShortCut.Clear();
  LBoxCDdrive.Clear();
  LBoxCDTracknr.Clear();
  LBoxLoadList.Clear();
  Selected = 0;
  ListOpened = false;
  sListName.clear();
  ListChange = false;
  Panel1->setText(" FileName: ");
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
  Panel3->setText(" Length: ");
  FriaSelected();
  DeleteDecodedFiles();
}

void TForm1Player::FriaSelected() {
  for (TAuFileIn* in : std::initializer_list<TAuFileIn*>{&WaveIn1, &TTAIn1, &VorbisIn1, &FLACIn1, &MACIn1, &MPCIn1,
                                                         &WVIn1, &MP3In1, &WMIn1, &MP4In1, &AACIn1})
    in->SetFileName("");
}

// Removes "VelmorM4Play0.wav" through "VelmorM4Play999.wav" from the temporary folder, ignoring
// errors. Without a temporary folder nothing is removed, so no relative path is tried.
void TForm1Player::DeleteDecodedFiles() {
  if (sTempDir.empty()) return;
  for (int i = 0; i <= 999; ++i) {
    std::error_code ec;
    fs::remove(fs::path(sTempDir) / ("VelmorM4Play" + std::to_string(i) + ".wav"), ec);
  }
}
