// Recording.
#include "app/Unit1Player.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/AppHelpers.h"
#include "app/AppPaths.h"
#include "app/AppPrompts.h"
#include "app/AppRecordingFile.h"
#include "app/AppTextFile.h"
#include "app/MidiLibrary.h"
#include "platform/forms/FormsAbort.h"
#include "platform/forms/FormsCursor.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/pack/SLMainThread.h"
#include "platform/riff/RiffReader.h"
#include "platform/shell/ShellFolders.h"
#include "platform/shell/ShellServices.h"

namespace fs = std::filesystem;

namespace {

// CBoxFormat's items and the save dialog's filters, in order.
constexpr const char* kRecordExts[] = {".wav", ".tta", ".ogg", ".flac", ".ape", ".mpc", ".wv", ".wma"};
constexpr int kRecordFormats = static_cast<int>(std::size(kRecordExts));

constexpr const char* kUnableToSave = "Velmor was unable to save the recorded audio file.";

// Formats the recorders write themselves; the others are captured as WAV and converted.
bool WrittenDirectly(const std::string& AExt) { return AExt == ".wav" || AExt == ".ogg"; }

std::string ExtOfFilter(int AFilterIndex) { return kRecordExts[std::clamp(AFilterIndex, 1, kRecordFormats) - 1]; }

// Where an earlier file a take replaces waits until the take has begun: ".NAME.earlier" beside it.
fs::path EarlierAside(const fs::path& ATarget) {
  return ATarget.parent_path() / ("." + ATarget.filename().string() + ".earlier");
}

bool IsEarlierAside(const fs::path& APath) {
  const std::string name = APath.filename().string();
  constexpr std::string_view kEarlier = ".earlier";
  return name.size() > 1 + kEarlier.size() && name.front() == '.' && name.ends_with(kEarlier);
}

fs::path TargetOfAside(const fs::path& AAside) {
  const std::string name = AAside.filename().string();
  return AAside.parent_path() / name.substr(1, name.size() - 1 - std::string_view(".earlier").size());
}

// The aside a note names, or "" when it names none.
std::string EarlierAsideNoted(const std::string& ANote) {
  std::vector<std::string> lines;
  if (!ReadTextLines(ANote, lines) || lines.size() != 1 || !IsEarlierAside(lines[0])) return {};
  return lines[0];
}

// An Ogg page past the headers (a granule position other than 0 and -1).
bool OggHoldsSound(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::string bytes(1 << 18, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  for (std::size_t at = bytes.find("OggS"); at != std::string::npos && at + 14 <= bytes.size();
       at = bytes.find("OggS", at + 4)) {
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | static_cast<unsigned char>(bytes[at + 6 + i]);
    if (granule != 0 && granule != ~std::uint64_t{0}) return true;
  }
  return false;
}

// Whether the take a recorder left holds anything recorded.
bool TakeHoldsSound(const fs::path& ATake) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(ATake, ec))) return false;
  if (ATake.extension() == ".ogg") return OggHoldsSound(ATake.string());
  // One that cannot be read is not taken for a take.
  try {
    return riff::ReadWaveFile(ATake.string()).dataLength > 0;
  } catch (const riff::RiffError&) {
    return false;
  }
}

// Once the take has begun the earlier file goes, as the user answered; otherwise it comes back
// under its name over what the recorder began, but not over what is no regular file.
void EndEarlierAside(const std::string& ANote) {
  const std::string aside = EarlierAsideNoted(ANote);
  std::error_code ec;
  if (!aside.empty() && fs::is_regular_file(fs::symlink_status(aside, ec))) {
    const fs::path target = TargetOfAside(aside);
    const fs::file_status there = fs::symlink_status(target, ec);
    if (TakeHoldsSound(target)) {
      fs::remove(aside, ec);
    } else if (!fs::exists(there) || fs::is_regular_file(there)) {
      fs::rename(aside, target, ec);
    }
  }
  if (!aside.empty()) fs::remove(ANote, ec);
}

}  // namespace

