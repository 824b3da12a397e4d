// The settings file: 34 lines, read once at start-up, written on a confirmed properties
// dialog and at close.
#include <QComboBox>
#include <QFrame>
#include <QVariant>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppTextFile.h"
#include "app/Unit1Player.h"
#include "platform/forms/FormsTicks.h"
#include "platform/shell/ShellFolders.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPropFileMark = "VelmorM4PropFile";
constexpr std::size_t kPropFileLines = 34;
// The lines (1-based) that are read back as numbers.
constexpr int kNumberLines[] = {2, 4, 5, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::optional<int> ParseInt(const std::string& AText) {
  int value = 0;
  const char* first = AText.data();
  const char* last = first + AText.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || AText.empty()) return std::nullopt;
  return value;
}

// A file is valid only whole: the mark, the count and a number on every line read as one.
// One with anything else is never half applied.
bool PropLinesValid(const std::vector<std::string>& ALines) {
  if (ALines.size() != kPropFileLines || ALines[0] != kPropFileMark) return false;
  for (int line : kNumberLines)
    if (!ParseInt(ALines[static_cast<std::size_t>(line - 1)])) return false;
  return true;
}

// A device index: one past the list is ignored (the list keeps its selection), one the list
// does not take leaves it without, and then the first device is used where there is one.
void SelectDevice(TFDataList& AList, int AIndex) {
  if (AIndex >= AList.Count()) return;
  AList.ItemIndex = AIndex >= 0 ? AIndex : -1;
  if (AList.ItemIndex < 0 && AList.Count() > 0) AList.ItemIndex = 0;
}

void SelectIndex(TFDataList& AList, int AIndex) {
  AList.ItemIndex = AIndex >= 0 && AIndex < AList.Count() ? AIndex : -1;
}

void SelectIndex(QComboBox* ABox, int AIndex) {
  ABox->setCurrentIndex(AIndex >= 0 && AIndex < ABox->count() ? AIndex : -1);
}

}  // namespace

void TForm1Player::ReadPropFile() {
  const std::string path = ShellSettingsFile();
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(path, ec));
  if (exists && ReadTextLines(path, LBoxProp.Items) && PropLinesValid(LBoxProp.Items)) {
    const std::vector<std::string> lines = LBoxProp.Items;
    LBoxProp.Clear();
    ApplyPropLines(lines);
    return;
  }
  LBoxProp.Clear();
  if (exists) fs::remove(path, ec);
  ApplyDefaultProps(!exists);
  ChooseProp = true;
}

void TForm1Player::ApplyPropLines(const std::vector<std::string>& ALines) {
  const auto number = [&ALines](int ALine) { return *ParseInt(ALines[static_cast<std::size_t>(ALine - 1)]); };
  const auto text = [&ALines](int ALine) -> const std::string& { return ALines[static_cast<std::size_t>(ALine - 1)]; };
  ChooseProp = false;
  SelectDevice(CBoxPlay, number(2));
  CBoxPlayChange();
  SelectDevice(CBoxRec, number(4));
  CBoxRecChange();
  TickWaitMoreThan(50);
  SelectIndex(CBoxSRate, number(30));
  CBoxSRateChange();
  TickWaitMoreThan(50);
  SelectIndex(CBoxBits, number(31));
  CBoxBitsChange();
  TickWaitMoreThan(50);
  SelectIndex(CBoxBuffer, number(32));
  CBoxBufferChange();
  TrackBarVol->SetPositionQuietly(number(5));
  TrackBarVolChange();
  RepeatPlay = text(6) == "Repeat";
  MenuRepeatPlay->setChecked(RepeatPlay);
  SpBtnRandom->SetDown(text(7) == "Random");
  TrackBarRecVol->SetPositionQuietly(number(8));
  TrackBarRecVolChange();
  SelectIndex(CBoxFormat, number(9));
  CBoxFormatChange();
  OpenDlg.FilterIndex = number(10);
  PanelSync->show();
  PanelEQ->show();
  PanelKar->hide();
  // Each slider's own change handler follows a change of its value.
  for (std::size_t i = 0; i < TrackBars.size(); ++i) TrackBars[i]->SetPosition(number(16 + static_cast<int>(i)));
  SelectDevice(CBoxMPlayDev, number(26));
  CBoxMPlayDevChange();
  TrackBarASync->SetPosition(number(27));
  // A colour the box does not list leaves its choice as it was.
  const int colour = ColorBoxATxt->findData(QVariant::fromValue<TColor>(number(28)));
  if (colour >= 0) ColorBoxATxt->setCurrentIndex(colour);
  ColorBoxATxtChange();
  SelectIndex(ComboBoxATxt, number(29));
  ComboBoxATxtChange();
}

void TForm1Player::ApplyDefaultProps(bool AFirstStart) {
  CBoxPlayChange();
  CBoxRecChange();
  TickWaitMoreThan(50);
  CBoxSRateChange();
  TickWaitMoreThan(50);
  CBoxBitsChange();
  TickWaitMoreThan(50);
  if (AFirstStart) CBoxFormat->setCurrentIndex(0);
  CBoxBufferChange();
  TrackBarVolChange();
  TrackBarRecVolChange();
  CBoxFormatChange();
  CBoxMPlayDevChange();
  ColorBoxATxtChange();
  ComboBoxATxtChange();
}

void TForm1Player::WritePropFile() {
  const QVariant colour = ColorBoxATxt->currentData();
  std::vector<std::string>& lines = LBoxProp.Items;
  lines = {kPropFileMark,
           std::to_string(CBoxPlay.ItemIndex),
           "-1",
           std::to_string(CBoxRec.ItemIndex),
           std::to_string(TrackBarVol->GetPosition()),
           RepeatPlay ? "Repeat" : "0",
           SpBtnRandom->GetDown() ? "Random" : "0",
           std::to_string(TrackBarRecVol->GetPosition()),
           std::to_string(CBoxFormat->currentIndex()),
           std::to_string(OpenDlg.FilterIndex),
           "0",
           "0",
           "0",
           "EQ",
           "0"};
  for (const TFTrackBar* bar : TrackBars) lines.push_back(std::to_string(bar->GetPosition()));
  lines.push_back(std::to_string(CBoxMPlayDev.ItemIndex));
  lines.push_back(std::to_string(TrackBarASync->GetPosition()));
  lines.push_back(std::to_string(colour.isValid() ? colour.value<TColor>() : clBlack));
  lines.push_back(std::to_string(ComboBoxATxt->currentIndex()));
  lines.push_back(std::to_string(CBoxSRate.ItemIndex));
  lines.push_back(std::to_string(CBoxBits.ItemIndex));
  lines.push_back(std::to_string(CBoxBuffer.ItemIndex));
  lines.push_back("0");
  lines.push_back("0");
  std::error_code ec;
  if (fs::is_directory(ShellRegistrationFolder(), ec)) WriteTextLines(ShellSettingsFile(), lines);
  LBoxProp.Clear();
  if (PropOKStop) {
    PropOKStop = false;
    // Playback stopped for new properties comes back, unless the program is closing.
    if (!WillCloseApp) SpBtnPlay->Click();
  }
}
