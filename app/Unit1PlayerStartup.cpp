// Start-up, shutdown, help and about box.
#include <glob.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/AppLinks.h"
#include "app/AppPlaylistFile.h"
#include "app/AppRecordingFile.h"
#include "app/AppPaths.h"
#include "app/AppTextFile.h"
#include "app/MidiLibrary.h"
#include "app/Unit1Player.h"
#include "app/Unit2Prop.h"
#include "platform/dynlib/DynLib.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsModal.h"
#include "platform/forms/FormsTicks.h"
#include "platform/riff/RiffWriter.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

// The libraries a whole installation has, by the names the program loads them by.
constexpr const char* kInstalledLibraries[] = {
    "libfaad2p.dll",  "libFLAC.dll",    "libmpdec.dll",  "libmppenc.dll",  "MACDll.dll",
    "mp4ff.dll",      "TTALib.dll",     "ogg.dll",       "vorbis.dll",     "vorbisenc.dll",
    "vorbisfile.dll", "wavpackdll.dll", "VorbisDLL.dll", "Melodex207.dll",
};

constexpr const char* kRecordFile = "VelmorM4Record.wav";

void AddConfFolders(const std::string& AConf, std::vector<std::string>& AFolders, int ADepth) {
  if (ADepth > 4) return;
  std::ifstream in(AConf);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "include") {
      std::string pattern;
      while (words >> pattern) {
        if (pattern[0] != '/') pattern = fs::path(AConf).parent_path().string() + "/" + pattern;
        glob_t found{};
        if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
          for (std::size_t i = 0; i < found.gl_pathc; ++i) AddConfFolders(found.gl_pathv[i], AFolders, ADepth + 1);
        globfree(&found);
      }
    } else if (word[0] == '/') {
      AFolders.push_back(word);
    }
  }
}

// Where the dynamic loader looks for a library named without a folder.
const std::vector<std::string>& SystemLibraryFolders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> list;
    if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
      std::istringstream parts(path);
      std::string part;
      while (std::getline(parts, part, ':'))
        if (!part.empty()) list.push_back(part);
    }
    AddConfFolders("/etc/ld.so.conf", list, 0);
    for (const char* dir : {"/lib", "/usr/lib", "/lib64", "/usr/lib64"}) list.push_back(dir);
    return list;
  }();
  return folders;
}

// Our own libraries sit in the program folder, Debian's where the loader finds them; the
// check looks for the file without loading it (each loads at its first use).
bool LibraryPresent(const std::string& AName, const std::string& AAppDir) {
  const std::string file = velmor::dynlib::LibraryFile(AName);
  if (file.find('/') != std::string::npos) return IsRegularFile(file);
  if (IsRegularFile(AAppDir + "/" + file)) return true;
  return std::any_of(SystemLibraryFolders().begin(), SystemLibraryFolders().end(),
                     [&file](const std::string& ADir) { return IsRegularFile(ADir + "/" + file); });
}

// Everything but the unreserved characters as %XX of its UTF-8 bytes.
std::string PercentEncoded(const std::string& AText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : AText) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string TimeStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  return text;
}

}  // namespace

std::vector<std::string>& TForm1Player::CommandLineOverride() {
  static std::vector<std::string> params;
  return params;
}

void TForm1Player::SetCommandLine(std::vector<std::string> AParams) { CommandLineOverride() = std::move(AParams); }

std::string TForm1Player::GetTempDirectory() {
  sTmpDir = ShellTempFolder();
  return sTmpDir;
}

void TForm1Player::GetDirectXVersion() { sDirX = Shell().RegistryValue(rvDirectXVersion); }

std::string TForm1Player::ExtractLongPathName(const std::string& AShortPathName) {
  sStrtFileName = Shell().LongPathName(AShortPathName);
  return sStrtFileName;
}

void TForm1Player::EndProgram() { Shell().EndProcess(0); }

bool TForm1Player::PropDialogVisible() const { return Form2Prop != nullptr && Form2Prop->isVisible(); }