std::string TForm1Player::TempRecordFile() const { return sTempDir + "VelmorM4Record" + ".wav"; }

int TForm1Player::FormatIndexOf(const std::string& AExt) const {
  for (int i = 0; i < kRecordFormats; ++i)
    if (AExt == kRecordExts[i]) return i;
  return -1;
}

void TForm1Player::ShowFileNamePanel() {
  Panel1->setText(" FileName: ");
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clMaroon)));
}

void TForm1Player::ClearRecGauges() {
  GaugeRecVol1->SetValue(0);
  GaugeRecVol2->SetValue(0);
}

void TForm1Player::ResetRecToIdle() {
  SaveRecDlg.FileName.clear();
  sRecFileName.clear();
  sRExt = ".wav";
  ALWaveLogger.SetFileName("");
  ALOggLogger.SetFileName("");
  SpBtnRec->SetDown(false);
  MenuCloseRec->setEnabled(false);
}

void TForm1Player::FinalRecButtons() {
  if (SaveRecDlg.FileName.empty()) {
    ResetRecToIdle();
    return;
  }
  SpBtnRec->SetDown(true);
  MenuCloseRec->setEnabled(true);
}

void TForm1Player::CBoxFormatChange() {
  if (Recording) {
    ShowMessage("Recording in progress. File format not changed.");
    CBoxFormat->setCurrentIndex(std::max(0, FormatIndexOf(sRipExt)));
    return;
  }
  if (WillRec) CloseRec();
  TickWaitMoreThan(100);
  const int index = std::clamp(CBoxFormat->currentIndex(), 0, kRecordFormats - 1);
  sRipExt = sRExt = kRecordExts[index];
  SaveRecDlg.FilterIndex = index + 1;
}

void TForm1Player::SaveRecDlgClose() {
  CBoxFormat->setCurrentIndex(std::clamp(SaveRecDlg.FilterIndex, 1, kRecordFormats) - 1);
  CBoxFormatChange();
}

void TForm1Player::SpBtnRecClick() {
  if (CBoxRec.ItemIndex < 0) {
    ShowMessage(
        "Audio record device could not be found. Please close the program, then open the \"Control Panel\" and set "
        "some record device to enabled.");
    ResetRecToIdle();
    return;
  }
  if (ClosingRec || Ripping || Recording) {
    ShowMessage(Recording ? "Recording in progress" : kBusyMessage);
    FinalRecButtons();
    return;
  }
  // A recording's working file, and what is removed when one is reset, live there.
  if (sTempDir.empty()) {
    ShowMessage(kNoTempFolderMessage);
    ResetRecToIdle();
    return;
  }
  if (!ALWaveLogger.GetFileName().empty() || !ALOggLogger.GetFileName().empty()) {
    ShowMessage("Recording in progress");
    FinalRecButtons();
    return;
  }
  CloseRec();
  if (!SaveRecDlg.Execute()) {
    CloseRec();
    FinalRecButtons();
    return;
  }
  sRecFileName.clear();
  std::error_code ec;
  fs::remove(TempRecordFile(), ec);
  sRExt = ExtOfFilter(SaveRecDlg.FilterIndex);
  SaveRecDlg.FileName = fs::path(SaveRecDlg.FileName).replace_extension(sRExt).string();
  sRecFileName = SaveRecDlg.FileName;
  if (fs::exists(sRecFileName, ec) && MessageDlg(ReplaceFilePrompt(fs::path(sRecFileName).filename().string()),
                                                 mtConfirmation, mbYesNoCancel) != mrYes) {
    CloseRec();
    SilentAbort();
  }
  WillRec = true;
  CBoxSRateChange();
  TickWaitMoreThan(50);
  CBoxBitsChange();
  TickWaitMoreThan(50);
  SpBtnRec->SetDown(true);
  MenuCloseRec->setEnabled(true);
  Panel1->setText(QString::fromStdString(" Record: " + fs::path(sRecFileName).filename().string()));
  Panel1->setStyleSheet(QString("color: %1;").arg(Css(clRed)));
  if (SpBtnPlay->GetDown()) {
    if (!StartCapture()) return;
    WillRec = false;
    Recording = true;
  }
  FinalRecButtons();
}

