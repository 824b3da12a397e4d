// The settings file: written from the controls, read back into a new window with each
// handler in its order, and what the reader does with files it cannot trust.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QListWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "StartupFixtures.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "tests/support/qt_test_application.h"

namespace {

namespace fs = std::filesystem;

// Adds a second output and a second input to the virtual devices, so index 1 exists in both device
// lists, and installs a MIDI library; Env is declared first, so it is built before the devices and
// the library.
class Settings : public ::testing::Test {
 protected:
  Settings() {
    Devices.Backend->AddDevice(winmm::WaveDirection::Output, "Second Output");
    Devices.Backend->AddDevice(winmm::WaveDirection::Input, "Second Input");
    SetMidiLibrary(Midi);
  }
  // A window made and shown as the program does, after the settings file was prepared.
  std::unique_ptr<TStartupForm> Start() {
    auto form = std::make_unique<TStartupForm>();
    form->show();
    return form;
  }

  TAppEnvironment Env;
  TScopedVirtualDevices Devices;
  std::shared_ptr<TDevicesMidi> Midi = std::make_shared<TDevicesMidi>();
};

TEST_F(Settings, EveryValueGoesRoundTheFileIntoANewWindowWithItsHandlersInOrder) {
  std::vector<std::string> written;
  {
    auto form = Start();
    // Two outputs and three MIDI entries must be listed, or the indexes chosen below would fall
    // outside their lists.
    ASSERT_EQ(form->CBoxPlay.Count(), 2);
    ASSERT_EQ(form->CBoxMPlayDev.Count(), 3);
    form->CBoxPlay.ItemIndex = 1;
    form->CBoxRec.ItemIndex = 1;
    form->TrackBarVol->SetPosition(3500);
    form->RepeatPlay = true;
    form->SpBtnRandom->SetDown(true);
    form->TrackBarRecVol->SetPosition(4200);
    form->CBoxFormat->setCurrentIndex(3);
    form->OpenDlg.FilterIndex = 2;
    // Slider i goes to i * 4, giving positions 0, 4, ..., 36.
    for (int i = 0; i < 10; ++i) form->TrackBars[static_cast<std::size_t>(i)]->SetPosition(i * 4);
    form->CBoxMPlayDev.ItemIndex = 2;
    form->TrackBarASync->SetPosition(-1234);
    // The colour is chosen by its data rather than its row; the file then holds it as 255.
    form->ColorBoxATxt->setCurrentIndex(form->ColorBoxATxt->findData(clRed));
    form->ComboBoxATxt->setCurrentIndex(2);
    form->CBoxSRate.ItemIndex = 3;
    form->CBoxBits.ItemIndex = 2;
    form->CBoxBuffer.ItemIndex = 0;
    form->WritePropFile();
    // The lines are read while this window still exists; the block then destroys it before the
    // second start.
    written = SettingsLines();
  }
  // The third line is "-1" even though the record device chose 1: the record index is on the
  // fourth line.
  const std::vector<std::string> expected = {"VelmorM4PropFile",
                                             "1",
                                             "-1",
                                             "1",
                                             "3500",
                                             "Repeat",
                                             "Random",
                                             "4200",
                                             "3",
                                             "2",
                                             "0",
                                             "0",
                                             "0",
                                             "EQ",
                                             "0",
                                             "0",
                                             "4",
                                             "8",
                                             "12",
                                             "16",
                                             "20",
                                             "24",
                                             "28",
                                             "32",
                                             "36",
                                             "2",
                                             "-1234",
                                             "255",
                                             "2",
                                             "3",
                                             "2",
                                             "0",
                                             "0",
                                             "0"};
  EXPECT_EQ(written, expected);
  // Plain lines, each ended by CR LF, no byte-order mark.
  std::ifstream raw(ShellSettingsFile(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // The first 18 bytes are the 16-character mark plus CR LF, and the last 6 are the two closing
  // "0" lines with their CR LF.
  EXPECT_EQ(bytes.substr(0, 18), "VelmorM4PropFile\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "0\r\n0\r\n");

  // Clears the first window's waits so the count below covers only this start.
  Env.Ticks->ClearWaits();
  auto form = Start();
  EXPECT_FALSE(form->ChooseProp);
  EXPECT_EQ(form->CBoxPlay.ItemIndex, 1);
  EXPECT_EQ(form->CBoxRec.ItemIndex, 1);
  EXPECT_EQ(form->TrackBarVol->GetPosition(), 3500);
  // The coefficient falls as the slider rises: (10000 - 3500) / 10000 = 0.65, and for recording
  // (10000 - 4200) / 10000 = 0.58.
  EXPECT_NEAR(form->ALAudioMixer.GetChannels()[0].GetCoefficient(), 0.65, 1e-12);
  EXPECT_TRUE(form->RepeatPlay);
  EXPECT_TRUE(form->MenuRepeatPlay->isChecked());
  EXPECT_TRUE(form->SpBtnRandom->GetDown());
  EXPECT_EQ(form->TrackBarRecVol->GetPosition(), 4200);
  EXPECT_NEAR(form->ALAudioRecMixer.GetChannels()[0].GetCoefficient(), 0.58, 1e-12);
  EXPECT_EQ(form->CBoxFormat->currentIndex(), 3);
  EXPECT_EQ(form->OpenDlg.FilterIndex, 2);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(form->TrackBars[static_cast<std::size_t>(i)]->GetPosition(), i * 4) << i;
    // A band's coefficient is (40 - position) * 0.1: position 0 gives 4.0 and position 36 gives
    // 0.4.
    EXPECT_NEAR(form->ALGraphicEQ.GetChannels()[static_cast<std::size_t>(i)].GetCoefficient(), (40 - i * 4) * 0.1,
                1e-12);
  }
  EXPECT_EQ(form->CBoxMPlayDev.ItemIndex, 2);
  EXPECT_EQ(form->TrackBarASync->GetPosition(), -1234);
  EXPECT_EQ(form->ColorBoxATxt->currentData().toInt(), clRed);
  EXPECT_EQ(form->ComboBoxATxt->currentIndex(), 2);
  EXPECT_EQ(form->CBoxSRate.ItemIndex, 3);
  EXPECT_EQ(form->CBoxBits.ItemIndex, 2);
  EXPECT_EQ(form->CBoxBuffer.ItemIndex, 0);
  EXPECT_TRUE(form->PanelEQ->isVisible());
  // The sync panel counts as shown inside the karaoke panel, while the karaoke panel itself stays
  // hidden.
  EXPECT_TRUE(form->PanelSync->isVisibleTo(form->PanelKar));
  EXPECT_FALSE(form->PanelKar->isVisible());
  // The equalizer's stored positions first, then the reader's handlers in their order; each
  // equalizer slider that moved ran its own.
  std::vector<std::string> order = {"TrackBar1Change",   "CBoxPlayChange",       "CBoxRecChange",
                                    "CBoxSRateChange",   "CBoxBitsChange",       "CBoxBufferChange",
                                    "TrackBarVolChange", "TrackBarRecVolChange", "CBoxFormatChange"};
  // A slider whose file value equals its stored position of 30 runs no handler; no i * 4 equals
  // 30, so all ten run.
  for (int i = 0; i < 10; ++i)
    if (i * 4 != 30) order.push_back("TrackBar1Change");
  for (const char* name : {"CBoxMPlayDevChange", "TrackBarASyncChange", "ColorBoxATxtChange", "ComboBoxATxtChange"})
    order.push_back(name);
  // WritePropFile and TimerMessTimer are in the filter but not in the expected order, so start-up
  // must call neither.
  std::vector<std::string> names = order;
  names.push_back("WritePropFile");
  names.push_back("TimerMessTimer");
  EXPECT_EQ(form->CallsOf(names), order);
  // Between the devices and the capture format, and between its three lists: more than 50 ms.
  const auto waits = Env.Ticks->Waits();
  // At least three: one between the devices and the capture format, and two between its three
  // lists.
  EXPECT_GE(std::count_if(waits.begin(), waits.end(), [](const auto& w) { return w.Ms == 50 && !w.AtLeast; }), 3);
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

// Every write of the bands spins for more than 10 ms per band: start-up writes them once,
// after the file, however many sliders the file moves.
TEST_F(Settings, StartUpWritesTheEqualizerBandsOnceWhateverTheFileMoves) {
  // Each case starts from the default lines, so a band the case leaves alone holds 30.
  const struct {
    const char* Case;
    int Moved;  // sliders the file moves off their stored position
    bool Valid;
  } cases[] = {{"all ten moved", 10, true}, {"one moved", 1, true}, {"none moved", 0, true}, {"no valid file", 0, false}};
  for (const auto& c : cases) {
    std::vector<std::string> lines = DefaultSettingsLines();
    // Indexes 15 to 24 are the ten bands; band i gets i * 4, which never equals 30, so each band
    // written here moves.
    for (int i = 0; i < c.Moved; ++i) lines[static_cast<std::size_t>(15 + i)] = std::to_string(i * 4);
    // A 33-line file is refused, so the window keeps its own defaults.
    if (!c.Valid) lines.pop_back();
    WriteSettings(lines);
    Env.Ticks->ClearWaits();
    auto form = Start();
    const auto waits = Env.Ticks->Waits();
    // Exactly ten 10-ms spins, one per band, in every case including the refused file: the bands
    // are written once.
    EXPECT_EQ(std::count_if(waits.begin(), waits.end(), [](const auto& w) { return w.Ms == 10 && !w.AtLeast; }), 10)
        << c.Case;
    for (int i = 0; i < 10; ++i) {
      const int position = i < c.Moved ? i * 4 : 30;
      EXPECT_EQ(form->TrackBars[static_cast<std::size_t>(i)]->GetPosition(), position) << c.Case << " " << i;
      EXPECT_NEAR(form->ALGraphicEQ.GetChannels()[static_cast<std::size_t>(i)].GetCoefficient(), (40 - position) * 0.1,
                  1e-12)
          << c.Case << " " << i;
      // The hint rounds the coefficient and turns it into decibels: position 30 gives 1.0, so (1 -
      // 1) * 6 = "0 dB"; position 0 gives 4.0, so 18 dB; position 36 gives 0.4, which rounds to 0,
      // so -6 dB.
      EXPECT_EQ(form->TrackBars[static_cast<std::size_t>(i)]->GetHint(),
                std::to_string((static_cast<int>(std::lround((40 - position) * 0.1)) - 1) * 6) + " dB")
          << c.Case << " " << i;
    }
    // The window goes before the next case writes its file, and the message log is emptied so the
    // cases do not see each other's messages.
    form.reset();
    Env.Dialogs->Clear();
  }
}

TEST_F(Settings, AFileThatIsNotWholeIsDeletedAndNothingOfItIsApplied) {
  const struct {
    const char* Case;
    std::function<void(std::vector<std::string>&)> Spoil;
  } cases[] = {
      {"33 lines", [](auto& l) { l.pop_back(); }},
      {"35 lines", [](auto& l) { l.push_back("0"); }},
      {"another first line", [](auto& l) { l[0] = "VelmorM3PropFile"; }},
      {"an empty file", [](auto& l) { l.clear(); }},
      {"a word for a slider", [](auto& l) { l[19] = "thirty"; }},
      {"a number and more", [](auto& l) { l[24] = "12a"; }},
      {"an empty number line", [](auto& l) { l[30] = ""; }},
      {"a number past 32 bits", [](auto& l) { l[26] = "99999999999"; }},
      {"a colour by name", [](auto& l) { l[27] = "clRed"; }},
      {"a space before a number", [](auto& l) { l[31] = " 1"; }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = DefaultSettingsLines();
    lines[4] = "100";  // the volume comes before the spoilt lines
    // Volume 100 and Repeat on would both show if any line before the fault were applied.
    lines[5] = "Repeat";
    c.Spoil(lines);
    WriteSettings(lines);
    Env.Dialogs->Clear();
    auto form = Start();
    EXPECT_TRUE(form->ChooseProp) << c.Case;
    // A refused file is deleted, so the next start sees no file at all.
    EXPECT_FALSE(fs::exists(ShellSettingsFile())) << c.Case;
    // 2000 is the window's own volume position, and its coefficient is (10000 - 2000) / 10000 =
    // 0.8.
    EXPECT_EQ(form->TrackBarVol->GetPosition(), 2000) << c.Case;
    EXPECT_DOUBLE_EQ(form->ALAudioMixer.GetChannels()[0].GetCoefficient(), 0.8) << c.Case;
    EXPECT_FALSE(form->RepeatPlay) << c.Case;
    // The defaults' handlers, in their order, on the window's own values.
    EXPECT_EQ(form->CallsOf({"CBoxPlayChange", "CBoxRecChange", "CBoxSRateChange", "CBoxBitsChange", "CBoxBufferChange",
                             "TrackBarVolChange", "TrackBarRecVolChange", "CBoxFormatChange", "CBoxMPlayDevChange",
                             "ColorBoxATxtChange", "ComboBoxATxtChange", "TrackBar1Change"}),
              (std::vector<std::string>{"TrackBar1Change", "CBoxPlayChange", "CBoxRecChange", "CBoxSRateChange",
                                        "CBoxBitsChange", "CBoxBufferChange", "TrackBarVolChange",
                                        "TrackBarRecVolChange", "CBoxFormatChange", "CBoxMPlayDevChange",
                                        "ColorBoxATxtChange", "ComboBoxATxtChange"}))
        << c.Case;
    // The first tick asks for the properties.
    form->TimerMessTimer();
    ASSERT_FALSE(Env.Dialogs->Messages().empty()) << c.Case;
    // The prompt must be the first message, whatever follows it.
    EXPECT_EQ(Env.Dialogs->Messages().front(), "Please select audio properties for the program.") << c.Case;
  }
}

TEST_F(Settings, AFileReadWithEitherLineEndOrAByteOrderMark) {
  const std::vector<std::string> lines = [] {
    auto l = DefaultSettingsLines();
    l[4] = "700";
    return l;
  }();
  std::string lf, utf8, utf16;
  // The same lines, each ended by LF alone.
  for (const auto& l : lines) lf += l + "\n";
  // The LF text preceded by the three-byte UTF-8 mark.
  utf8 = "\xEF\xBB\xBF" + lf;
  // A two-byte mark, then every character, CR LF included, followed by a zero byte: little-endian
  // UTF-16 for these ASCII lines.
  utf16 = "\xFF\xFE";
  for (const auto& l : lines)
    for (char ch : l + "\r\n") utf16 += std::string{ch, '\0'};
  for (const std::string& bytes : {lf, utf8, utf16}) {
    // The registration folder is made each time because the stream does not create folders.
    fs::create_directories(ShellRegistrationFolder());
    std::ofstream(ShellSettingsFile(), std::ios::binary) << bytes;
    auto form = Start();
    EXPECT_FALSE(form->ChooseProp);
    EXPECT_EQ(form->TrackBarVol->GetPosition(), 700);
  }
}

TEST_F(Settings, OnlyTheExactWordsTurnRepeatAndRandomOn) {
  const struct {
    const char* Word;
    bool Repeat, Random;
  } cases[] = {
      {"Repeat", true, false}, {"repeat", false, false}, {"REPEAT", false, false}, {"Repeat ", false, false},
      {"Random", false, true}, {"random", false, false}, {"0", false, false},      {"1", false, false},
  };
  for (const auto& c : cases) {
    auto lines = DefaultSettingsLines();
    // The same word goes in both flag lines: "Repeat" turns on only Repeat and "Random" only
    // Random, so each line matches only its own word.
    lines[5] = c.Word;
    lines[6] = c.Word;
    WriteSettings(lines);
    auto form = Start();
    EXPECT_FALSE(form->ChooseProp) << c.Word;
    EXPECT_EQ(form->RepeatPlay, c.Repeat) << c.Word;
    EXPECT_EQ(form->MenuRepeatPlay->isChecked(), c.Repeat) << c.Word;
    EXPECT_EQ(form->SpBtnRandom->GetDown(), c.Random) << c.Word;
  }
}

TEST_F(Settings, DeviceAndListIndexesOutsideTheirLists) {
  const struct {
    int Line;
    const char* Value;
    TFDataList TForm1Player::*List;
    int Index;
  } cases[] = {
      {2, "1", &TForm1Player::CBoxPlay, 1},        // two outputs
      {2, "2", &TForm1Player::CBoxPlay, 0},        // beyond the list: the first stays chosen
      {2, "17", &TForm1Player::CBoxPlay, 0},       //
      {2, "-3", &TForm1Player::CBoxPlay, 0},       // none taken: the first device
      {4, "5", &TForm1Player::CBoxRec, 0},         //
      {26, "3", &TForm1Player::CBoxMPlayDev, 0},   // three MIDI devices
      {26, "-1", &TForm1Player::CBoxMPlayDev, 0},  //
      {30, "7", &TForm1Player::CBoxSRate, 1},      // not in its list: the handler keeps the value
      {31, "-1", &TForm1Player::CBoxBits, 1},      // and selects it
      {32, "2", &TForm1Player::CBoxBuffer, 2},     //
  };
  for (const auto& c : cases) {
    auto lines = DefaultSettingsLines();
    // Line is 1-based, counted the same way as the file's lines.
    lines[static_cast<std::size_t>(c.Line - 1)] = c.Value;
    WriteSettings(lines);
    auto form = Start();
    const std::string what = "line " + std::to_string(c.Line) + " = " + c.Value;
    EXPECT_FALSE(form->ChooseProp) << what;
    // The member pointer picks which list this case checks.
    EXPECT_EQ(((*form).*(c.List)).ItemIndex, c.Index) << what;
  }
  // Sliders clamp what is past their ends.
  auto lines = DefaultSettingsLines();
  // Volume 20000, first band -5 and sync 90000 stop at 10000, 0 and 50000.
  lines[4] = "20000";
  lines[15] = "-5";
  lines[26] = "90000";
  WriteSettings(lines);
  auto form = Start();
  EXPECT_EQ(form->TrackBarVol->GetPosition(), 10000);
  EXPECT_EQ(form->TrackBars[0]->GetPosition(), 0);
  EXPECT_EQ(form->TrackBarASync->GetPosition(), 50000);
}

TEST_F(Settings, AColourTheBoxDoesNotListKeepsTheChosenOne) {
  auto lines = DefaultSettingsLines();
  // 12345 is in no row of the colour box; the box keeps clNavy, yet its handler still runs once.
  lines[27] = "12345";
  WriteSettings(lines);
  auto form = Start();
  EXPECT_FALSE(form->ChooseProp);
  EXPECT_EQ(form->ColorBoxATxt->currentData().toInt(), clNavy);
  EXPECT_EQ(form->CallsOf({"ColorBoxATxtChange"}).size(), 1u);
}

TEST_F(Settings, WithoutItsFolderNothingIsWrittenAndNothingSaid) {
  auto form = Start();
  // The folder is removed after start-up, so the write has nowhere to go.
  fs::remove_all(ShellRegistrationFolder());
  form->WritePropFile();
  EXPECT_FALSE(fs::exists(ShellSettingsFile()));
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

TEST_F(Settings, AConfirmedDialogThatStoppedPlaybackStartsItAgainOnce) {
  auto form = Start();
  form->PropOKStop = true;
  // Clears the start-up calls so the count covers only the writes below.
  form->Calls.clear();
  form->WritePropFile();
  EXPECT_FALSE(form->PropOKStop);
  EXPECT_EQ(form->CallsOf({"SpBtnPlayClick"}).size(), 1u);
  // The first write cleared PropOKStop, so this one restarts nothing, and the file is still
  // written whole.
  form->WritePropFile();
  EXPECT_EQ(form->CallsOf({"SpBtnPlayClick"}).size(), 1u);
  EXPECT_EQ(SettingsLines().size(), 34u);
}

TEST_F(Settings, QuitSoonAfterAConfirmedDialogDuringPlaybackDoesNotPlayAgain) {
  auto form = Start();
  // OK in the properties dialog while playing: playback stopped, the choice being applied.
  form->SpBtnPlay->SetDown(true);
  TForm1Player::TPropChoice choice = form->PropChoice();
  choice.Format = 2;
  form->StartPropApplication(choice);
  ASSERT_TRUE(form->PropOKStop);
  ASSERT_TRUE(form->TimerProp->GetEnabled());
  // Two timer ticks carry the application of the choice forward before the Quit.
  form->TimerPropTimer();
  form->TimerPropTimer();
  form->Calls.clear();
  form->SpBtnClose->Click();
  // The program is ended once, with 0, and SpBtnPlayClick never runs, so the stopped playback is
  // not restarted on the way out.
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
  EXPECT_TRUE(form->CallsOf({"SpBtnPlayClick"}).empty());
  EXPECT_FALSE(form->TimerProp->GetEnabled());
  EXPECT_FALSE(form->PropOKStop);
  EXPECT_FALSE(form->Progress);
  // What was confirmed is applied and written.
  EXPECT_EQ(form->CBoxFormat->currentIndex(), 2);
  const auto lines = SettingsLines();
  ASSERT_EQ(lines.size(), 34u);
  // The ninth line holds the format chosen in the dialog.
  EXPECT_EQ(lines[8], "2");
}

}  // namespace