void TForm1Player::FormCreate() {
  ParamStr = CommandLineOverride();
  if (ParamStr.empty())
    for (const QString& arg : QCoreApplication::arguments()) ParamStr.push_back(arg.toStdString());
  sAppDir = ShellProgramFolder();
  sAppName = ParamStr.empty() ? ShellProgramName() : fs::path(ParamStr[0]).filename().string();
  // One program at a time: another's temporary and settings files are never touched, so the
  // lock is taken before anything is made or copied. It sits beside the settings, which every
  // program of this user shares whatever its temporary folder; while that folder is missing
  // no other program runs, and the lock is taken once it is made.
  const auto anotherRuns = [this] {
    std::error_code ec;
    const std::string lock = ShellPublicFolder() + "/VelmorMini.lock";
    if (!fs::is_directory(ShellPublicFolder(), ec) || FInstanceLock.Acquire(lock)) return false;
    FOtherInstance = true;
    // No lock, and so no knowing whether another program runs: it does not start, and says
    // what is in the way.
    if (FInstanceLock.Error() != 0) {
      ShowMessage("VelmorMini cannot start: the file \"" + lock + "\" cannot be created in its folder (" +
                  std::strerror(FInstanceLock.Error()) + ").");
    } else {
      ShowMessage("VelmorMini is already running.");
    }
    EndProgram();
    return true;
  };
  if (anotherRuns()) return;
  sTempDir = GetTempDirectory();
  ShellCreateFolders();
  if (anotherRuns()) return;
  CopyLyricsDemo();
  std::error_code ec;
  if (!fs::is_directory(sAppDir, ec) || sTempDir.empty() || !fs::is_directory(sTempDir, ec))
    ShowMessage("Error loading program file!");

  std::vector<std::string> devices;
  ALAudioOut.GetDeviceList(devices);
  CBoxPlay.Items = devices;
  CBoxPlay.ItemIndex = devices.empty() ? -1 : 0;
  devices.clear();
  ALAudioIn.GetDeviceList(devices);
  CBoxRec.Items = devices;
  CBoxRec.ItemIndex = devices.empty() ? -1 : 0;
  CBoxSRate.ItemIndex = 1;
  CBoxBits.ItemIndex = 1;
  CBoxBuffer.ItemIndex = 1;

  TMidiLibrary& midi = MidiLibrary();
  midi.CreateForm();
  midi.ResetDevNr();
  CBoxMPlayDev.Clear();
  const int midiDevices = midi.GetNumDevs();
  for (int i = 0; i <= midiDevices; ++i) CBoxMPlayDev.Add(midi.GetDevName());
  CBoxMPlayDev.ItemIndex = CBoxMPlayDev.Count() > 0 ? 0 : -1;

  Selected = OldSelected = RandomItems = RndmSong = -1;
  iTxtCount = iCorr = iPlayedTxt = iOldMLng = 0;
  iWavPos = 0;
  sTxtCount = sWCount = sTotCount = sSampCount = sAddIndex = "0";
  sRecFileName.clear();
  sRExt.clear();
  PanelTest->hide();

  for (const std::string& param : ParamStr) {
    const std::string ext = LowerExtension(param);
    if (ext == ".slist" || ext == ".sli") {
      ExtractLongPathName(param);
      LoadStartFile = true;
    }
  }
}

void TForm1Player::CopyLyricsDemo() {
  std::error_code ec;
  const fs::path target = ShellDemoPlaylist();
  if (fs::exists(target, ec)) return;
  std::vector<std::string> lines;
  if (!ReadTextLines((fs::path(sAppDir) / target.filename()).string(), lines)) return;
  std::optional<TPlaylistFile> list = ParsePlaylistLines(lines);
  if (!list || list->Paths.empty()) return;
  // Each file and its lyrics go beside the copied list, taken from beside the shipped one
  // whatever folder the program was built in.
  const fs::path folder = target.parent_path();
  for (std::string& path : list->Paths) {
    const fs::path from = fs::path(sAppDir) / fs::path(path).filename();
    const fs::path to = folder / from.filename();
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return;
    const std::string lyrics = KarFileOf(from.string(), LowerExtension(from.string()));
    if (IsRegularFile(lyrics) &&
        !fs::copy_file(lyrics, folder / fs::path(lyrics).filename(), fs::copy_options::overwrite_existing, ec))
      return;
    path = to.string();
  }
  // Written last: the list is there only once all it names is.
  WriteTextLines(target.string(), PlaylistFileLines(*list));
}

bool TForm1Player::LyricsDemoAvailable() const {
  std::vector<std::string> lines;
  if (!ReadTextLines(ShellDemoPlaylist(), lines)) return false;
  const std::optional<TPlaylistFile> list = ParsePlaylistLines(lines);
  return list && !list->Paths.empty() && std::all_of(list->Paths.begin(), list->Paths.end(), IsRegularFile);
}