bool TForm1Player::StartCapture() {
  // The recorders empty the target as they begin: an earlier file waits aside, noted for the
  // next start, until the take has recorded something.
  if (WrittenDirectly(sRExt)) {
    std::error_code ec;
    const std::string target = FileReplacedBy(sRecFileName);
    if (!target.empty() && fs::is_regular_file(fs::symlink_status(target, ec))) {
      const fs::path aside = EarlierAside(target);
      if (WriteTextLines(RecTemporaryNote(), {aside.string()})) {
        fs::rename(target, aside, ec);
        if (ec) fs::remove(RecTemporaryNote(), ec);
      }
    }
  }
  if (sRExt == ".ogg") {
    ALWaveLogger.SetFileName("");
    ALWaveLogger.SetEnabled(false);
    TickWaitMoreThan(50);
    ALVorbisCompressor.SetEnabled(true);
    ALOggLogger.SetFileName(sRecFileName);
    ALOggLogger.SetEnabled(true);
  } else {
    ALOggLogger.SetFileName("");
    ALOggLogger.SetEnabled(false);
    TickWaitMoreThan(50);
    ALWaveLogger.SetFileName(sRExt == ".wav" ? sRecFileName : TempRecordFile());
    ALWaveLogger.SetEnabled(true);
  }
  TickWaitMoreThan(100);
  try {
    ALAudioIn.Start();
  } catch (...) {
    const std::exception_ptr refusal = std::current_exception();
    // Nothing was captured: the file the recorder began holds its headers alone, and the
    // recording is given up so that the next Record or Play asks the device again.
    const bool ogg = !ALOggLogger.GetFileName().empty();
    const std::string begun = ogg ? ALOggLogger.GetFileName() : ALWaveLogger.GetFileName();
    ALVorbisCompressor.SetEnabled(false);
    ALOggLogger.SetEnabled(false);
    ALWaveLogger.SetEnabled(false);
    ALOggLogger.SetFileName("");
    ALWaveLogger.SetFileName("");
    std::error_code ec;
    if (ogg || WaveHoldsNoSound(begun)) fs::remove(begun, ec);
    EndEarlierAside(RecTemporaryNote());
    CloseRec();
    FormsShowException(refusal);
    return false;
  }
  // A take killed with the program keeps what it recorded: the earlier file goes once the
  // take holds sound.
  auto* watch = new QTimer(this);
  QObject::connect(watch, &QTimer::timeout, this, [this, watch] {
    const bool ogg = !ALOggLogger.GetFileName().empty();
    const std::string aside = EarlierAsideNoted(RecTemporaryNote());
    if (aside.empty() || (!ogg && ALWaveLogger.GetFileName().empty())) {
      watch->deleteLater();
      return;
    }
    if (ogg ? !OggHoldsSound(TargetOfAside(aside).string()) : ALWaveLogger.GetCurrentSample() <= 0) return;
    std::error_code ec;
    fs::remove(aside, ec);
    fs::remove(RecTemporaryNote(), ec);
    watch->deleteLater();
  });
  watch->start(50);
  return true;
}

void TForm1Player::MenuCloseRecClick() { CloseRec(); }

