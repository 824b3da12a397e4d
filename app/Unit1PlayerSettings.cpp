// The settings file: 34 lines, read once at start-up, written on a confirmed properties
// dialog and at close.
#include <QComboBox>
#include <QFrame>
#include <QVariant>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppSettingsFile.h"
#include "app/AppTextFile.h"
#include "app/Unit1Player.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/FormsTicks.h"
#include "platform/shell/ShellFolders.h"

namespace fs = std::filesystem;

namespace {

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
  // A link whose file is not made yet is no file, and stays for the file to be written to.
  const bool exists = fs::exists(path, ec) || ec;
  std::optional<TSettingsFile> settings;
  if (exists && ReadTextLines(path, LBoxProp.Items)) settings = ParseSettingsLines(LBoxProp.Items);
  if (settings) {
    LBoxProp.Clear();
    ApplyProps(*settings);
    return;
  }
  LBoxProp.Clear();
  if (exists) {
    const std::string file = FileReplacedBy(path);
    fs::remove(file.empty() ? path : file, ec);
  }
  ApplyDefaultProps(!exists);
  ChooseProp = true;
}

void TForm1Player::ApplyProps(const TSettingsFile& ASettings) {
  ChooseProp = false;
  SelectDevice(CBoxPlay, ASettings.PlayDevice);
  CBoxPlayChange();
  SelectDevice(CBoxRec, ASettings.RecDevice);
  CBoxRecChange();
  TickWaitMoreThan(50);
  SelectIndex(CBoxSRate, ASettings.SampleRate);
  CBoxSRateChange();
  TickWaitMoreThan(50);
  SelectIndex(CBoxBits, ASettings.Bits);
  CBoxBitsChange();
  TickWaitMoreThan(50);
  SelectIndex(CBoxBuffer, ASettings.Buffer);
  CBoxBufferChange();
  TrackBarVol->SetPositionQuietly(ASettings.Volume);
  TrackBarVolChange();
  RepeatPlay = ASettings.Repeat;
  MenuRepeatPlay->setChecked(RepeatPlay);
  SpBtnRandom->SetDown(ASettings.Random);
  TrackBarRecVol->SetPositionQuietly(ASettings.RecVolume);
  TrackBarRecVolChange();
  SelectIndex(CBoxFormat, ASettings.Format);
  CBoxFormatChange();
  OpenDlg.FilterIndex = ASettings.FilterIndex;
  PanelSync->show();
  PanelEQ->show();
  PanelKar->hide();
  // Each slider's own change handler follows a change of its value.
  for (std::size_t i = 0; i < TrackBars.size(); ++i) TrackBars[i]->SetPosition(ASettings.Equalizer[i]);
  SelectDevice(CBoxMPlayDev, ASettings.MidiDevice);
  CBoxMPlayDevChange();
  TrackBarASync->SetPosition(ASettings.Sync);
  // A colour the box does not list leaves its choice as it was.
  const int colour = ColorBoxATxt->findData(QVariant::fromValue<TColor>(ASettings.Colour));
  if (colour >= 0) ColorBoxATxt->setCurrentIndex(colour);
  ColorBoxATxtChange();
  SelectIndex(ComboBoxATxt, ASettings.FontSize);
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
  TSettingsFile settings;
  settings.PlayDevice = CBoxPlay.ItemIndex;
  settings.RecDevice = CBoxRec.ItemIndex;
  settings.Volume = TrackBarVol->GetPosition();
  settings.Repeat = RepeatPlay;
  settings.Random = SpBtnRandom->GetDown();
  settings.RecVolume = TrackBarRecVol->GetPosition();
  settings.Format = CBoxFormat->currentIndex();
  settings.FilterIndex = OpenDlg.FilterIndex;
  for (std::size_t i = 0; i < TrackBars.size(); ++i) settings.Equalizer[i] = TrackBars[i]->GetPosition();
  settings.MidiDevice = CBoxMPlayDev.ItemIndex;
  settings.Sync = TrackBarASync->GetPosition();
  settings.Colour = colour.isValid() ? colour.value<TColor>() : clBlack;
  settings.FontSize = ComboBoxATxt->currentIndex();
  settings.SampleRate = CBoxSRate.ItemIndex;
  settings.Bits = CBoxBits.ItemIndex;
  settings.Buffer = CBoxBuffer.ItemIndex;
  LBoxProp.Items = SettingsFileLines(settings);
  std::error_code ec;
  const std::string path = ShellSettingsFile();
  const bool failed = fs::is_directory(ShellRegistrationFolder(), ec) && !WriteTextLines(path, LBoxProp.Items);
  const int why = errno;
  LBoxProp.Clear();
  // The settings in use stay as they are; only keeping them for the next start failed.
  if (failed) ShowMessage(WithReason("Cannot create file \"" + path + "\".", why));
  if (PropOKStop) {
    PropOKStop = false;
    // Playback stopped for new properties comes back, unless the program is closing.
    if (!WillCloseApp) SpBtnPlay->Click();
  }
}