void TForm1Player::KeepLeftoverRecording() {
  if (sTempDir.empty()) return;
  const fs::path leftover = fs::path(sTempDir) / kRecordFile;
  std::error_code ec;
  if (!fs::is_regular_file(leftover, ec) || fs::file_size(leftover, ec) == 0) return;
  // A recording that ended before its first buffer holds nothing worth keeping.
  if (WaveHoldsNoSound(leftover.string())) {
    fs::remove(leftover, ec);
    return;
  }
  // A recording the last run could not finish (it ended at once): moved where converted
  // files go, named by when it was found.
  const fs::path folder = ShellRippedFolder();
  fs::create_directories(folder, ec);
  fs::path kept = folder / ("Recording " + TimeStamp() + ".wav");
  for (int n = 2; fs::exists(kept, ec) && n < 100; ++n)
    kept = folder / ("Recording " + TimeStamp() + " (" + std::to_string(n) + ").wav");
  if (!MoveFile(leftover, kept)) return;
  // A program that ended while it recorded never wrote the sizes: counted now from the file.
  riff::WaveWriter sizes;
  if (sizes.Open(kept.string())) sizes.Close();
  ShowMessage("A recording left by the last session was kept as \"" + kept.string() + "\".");
}

void TForm1Player::DeleteTempFiles() {
  // Without a temporary folder the names would point at the root.
  if (sTempDir.empty()) return;
  std::error_code ec;
  for (int i = 0; i <= 999; ++i) fs::remove(sTempDir + "/VelmorM4Play" + std::to_string(i) + ".wav", ec);
  fs::remove(sTempDir + "/VelmorM4TempList.slist", ec);
  // The MIDI library's path file, written each time a MIDI entry plays.
  fs::remove(sTempDir + "/VelmorM4MidiFile.txt", ec);
  fs::remove(sTempDir + kRecordFile, ec);
}

bool TForm1Player::LibrariesInstalled() {
  return std::all_of(std::begin(kInstalledLibraries), std::end(kInstalledLibraries),
                     [this](const char* AName) { return LibraryPresent(AName, sAppDir); });
}

void TForm1Player::FormShow() {
  if (FOtherInstance) return;
  if (CBoxPlay.ItemIndex < 0) {
    std::error_code ec;
    fs::remove(ShellSettingsFile(), ec);
    TimerMess->SetEnabled(true);
    return;
  }
  KeepLeftoverRecording();
  DeleteTempFiles();
  ClearKilledWrites();
  // The equalizer's stored positions (and their hints) hold until the file moves them. The
  // bands are written once, after the file: each write spins for more than 100 ms.
  JoinEqualizerChanges(
      [this] {
        TrackBar1Change();
        ReadPropFile();
      },
      [this] {
        FEqualizerChangePending = false;
        WriteEqualizerBands();
      });
  SetKeyPreview(true);
  GetDirectXVersion();
  if (sDirX.empty()) {
    DirectXWarning();
    return;
  }
  if (!LibrariesInstalled()) {
    ShowMessage("The program is not correctly installed. Dll file missing.");
    if (MessageDlg("Do you want to download the VelmorMini installation file now?", mtConfirmation, mbYesNo) == mrYes)
      MenuDownload->trigger();
  }
  Form1Ready = true;
  TimerMess->SetEnabled(true);
  LBoxFiles->setFocus();
}

void TForm1Player::DirectXWarning() {
  ShowMessage(std::string("This program requires Microsoft DirectX component installed on your computer. Please "
                          "download and install the latest version of dxwebsetup.exe from \"") +
              kDirectXHost + "\".");
  if (MessageDlg("Do you want to download the DirectX installation file now?", mtConfirmation, mbYesNo) == mrYes)
    MenuDownDirectX->trigger();
  close();
}

void TForm1Player::TimerMessTimer() {
  if (CBoxPlay.ItemIndex < 0) CBoxPlayChange();
  if (TimerMess->Tag == 0) TimerMess->Tag = 1;
  if (TimerMess->Tag == 1 && !PropDialogVisible() && ChooseProp) {
    ChooseProp = false;
    LoadDemo = true;
    ShowMessage("Please select audio properties for the program.");
    SpBtnProp->Click();
    if (TimerMess->Tag == 1 && !PropDialogVisible()) TimerMess->Tag = 2;
  }
  if (!ChooseProp && !LoadDemo && TimerMess->Tag == 1) TimerMess->Tag = 2;
  if (TimerMess->Tag != 2 || PropDialogVisible()) return;
  if (LoadStartFile) {
    LoadStartFile = false;
    if (Form1Ready && Form2Ready && Form3Ready) LoadStrtFile();
  } else if (LoadDemo) {
    LoadDemo = false;
    // A demo that could not be had is not offered.
    if (LyricsDemoAvailable() &&
        MessageDlg("Do you want to load the simple audio lyrics demo? (Lyrics added to audio file with TuneRehearse.)",
                   mtConfirmation, mbYesNo) == mrYes) {
      sStrtFileName = ShellDemoPlaylist();
      LoadStrtFile();
    }
  }
  TimerMess->Tag = 0;
  TimerMess->SetEnabled(false);
}

void TForm1Player::SpBtnCloseClick() { BeforeClose(); }