void TForm1Player::CloseRec() {
  if (Progress) {
    ShowMessage(kBusyMessage);
    FinalRecButtons();
    return;
  }
  Recording = false;
  WillRec = false;
  if (SaveRecDlg.FileName.empty()) {
    ClosingRec = false;
    ResetRecToIdle();
    ShowFileNamePanel();
    ClearRecGauges();
    return;
  }
  if (ALWaveLogger.GetFileName().empty() && ALOggLogger.GetFileName().empty()) {
    // A recorder that failed at its file's start has given its name up.
    EndEarlierAside(RecTemporaryNote());
    ClosingRec = false;
    ResetRecToIdle();
    ShowFileNamePanel();
    ClearRecGauges();
    // The capture format the target forced goes back to the chosen one.
    CBoxSRateChange();
    TickWaitMoreThan(50);
    CBoxBitsChange();
    return;
  }
  const bool direct = WrittenDirectly(sRExt);
  ClosingRec = true;
  sRecFileName.clear();
  Progress = true;
  SetScreenCursor(crHourGlass);
  ProgressBar->setValue(50);
  TickWaitMoreThan(50);
  ALVorbisCompressor.SetEnabled(false);
  ALAudioRecMixer.Stop();
  // A device that refuses to stop still ends the recording: the file is finished from what it
  // holds, and the refusal is told once the window shows the recording over.
  std::exception_ptr refusal;
  try {
    ALAudioIn.SetEnabled(false);
  } catch (...) {
    refusal = std::current_exception();
  }
  const auto tellRefusal = [&refusal] {
    if (refusal) FormsShowException(refusal);
  };
  if (!direct) {
    TickWaitMoreThan(200);
    if (!ALWaveLogger.GetFileName().empty()) ALWaveLogger.Close();
    TickWaitMoreThan(200);
    ALWaveLogger.SetEnabled(false);
    ALOggLogger.SetEnabled(false);
    TickWaitMoreThan(100);
    ALOggLogger.SetFileName("");
    ProgressBar->setValue(0);
    Progress = false;
    SetScreenCursor(crDefault);
    RecConvertSave();
    tellRefusal();
    return;
  }
  ProgressBar->setValue(75);
  TickWaitMoreThan(200);
  if (!ALOggLogger.GetFileName().empty()) ALOggLogger.Close();
  if (!ALWaveLogger.GetFileName().empty()) ALWaveLogger.Close();
  TickWaitMoreThan(200);
  EndEarlierAside(RecTemporaryNote());
  ALOggLogger.SetEnabled(false);
  ALWaveLogger.SetEnabled(false);
  ProgressBar->setValue(100);
  TickWaitMoreThan(100);
  SaveRecDlg.FileName.clear();
  sRExt = ".wav";
  ALWaveLogger.SetFileName("");
  ALOggLogger.SetFileName("");
  SpBtnRec->SetDown(false);
  CBoxSRateChange();
  TickWaitMoreThan(50);
  CBoxBitsChange();
  TickWaitMoreThan(50);
  ProgressBar->setValue(0);
  ClearRecGauges();
  Progress = false;
  ClosingRec = false;
  SetScreenCursor(crDefault);
  ShowFileNamePanel();
  tellRefusal();
  RecEndStep();
}

void TForm1Player::RecorderFailed(const std::string& AMessage) {
  // The recorder has closed its file; the window finishes the recording from it (a converted
  // format is converted) before the box, so that what it shows while the box is open is true.
  if (Recording) CloseRec();
  MessageDlg(AMessage, mtError, mbOK);
}

void TForm1Player::ALAudioInError(TObject*, const std::string& AText, int ACode, bool& AHandled) {
  // A refusal of the window's own call (open, start, stop) goes back to that call. A device
  // that takes no more buffers while it records (one unplugged) ends the recording as a
  // recorder that cannot write does.
  if (TSLMainThreadQueue::Instance().IsMainThread()) return;
  AHandled = true;
  MainThreadExecute(&ALAudioIn, true,
                    [this, message = ALWaveErrorMessage(AText, ACode)] { RecorderFailed(message); });
}

