// Start-up, shutdown, help and about box.
#include "app/Unit1Player.h"

#include <QCoreApplication>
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

std::string TForm1Player::GetTempDirectory() { return ShellTempFolder(); }

void TForm1Player::GetDirectXVersion() {}

std::string TForm1Player::ExtractLongPathName(const std::string& AShortPathName) {
  sStrtFileName = Shell().LongPathName(AShortPathName);
  return sStrtFileName;
}

void TForm1Player::FormCreate() {
  sAppDir = ShellProgramFolder();
  sTempDir = GetTempDirectory();
  std::error_code ec;
  if (!fs::is_directory(sAppDir, ec) || sTempDir.empty() || !fs::is_directory(sTempDir, ec))
    ShowMessage("Error loading program file!");
  ShellCreateFolders();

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

  ParamStr.clear();
  for (const QString& arg : QCoreApplication::arguments()) ParamStr.push_back(arg.toStdString());
  for (const std::string& param : ParamStr) {
    std::string ext = fs::path(param).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".slist" || ext == ".sli") {
      ExtractLongPathName(param);
      LoadStartFile = true;
    }
  }
}

void TForm1Player::FormShow() {
  if (CBoxPlay.ItemIndex < 0) {
    std::error_code ec;
    fs::remove(ShellSettingsFile(), ec);
    TimerMess->SetEnabled(true);
    return;
  }
  // Until the settings file is read, the controls' stored positions apply.
  TrackBarVolChange();
  TrackBarRecVolChange();
  TrackBar1Change();
  SetKeyPreview(true);
  Form1Ready = true;
  TimerMess->SetEnabled(true);
  LBoxFiles->setFocus();
}

void TForm1Player::TimerMessTimer() { TimerMess->SetEnabled(false); }

void TForm1Player::DirectXWarning() {}

void TForm1Player::SpBtnCloseClick() { BeforeClose(); }

void TForm1Player::BeforeClose() {
  if (!ReadyClose) {
    if (NextOrPrev) return;
    WillCloseApp = true;
    SpBtnStop->Click();
    return;
  }
  MidiLibrary().DestroyForm();
  WritePropFile();
  TickWaitMoreThan(100);
  StopComponents();
  TickWaitAtLeast(50);
  std::error_code ec;
  fs::remove(sTempDir + "/VelmorM4TempList.slist", ec);
  fs::remove(sTempDir + "VelmorM4Record.wav", ec);
  for (int i = 0; i <= 999; ++i) fs::remove(sTempDir + "/VelmorM4Play" + std::to_string(i) + ".wav", ec);
  TickWaitAtLeast(50);
  close();
}

void TForm1Player::MenuOpenHelpClick() {
  sHelpDir = sAppDir + "/VelmorMiniQuickStart.pdf";
  Shell().OpenDocument(sHelpDir);
}

void TForm1Player::MenuSupportClick() {}

void TForm1Player::MenuAboutClick() {}