void TForm1Player::BeforeClose() {
  if (FOtherInstance) {
    EndProgram();
    return;
  }
  if (!ReadyClose) {
    if (NextOrPrev) return;
    WillCloseApp = true;
    if (ListOpened && ListChange && LBoxFiles->count() > 0) {
      try {
        SaveChanges();
      } catch (...) {
        // Cancelled, or the save failed: the program goes on as if Quit had not been asked
        // for, so that no later Stop ends it without asking again.
        WillCloseApp = false;
        throw;
      }
      // The entry may have ended while the prompt was open, and the next one be decoding:
      // nothing of that change is running here, so it must not refuse the Stop of the Quit
      // the user has answered. The Stop waits for the decoding it ends.
      NextOrPrev = false;
    }
    // Properties confirmed during playback: the playback they stopped does not come back
    // while the program closes, and what is left of applying them is done now, not by a
    // timer that would go on ticking through the close.
    PropOKStop = false;
    for (int step = 0; TimerProp->GetEnabled() && step < 8; ++step) TimerPropTimer();
    TimerProp->SetEnabled(false);
    SpBtnStop->Click();
    return;
  }
  TimerProp->SetEnabled(false);
  PropOKStop = false;
  // Settings that cannot be written are said with their reason, and the program ends all the
  // same: they are no work of the user's, and there is nothing to answer.
  WritePropFile();
  MidiLibrary().DestroyForm();
  TickWaitMoreThan(100);
  StopComponents();
  TickWaitAtLeast(50);
  DeleteTempFiles();
  TickWaitAtLeast(50);
  FInstanceLock.ReleaseAndRemove();
  // What closing the window would end in; the window may be inside its own close already.
  EndProgram();
}

void TForm1Player::EndAtEscape() {
  // A recording under way is finished first, so what was recorded is a whole file.
  if (!ALWaveLogger.GetFileName().empty() || !ALOggLogger.GetFileName().empty()) {
    ALVorbisCompressor.SetEnabled(false);
    ALAudioRecMixer.Stop();
    ALAudioIn.SetEnabled(false);
    TickWaitMoreThan(200);
    if (!ALOggLogger.GetFileName().empty()) ALOggLogger.Close();
    if (!ALWaveLogger.GetFileName().empty()) ALWaveLogger.Close();
  }
  EndProgram();
}

void TForm1Player::MenuOpenHelpClick() {
  sHelpDir = sAppDir + "/VelmorMiniQuickStart.pdf";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sHelpDir, ec)) {
    ShowMessage("The quick-start guide \"" + sHelpDir + "\" could not be found.");
    return;
  }
  OpenOrSayWhy(sHelpDir, sHelpDir);
}

void TForm1Player::MenuSupportClick() {
  std::string body;
  for (const std::string& line : Memo1.Items) body += PercentEncoded(line) + "%0D%0A";
  OpenOrSayWhy(std::string("mailto:") + kSupportAddress + "?subject=VelmorMini&Body=" + body +
                   PercentEncoded("Please type your question here:"),
               std::string("a mail to ") + kSupportAddress);
}

void TForm1Player::OpenOrSayWhy(const std::string& ATarget, const std::string& AWhat) {
  TShellServices& shell = Shell();
  if (!shell.OpenDocument(ATarget)) {
    ShowMessage("Cannot open " + AWhat + ": " + shell.OpenFailure() + ".");
    return;
  }
  // The opener may yet find nothing to open it with.
  if (!shell.WatchingOpens()) return;
  FOpening.emplace_back(ATarget, AWhat);
  FOpenTimer->SetEnabled(true);
}

void TForm1Player::OpenTimerTimer() {
  TShellServices& shell = Shell();
  const std::vector<TShellServices::TOpenFailure> failures = shell.TakeOpenFailures();
  const bool watching = shell.WatchingOpens();
  // Held while a box is open: its loop would run this again.
  FOpenTimer->SetEnabled(false);
  std::vector<std::string> messages;
  for (const TShellServices::TOpenFailure& failure : failures) {
    const auto named = std::find_if(FOpening.begin(), FOpening.end(),
                                    [&](const auto& AOpening) { return AOpening.first == failure.Target; });
    const std::string what = named != FOpening.end() ? named->second : failure.Target;
    if (named != FOpening.end()) FOpening.erase(named);
    messages.push_back("Cannot open " + what + ": " + failure.Reason + ".");
  }
  if (!watching) FOpening.clear();
  for (const std::string& message : messages) ShowMessage(message);
  if (watching || shell.WatchingOpens()) FOpenTimer->SetEnabled(true);
}

void TForm1Player::MenuAboutClick() {
  if (auto* about = findChild<QDialog*>("Form3About", Qt::FindDirectChildrenOnly)) ShowModal(*about);
}