void TForm1Player::RecConvertSave() {
  std::error_code ec;
  if (!fs::exists(TempRecordFile(), ec)) {
    RecConvertFailure();
    return;
  }
  if (Progress) return;
  Progress = true;
  SetScreenCursor(crHourGlass);
  WaveInRec.SetFileName(TempRecordFile());
  TAuFileOut* writer = nullptr;
  if (sRExt == ".tta") writer = &TTAOutRec;
  if (sRExt == ".flac") writer = &FLACOutRec;
  if (sRExt == ".ape") writer = &MACOutRec;
  if (sRExt == ".mpc") writer = &MPCOutRec;
  if (sRExt == ".wv") writer = &WVOutRec;
  if (sRExt == ".wma") writer = &WMAOutRec;
  if (!writer) {
    RecConvertFailure();
    return;
  }
  writer->SetInput(&WaveInRec);
  writer->SetFileName(SaveRecDlg.FileName);
  if (!WaveInRec.Valid()) {
    RecConvertFailure();
    return;
  }
  // Written under a temporary name beside the target and moved over it once whole: an
  // earlier file of that name stays whole until then, and a conversion that fails or is
  // killed leaves it as it was. The temporary is noted for the next start, which removes it
  // when a kill left it.
  FRecTarget = FileReplacedBy(SaveRecDlg.FileName);
  std::string temporary;
  const int fd = FRecTarget.empty() ? -1 : CreateTemporaryBeside(FRecTarget, temporary);
  if (fd < 0) {
    FRecFailure = std::strerror(errno);
    if (FRecTarget.empty()) FRecTarget = SaveRecDlg.FileName;
    SaveRecDlg.FileName.clear();
    writer->SetFileName("");
    RecDone();
    return;
  }
  ::close(fd);
  FRecTemporary = temporary;
  WriteTextLines(RecTemporaryNote(), {temporary});
  writer->SetFileName(temporary);
  SaveRecDlg.FileName.clear();
  TickWaitMoreThan(100);
  writer->Run();
}

void TForm1Player::RecConvertFailure() {
  ShowMessage(kUnableToSave);
  ClosingRec = false;
  for (TAuOutput* writer : RecordWriters()) writer->Stop(false);
  WaveInRec.SetFileName("");
  ShowFileNamePanel();
  for (TAuOutput* writer : RecordWriters()) static_cast<TAuFileOut*>(writer)->SetFileName("");
  ProgressBar->setValue(0);
  ResetRecToIdle();
  ALWaveLogger.SetEnabled(false);
  ClearRecGauges();
  Progress = false;
  SetScreenCursor(crDefault);
  std::error_code ec;
  fs::remove(TempRecordFile(), ec);
}

void TForm1Player::RecWriterDone(TAuOutput* AWriter) {
  // A writer whose run failed still ends with its done event; what it left is not the
  // recording, so the captured audio is kept for the user.
  const std::string failure = AWriter->ExceptionMessage();
  auto* writer = static_cast<TAuFileOut*>(AWriter);
  AWriter->Stop(false);
  writer->SetFileName("");
  FRecFailure = failure;
  std::error_code ec;
  if (failure.empty()) {
    fs::rename(FRecTemporary, FRecTarget, ec);
    if (ec) FRecFailure = ec.message();
  }
  EndRecTemporary();
  RecDone();
}

std::string TForm1Player::RecTemporaryNote() const { return (fs::path(sTempDir) / "VelmorM4RecordPart.txt").string(); }

void TForm1Player::EndRecTemporary() {
  std::error_code ec;
  if (!FRecTemporary.empty()) fs::remove(std::exchange(FRecTemporary, std::string()), ec);
  if (!sTempDir.empty()) fs::remove(RecTemporaryNote(), ec);
}

void TForm1Player::ClearKilledRecordingConversion() {
  if (sTempDir.empty()) return;
  // A take killed before it recorded gives the earlier file back.
  EndEarlierAside(RecTemporaryNote());
  std::vector<std::string> lines;
  // Only a temporary of ours, by its name, is removed.
  if (ReadTextLines(RecTemporaryNote(), lines) && lines.size() == 1 &&
      IsTemporaryName(fs::path(lines[0]).filename().string())) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(lines[0], ec))) fs::remove(lines[0], ec);
  }
  std::error_code ec;
  fs::remove(RecTemporaryNote(), ec);
}

void TForm1Player::RecWriterProgress(TAuOutput* AWriter) { ProgressBar->setValue(AWriter->Progress()); }

std::string TForm1Player::KeepFailedRecording(const std::string& ATarget) {
  // Beside the target, under its name as ".wav"; else in the converted-files folder; else
  // under that name in the temporary folder, where the clean-ups do not look; a numbered
  // name where one is taken.
  const fs::path target(ATarget);
  std::vector<fs::path> folders;
  if (!target.parent_path().empty()) folders.push_back(target.parent_path());
  folders.push_back(ShellRippedFolder());
  std::error_code made;
  fs::create_directories(folders.back(), made);
  folders.push_back(fs::path(TempRecordFile()).parent_path());
  const std::string stem = target.stem().empty() ? std::string("VelmorM4Record") : target.stem().string();
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (int n = 1; n <= 100; ++n) {
      const fs::path kept = folder / (n == 1 ? stem + ".wav" : stem + " (" + std::to_string(n) + ").wav");
      if (fs::exists(kept, ec) || ec) continue;
      if (!MoveFile(TempRecordFile(), kept)) break;
      return kept.string();
    }
  }
  return TempRecordFile();
}

void TForm1Player::RecDone() {
  WaveInRec.SetFileName("");
  ProgressBar->setValue(0);
  ClearRecGauges();
  const std::string target = FRecTarget;
  SaveRecDlg.FileName.clear();
  sRExt = ".wav";
  ShowFileNamePanel();
  ALWaveLogger.SetFileName("");
  ALWaveLogger.SetEnabled(false);
  SpBtnRec->SetDown(false);
  MenuCloseRec->setEnabled(false);
  TickWaitMoreThan(50);
  CBoxSRateChange();
  TickWaitMoreThan(50);
  CBoxBitsChange();
  Progress = false;
  SetScreenCursor(crDefault);
  ClosingRec = false;
  TickWaitMoreThan(100);
  const std::string failure = std::exchange(FRecFailure, std::string());
  std::error_code ec;
  if (failure.empty()) {
    fs::remove(TempRecordFile(), ec);
  } else {
    const std::string kept = KeepFailedRecording(target);
    ShowMessage(std::string(kUnableToSave) + "\n" + failure + "\nThe recording is kept in " + kept + ".");
  }
  RecEndStep();
  if (WillCloseApp) {
    TickWaitMoreThan(100);
    SpBtnStop->Click();
  }
}

void TForm1Player::RecEndStep() {
  if (!APlay && !MPlayCreated && !WillCloseApp && !SpBtnStop->GetDown()) SpBtnStop->Click();
  if (DblClickPlay) {
    DblClickPlay = false;
    LBoxFilesDblClick();
  }
}

void TForm1Player::TTAOutRecDone(TAuOutput* Sender) { RecWriterDone(Sender); }

void TForm1Player::FLACOutRecDone(TAuOutput* Sender) { RecWriterDone(Sender); }

void TForm1Player::MACOutRecDone(TAuOutput* Sender) { RecWriterDone(Sender); }

void TForm1Player::MPCOutRecDone(TAuOutput* Sender) { RecWriterDone(Sender); }

void TForm1Player::WVOutRecDone(TAuOutput* Sender) { RecWriterDone(Sender); }

void TForm1Player::WMAOutRecDone(TAuOutput* Sender) { RecWriterDone(Sender); }

void TForm1Player::TTAOutRecProgress(TAuOutput* Sender) { RecWriterProgress(Sender); }

void TForm1Player::FLACOutRecProgress(TAuOutput* Sender) { RecWriterProgress(Sender); }

void TForm1Player::MACOutRecProgress(TAuOutput* Sender) { RecWriterProgress(Sender); }

void TForm1Player::MPCOutRecProgress(TAuOutput* Sender) { RecWriterProgress(Sender); }

void TForm1Player::WVOutRecProgress(TAuOutput* Sender) { RecWriterProgress(Sender); }

void TForm1Player::WMAOutRecProgress(TAuOutput* Sender) { RecWriterProgress(Sender); }
