// Start-up and shutdown: the first start's prompts, the installation checks, the command-line
// playlist, the close sequence and what it leaves behind, Esc, one program at a time, the
// help menu and the about box.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "StartupFixtures.h"
#include "app/AppKaraokeFile.h"
#include "app/AppPlaylistFile.h"
#include "app/AppLinks.h"
#include "app/Unit2Prop.h"
#include "app/Unit3About.h"
#include "platform/avifile/AVIFile.h"
#include "platform/forms/FormsModal.h"
#include "platform/dynlib/DynLib.h"
#include "platform/pack/SLClock.h"
#include "platform/pack/SLMainThread.h"
#include "platform/shell/ShellInstanceLock.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "tests/platform/winmm/AlsaTestConfig.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

// The exact texts the dialog fake records; the tests compare whole messages against them.
constexpr const char* kPropertiesPrompt = "Please select audio properties for the program.";
constexpr const char* kDemoQuestion =
    "Do you want to load the simple audio lyrics demo? (Lyrics added to audio file with TuneRehearse.)";

// Modal windows of our own run by the test.
class TModalScope {
 public:
  // Installs the given runner for modal windows and keeps the one it replaced, which the
  // destructor puts back, so a runner lasts only as long as its scope.
  explicit TModalScope(TFModalRunner ARunner) : FPrevious(SetModalRunner(std::move(ARunner))) {}
  ~TModalScope() { SetModalRunner(FPrevious); }
  // Not copyable, so the previous runner is restored exactly once.
  TModalScope(const TModalScope&) = delete;
  TModalScope& operator=(const TModalScope&) = delete;

 private:
  TFModalRunner FPrevious;
};

class Startup : public ::testing::Test {
 protected:
  // The command line is set through a static call, so each test clears it for the next.
  ~Startup() override { TForm1Player::SetCommandLine({}); }
  std::unique_ptr<TStartupForm> Start() {
    auto form = std::make_unique<TStartupForm>();
    form->show();
    return form;
  }
  // Ends with a slash so file names can be appended with +.
  std::string Temp() const { return Env.Dir / "Temp/"; }

  TAppEnvironment Env;
};

TEST_F(Startup, AFirstStartAsksForPropertiesShowsTheDialogThenOffersTheDemo) {
  auto form = Start();
  TForm2Prop prop(*form, form.get());
  TForm3About about(form.get());
  // There is no settings file, so the window wants properties and leaves the asking to the message
  // timer; nothing has been said yet.
  EXPECT_TRUE(form->ChooseProp);
  EXPECT_TRUE(form->Form1Ready);
  EXPECT_TRUE(form->Form2Ready);
  EXPECT_TRUE(form->Form3Ready);
  EXPECT_TRUE(form->TimerMess->GetEnabled());
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  // The dialog comes after the prompt; ticks while it is open wait for it.
  std::vector<std::string> messagesAtDialog;
  int shown = 0;
  // Stands in for the modal loop: two timer ticks while the dialog is open must add no message,
  // and rejecting the dialog ends the loop.
  TModalScope modal([&](QDialog& ADialog) {
    ++shown;
    EXPECT_EQ(&ADialog, &prop);
    ADialog.show();
    form->TimerMessTimer();
    form->TimerMessTimer();
    messagesAtDialog = Env.Dialogs->Messages();
    ADialog.reject();
    return ADialog.result();
  });
  // Answers are taken in order: OK for the prompt, then Yes for the demo question.
  Env.Dialogs->Answer(mrOk);
  Env.Dialogs->Answer(mrYes);
  form->TimerMessTimer();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(messagesAtDialog, std::vector<std::string>{kPropertiesPrompt});
  EXPECT_EQ(Env.Dialogs->Messages(), (std::vector<std::string>{kPropertiesPrompt, kDemoQuestion}));
  // Yes makes the demo playlist the start file, and the same tick loads it into the list.
  EXPECT_EQ(form->sStrtFileName, ShellDemoPlaylist());
  EXPECT_FALSE(form->TimerMess->GetEnabled());
  EXPECT_EQ(form->TimerMess->Tag, 0);
  EXPECT_FALSE(form->ChooseProp);
  EXPECT_FALSE(form->LoadDemo);
  // The demo, copied from the program folder at the start, is the list now.
  const std::string demo = ShellProgramDataFolder() + "/LyricsDemo.wav";
  ASSERT_EQ(form->LBoxFiles->count(), 1);
  EXPECT_EQ(form->LBoxFiles->item(0)->text(), "LyricsDemo.wav");
  EXPECT_EQ(form->LBoxShortCut[0], demo);
  EXPECT_TRUE(fs::is_regular_file(demo));
  EXPECT_TRUE(fs::is_regular_file(ShellProgramDataFolder() + "/LyricsDemo_wav.skar"));
  EXPECT_EQ(form->sListName, ShellDemoPlaylist());
}

// What the build puts in the program folder: a tune, its timing file, which fits the tune's
// length, and the list that names the tune.
TEST_F(Startup, TheProgramFolderHoldsALyricsDemoWhoseTimingFitsItsTune) {
  auto form = Start();
  const std::string wav = form->sAppDir + "/LyricsDemo.wav";
  std::vector<std::string> list, skar;
  // The list holds the tune's absolute, normalised path followed by "None".
  ASSERT_TRUE(ReadTextLines(form->sAppDir + "/LyricsDemo.slist", list));
  EXPECT_EQ(list, (std::vector<std::string>{fs::absolute(wav).lexically_normal().string(), "None"}));
  // The tune's length as an outside tool counts its frames.
  const std::string counted = velmor_test::Capture("soxi -s " + velmor_test::Quote(wav));
  ASSERT_FALSE(counted.empty());
  ASSERT_TRUE(ReadTextLines(form->sAppDir + "/LyricsDemo_wav.skar", skar));
  const TKaraokeFile file = ParseKaraokeLines(skar, std::stoll(counted));
  // More than four seconds at 44100 frames a second, that is, over 176400 frames.
  EXPECT_GT(file.Length, 44100 * 4);
  EXPECT_EQ(file.Fault, TKaraokeFault::None);
  EXPECT_EQ(file.Text.size(), 2u);
  EXPECT_GE(file.Pairs.size(), 6u);
}

TEST_F(Startup, ADemoThatCannotBeHadIsNotOffered) {
  const struct {
    const char* Name;
    std::function<void()> Spoil;
  } cases[] = {
      {"its tune cannot be copied", [] { fs::create_directories(ShellProgramDataFolder() + "/LyricsDemo.wav"); }},
      {"a list there names a file that has gone",
       [] {
         fs::create_directories(ShellProgramDataFolder());
         // A demo list already in place whose only entry is missing.
         WriteTextLines(ShellDemoPlaylist(), {ShellProgramDataFolder() + "/gone.wav", "None"});
       }},
  };
  for (const auto& c : cases) {
    // Each case starts without the public folder, so one case's leftovers do not reach the next.
    fs::remove_all(ShellPublicFolder());
    c.Spoil();
    Env.Dialogs->Clear();
    auto form = Start();
    // The runner returns at once without showing the dialog.
    TModalScope modal([](QDialog& ADialog) { return ADialog.result(); });
    Env.Dialogs->Answer(mrOk);
    form->TimerMessTimer();
    // Only the prompt appears: the demo question is never asked, so the single queued answer is
    // enough.
    EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{kPropertiesPrompt}) << c.Name;
    EXPECT_FALSE(form->TimerMess->GetEnabled()) << c.Name;
    EXPECT_EQ(form->LBoxFiles->count(), 0) << c.Name;
  }
}

TEST_F(Startup, WithValidSettingsTheFirstTickAsksNothing) {
  WriteSettings(DefaultSettingsLines());
  auto form = Start();
  EXPECT_FALSE(form->ChooseProp);
  form->TimerMessTimer();
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  // SpBtnPropClick does not run either: the properties dialog is not opened when the file is
  // valid.
  EXPECT_TRUE(form->CallsOf({"SpBtnPropClick"}).empty());
  EXPECT_FALSE(form->TimerMess->GetEnabled());
}

TEST_F(Startup, ACommandLinePlaylistIsTakenAndTheDemoNotOffered) {
  const std::string list = Env.Dir / "Lists/Mix.SList";
  fs::create_directories(Env.Dir / "Lists");
  std::ofstream(list) << "";
  // The first argument is the program path, and sAppName takes its last part; the WAV does not
  // become the start file, while the list, with its mixed-case extension, does.
  TForm1Player::SetCommandLine({"/opt/velmormini/velmormini", "other.wav", list});
  auto form = Start();
  TForm3About about(form.get());
  // No properties dialog is made here, so its ready flag is set by hand, as making one would set
  // it.
  form->Form2Ready = true;
  EXPECT_EQ(form->sAppName, "velmormini");
  EXPECT_TRUE(form->LoadStartFile);
  EXPECT_EQ(form->sStrtFileName, list);
  form->TimerMessTimer();
  // The prompt, the dialog, and the list instead of the demo.
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{kPropertiesPrompt});
  EXPECT_FALSE(form->LoadStartFile);
  EXPECT_FALSE(form->TimerMess->GetEnabled());
}

// A start with valid settings, every window made, and the command line given.
class CommandLine : public Startup {
 protected:
  // Writes valid settings first so that no prompt gets in the way, then makes the window and both
  // dialogs with the given command line.
  TStartupForm& StartWith(const std::string& AList) {
    About.reset();
    Prop.reset();
    Form.reset();
    WriteSettings(DefaultSettingsLines());
    TForm1Player::SetCommandLine({"velmormini", AList});
    Form = Start();
    Prop = std::make_unique<TForm2Prop>(*Form, Form.get());
    About = std::make_unique<TForm3About>(Form.get());
    return *Form;
  }
  std::string List(const std::string& AName, const std::vector<std::string>& ALines) {
    fs::create_directories(Env.Dir / "Lists");
    const std::string path = Env.Dir / ("Lists/" + AName);
    EXPECT_TRUE(WriteTextLines(path, ALines));
    return path;
  }

  // The dialogs are the window's children: they go first.
  std::unique_ptr<TStartupForm> Form;
  std::unique_ptr<TForm2Prop> Prop;
  std::unique_ptr<TForm3About> About;
};

TEST_F(CommandLine, APlaylistLoadsAtTheFirstTickAfterStartUp) {
  // Two paths, then two "None" lines; only the paths become entries.
  const std::string list = List("Mix.slist", {"/music/a.wav", "/music/b.flac", "None", "None"});
  auto* form = &StartWith(list);
  // Start-up loads nothing by itself; the first tick loads the list.
  EXPECT_EQ(form->LBoxFiles->count(), 0);
  form->TimerMessTimer();
  ASSERT_EQ(form->LBoxFiles->count(), 2);
  EXPECT_EQ(form->LBoxFiles->item(0)->text(), "a.wav");
  EXPECT_EQ(form->LBoxFiles->item(1)->text(), "b.flac");
  EXPECT_EQ(form->sListName, list);
  EXPECT_TRUE(form->ListOpened);
  EXPECT_FALSE(form->LoadStartFile);
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  EXPECT_FALSE(form->TimerMess->GetEnabled());
}

TEST_F(CommandLine, AShortNamedPlaylistIsRefusedAndAMissingOneIgnored) {
  {
    // A name of the MIX~1.SLI form is refused with a message.
    auto* form = &StartWith(List("MIX~1.SLI", {"/music/a.wav", "None"}));
    form->TimerMessTimer();
    EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Invalid playlist file."});
    EXPECT_EQ(form->LBoxFiles->count(), 0);
  }
  Env.Dialogs->Clear();
  // A list that does not exist is dropped without a word.
  auto* form = &StartWith((Env.Dir / "Lists/gone.slist"));
  form->TimerMessTimer();
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  EXPECT_EQ(form->LBoxFiles->count(), 0);
  EXPECT_FALSE(form->TimerMess->GetEnabled());
}

TEST_F(CommandLine, QuitWithUnsavedChangesAndCancelKeepsTheProgramRunning) {
  const std::string list = List("Mix.slist", {"/music/a.wav", "None"});
  auto* form = &StartWith(list);
  form->TimerMessTimer();
  ASSERT_EQ(form->LBoxFiles->count(), 1);
  // Marks the list as changed, so Quit asks whether to save it.
  form->ListChange = true;
  const auto settings = SettingsLines();
  Env.Dialogs->Answer(mrCancel);
  // The user's click: the prompt's Cancel ends it silently.
  form->SpBtnClose->click();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Do you want to save changes to \" Mix.slist \"?"});
  EXPECT_TRUE(Env.Shell->Ended.empty());
  EXPECT_FALSE(form->WillCloseApp);
  EXPECT_FALSE(form->ReadyClose);
  // The settings are not written when Quit is cancelled.
  EXPECT_EQ(SettingsLines(), settings);
  EXPECT_EQ(form->LBoxFiles->count(), 1);
  // The cancelled Quit is over: a click in the list and Stop leave the program running.
  QListWidget* rows = form->LBoxFiles;
  // Later clicks and Stop must not resume the cancelled close and end the program.
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
  form->SpBtnStop->click();
  EXPECT_TRUE(Env.Shell->Ended.empty());
  EXPECT_FALSE(form->ReadyClose);
  EXPECT_EQ(SettingsLines(), settings);
  EXPECT_TRUE(form->ListChange);
  // Asked again, it closes.
  Env.Dialogs->Answer(mrNo);
  form->SpBtnClose->click();
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
}

// The list's folder has gone (a stick pulled out) when the user quits and says Yes: the save
// fails for anyone, root too. The failure cancels the Quit as Cancel does.
TEST_F(CommandLine, AQuitWhoseSaveFailsSaysSoAndLeavesTheProgramRunningAsCancelDoes) {
  const struct {
    const char* Name;
    bool TitleBar;
    bool SaveElsewhere;
  } cases[] = {{"Ctrl+Q, then the list saved elsewhere", false, true},
               {"the title-bar close, then the list left unsaved", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Env.Dialogs->Clear();
    Env.Shell->Ended.clear();
    const std::string a = Env.Dir / "a.wav", b = Env.Dir / "b.wav";
    velmor_test::WriteFile(a, velmor_test::SilentWav(4410));
    velmor_test::WriteFile(b, velmor_test::SilentWav(4410));
    const std::string list = List("Mix.slist", {a, "None"});
    auto* form = &StartWith(list);
    // Activating the window and running events gives Ctrl+Q a focus widget to go to.
    form->activateWindow();
    QApplication::processEvents();
    form->TimerMessTimer();
    ASSERT_EQ(form->LBoxFiles->count(), 1);
    // The open dialog answers with b chosen, so Open adds a second entry and marks the list as
    // changed.
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {b}, 1});
    QTest::mouseClick(form->SpBtnOpen, Qt::LeftButton);
    ASSERT_EQ(form->LBoxFiles->count(), 2);
    ASSERT_TRUE(form->ListChange);
    // The list's folder is removed, so saving to its path fails with ENOENT.
    fs::remove_all(Env.Dir / "Lists");
    const auto settings = SettingsLines();
    const auto quit = [&] {
      if (c.TitleBar) {
        form->close();
        return;
      }
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    };
    const std::string prompt = "Do you want to save changes to \" Mix.slist \"?";
    // Yes to save, then OK to the error; an Unanswered() of 0 below shows that both answers were
    // used.
    Env.Dialogs->Answer(mrYes);
    Env.Dialogs->Answer(mrOk);
    quit();
    EXPECT_EQ(Env.Dialogs->Messages(),
              (std::vector<std::string>{prompt, "Cannot create file \"" + list + "\". (" + std::strerror(ENOENT) + ")"}));
    EXPECT_EQ(Env.Dialogs->Unanswered(), 0u);
    EXPECT_TRUE(Env.Shell->Ended.empty());
    EXPECT_FALSE(form->WillCloseApp);
    EXPECT_FALSE(form->ReadyClose);
    EXPECT_TRUE(form->ListChange);
    EXPECT_EQ(SettingsLines(), settings);
    EXPECT_FALSE(fs::exists(list));
    if (c.SaveElsewhere) {
      const std::string other = Env.Dir / "Other.slist";
      Env.Dialogs->Answer(TFFileDialogAnswer{true, {other}, 1});
      // Save As to a folder that exists writes both entries and two "None" lines, and clears
      // ListChange.
      form->MenuSavePlayListAs->trigger();
      EXPECT_FALSE(form->ListChange);
      std::vector<std::string> lines;
      EXPECT_TRUE(ReadTextLines(other, lines));
      EXPECT_EQ(lines, (std::vector<std::string>{a, b, "None", "None"}));
    }
    // The Quit is over: a click on an entry and Stop leave the program running.
    QListWidget* rows = form->LBoxFiles;
    // A click on the second row selects it without resuming the Quit.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(1)).center());
    EXPECT_EQ(form->Selected, 1);
    QTest::mouseClick(form->SpBtnStop, Qt::LeftButton);
    EXPECT_TRUE(Env.Shell->Ended.empty());
    EXPECT_FALSE(form->ReadyClose);
    EXPECT_EQ(SettingsLines(), settings);
    // A second Quit asks again while the change is unsaved, and then closes.
    Env.Dialogs->Clear();
    // Only the unsaved case is asked again, and No lets it close.
    if (!c.SaveElsewhere) Env.Dialogs->Answer(mrNo);
    quit();
    // After Save As nothing is unsaved, so the second Quit closes without a prompt.
    EXPECT_EQ(Env.Dialogs->Messages(), c.SaveElsewhere ? std::vector<std::string>{} : std::vector<std::string>{prompt});
    EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
    EXPECT_TRUE(form->ReadyClose);
  }
}

TEST_F(Startup, OfSeveralPlaylistsOnTheCommandLineTheLastCounts) {
  // The last argument with a playlist extension wins, whatever its case; the .txt after it is not
  // taken.
  TForm1Player::SetCommandLine({"velmormini", "/a/one.slist", "/b/two.SLI", "/c/three.txt"});
  auto form = Start();
  EXPECT_TRUE(form->LoadStartFile);
  EXPECT_EQ(form->sStrtFileName, "/b/two.SLI");
}

// On ALSA, whose hints put `null` first, a first start chooses ALSA's default for play and
// record, as the properties dialog then shows; `null` is not offered.
TEST_F(Startup, OnAlsaAFirstStartChoosesTheDefaultDeviceNotNull) {
  // ALSA's default is set to the null type, and a silent device named speakers is added.
  winmm::test::TAlsaDevices alsa("pcm.!default { type null }\n" + winmm::test::AlsaSilentDevice("speakers", "Speakers"));
  auto form = Start();
  TForm2Prop prop(*form, form.get());
  TForm3About about(form.get());
  // Both lists start with "Default" chosen, list speakers once and leave null out.
  for (const TFDataList* list : {&form->CBoxPlay, &form->CBoxRec}) {
    ASSERT_GE(list->Count(), 2);
    EXPECT_EQ(list->ItemIndex, 0);
    EXPECT_EQ((*list)[0], "Default");
    EXPECT_EQ(std::count(list->Items.begin(), list->Items.end(), "null"), 0);
    EXPECT_EQ(std::count(list->Items.begin(), list->Items.end(), "speakers"), 1);
  }
  EXPECT_EQ(form->ALAudioOut.GetDevice().GetDeviceName(), "Default");
  EXPECT_EQ(form->ALAudioIn.GetDevice().GetDeviceName(), "Default");
  std::string shownPlay, shownRec;
  // Reads what the properties dialog shows for both devices while it is open.
  TModalScope modal([&](QDialog& ADialog) {
    ADialog.show();
    shownPlay = prop.CBoxPlay->currentText().toStdString();
    shownRec = prop.CBoxRec->currentText().toStdString();
    ADialog.reject();
    return ADialog.result();
  });
  Env.Dialogs->Answer(mrOk);
  Env.Dialogs->Answer(mrNo);
  form->TimerMessTimer();
  EXPECT_EQ(shownPlay, "Default");
  EXPECT_EQ(shownRec, "Default");
}

TEST_F(Startup, WithoutAnOutputDeviceTheSettingsGoAndTheFirstTickReportsIt) {
  TScopedVirtualDevices devices;
  // Leaves no output device at all.
  devices.Backend->RemoveDevices(winmm::WaveDirection::Output);
  WriteSettings(DefaultSettingsLines());
  auto form = Start();
  // No play device is selected, and start-up deletes the valid settings file written above.
  EXPECT_EQ(form->CBoxPlay.ItemIndex, -1);
  EXPECT_FALSE(fs::exists(ShellSettingsFile()));
  EXPECT_FALSE(form->Form1Ready);
  EXPECT_TRUE(form->TimerMess->GetEnabled());
  // The play-device handler waits for the first tick, which runs it, reports the missing device
  // and ends the program with 0.
  EXPECT_TRUE(form->CallsOf({"CBoxPlayChange"}).empty());
  form->TimerMessTimer();
  EXPECT_EQ(form->CallsOf({"CBoxPlayChange"}).size(), 1u);
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Audio play device could not be found. Please open the "
                                                              "\"Control Panel\" and set some play device to enabled"});
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
  EXPECT_FALSE(form->TimerMess->GetEnabled());
}

TEST_F(Startup, AMissingLibraryIsReportedAndTheDownloadOffered) {
  EXPECT_TRUE(fs::exists(fs::path(ShellProgramFolder()) / "libMelodex207.so"));
  for (const char* name : {"TTALib.dll", "vorbisfile.dll"}) {
    // Points the named library at a file that does not exist, so start-up cannot find it.
    velmor::dynlib::SetLibraryFile(name, Env.Dir / "missing.so");
    Env.Dialogs->Clear();
    Env.Shell->Started.clear();
    // OK to the installation message and Yes to the download question, which opens the download
    // address with xdg-open.
    Env.Dialogs->Answer(mrOk);
    Env.Dialogs->Answer(mrYes);
    auto form = Start();
    // Reset right after start-up so that later starts see the real library files.
    velmor::dynlib::ResetLibraryFiles();
    EXPECT_EQ(Env.Dialogs->Messages(),
              (std::vector<std::string>{"The program is not correctly installed. Dll file missing.",
                                        "Do you want to download the VelmorMini installation file now?"}))
        << name;
    ASSERT_EQ(Env.Shell->Started.size(), 1u) << name;
    EXPECT_EQ(Env.Shell->Started[0], (std::vector<std::string>{"xdg-open", kDownloadAddress})) << name;
    // Start-up goes on.
    EXPECT_TRUE(form->Form1Ready) << name;
    EXPECT_TRUE(Env.Shell->Ended.empty()) << name;
  }
}

TEST_F(Startup, WithoutTheMediaLayerTheProgramSaysSoOffersItsPageAndCloses) {
  // An empty DirectXVersion counts as the media layer being absent.
  Env.Shell->DirectXVersion.clear();
  Env.Dialogs->Answer(mrOk);
  Env.Dialogs->Answer(mrYes);
  auto form = Start();
  const auto messages = Env.Dialogs->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::string("This program requires Microsoft DirectX component installed on your computer. "
                                     "Please download and install the latest version of dxwebsetup.exe from \"") +
                             kDirectXHost + "\".");
  EXPECT_EQ(messages[1], "Do you want to download the DirectX installation file now?");
  ASSERT_EQ(Env.Shell->Started.size(), 1u);
  EXPECT_EQ(Env.Shell->Started[0], (std::vector<std::string>{"xdg-open", kDirectXAddress}));
  // Unlike a missing library, this ends start-up: the window never becomes ready and the program
  // is ended with 0.
  EXPECT_FALSE(form->Form1Ready);
  EXPECT_TRUE(form->ReadyClose);
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
}

TEST_F(Startup, AMissingTemporaryFolderIsReportedAndStartUpGoesOn) {
  const fs::path notAFolder = Env.Dir / "plain-file";
  std::ofstream(notAFolder) << "x";
  // VELMOR_TEMP_DIR names a plain file, which cannot serve as the temporary folder.
  setenv("VELMOR_TEMP_DIR", notAFolder.c_str(), 1);
  auto form = Start();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Error loading program file!"});
  // There is only a message: the window still becomes ready.
  EXPECT_TRUE(form->Form1Ready);
}

TEST_F(Startup, WithoutATemporaryFolderTheCommandsThatNeedItAreRefused) {
  const fs::path notAFolder = Env.Dir / "plain-file";
  std::ofstream(notAFolder) << "x";
  velmor_test::TEnv temp("VELMOR_TEMP_DIR", notAFolder.string());
  const fs::path work = Env.Dir / "work";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  // Runs from an empty work folder so that any file written to the current folder instead of a
  // temporary one shows up at the end.
  fs::current_path(work);
  auto form = Start();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"Error loading program file!"});
  ASSERT_TRUE(form->sTempDir.empty());
  const std::string flac = Env.Dir / "a.flac", midi = Env.Dir / "b.mid";
  // Files holding only the FLAC and MIDI signatures; both are listed, and playing either is
  // refused.
  std::ofstream(flac) << "fLaC";
  std::ofstream(midi) << "MThd";
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {flac, midi}, 1});
  form->SpBtnOpen->click();
  ASSERT_EQ(form->LBoxFiles->count(), 2);
  const std::string refused =
      "There is no usable temporary folder, so this cannot be done. Please check the temporary folder, then start "
      "the program again.";
  QListWidget* list = form->LBoxFiles;
  // Lays out the rows so that visualItemRect gives real positions to click.
  list->doItemsLayout();
  for (int row : {0, 1}) {
    Env.Dialogs->Clear();
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    // A click and then a double-click on each row; each play is refused, Stop stays down and no
    // track change is under way.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{refused}) << row;
    EXPECT_TRUE(form->SpBtnStop->GetDown()) << row;
    EXPECT_FALSE(form->NextOrPrev) << row;
  }
  // Recording and converting: refused before any dialog.
  Env.Dialogs->Clear();
  form->SpBtnRec->click();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{refused});
  EXPECT_FALSE(form->WillRec);
  EXPECT_FALSE(form->SpBtnRec->GetDown());
  Env.Dialogs->Clear();
  // Converting is refused as well, before any dialog, and the list keeps both entries.
  form->SpBtnRipFile->click();
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{refused});
  EXPECT_FALSE(form->Ripping);
  EXPECT_EQ(form->LBoxFiles->count(), 2);
  // Nothing was written outside a temporary folder.
  EXPECT_TRUE(fs::is_empty(work));
  // Nothing appears at the root of the file system either.
  for (const char* name : {"/VelmorM4Play0.wav", "/VelmorM4Play1.wav", "/VelmorM4MidiFile.txt", "/VelmorM4Record.wav"})
    EXPECT_FALSE(fs::exists(name)) << name;
  fs::current_path(before);
}

TEST_F(Startup, TheTemporaryFolderIsPrivate) {
  auto form = Start();
  struct stat st {};
  // The folder exists, only its owner may read, write or enter it (mode 0700), and its path ends
  // with a slash.
  ASSERT_EQ(stat(form->sTempDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(form->sTempDir.back(), '/');
  EXPECT_EQ(form->sTmpDir, form->sTempDir);
}

TEST_F(Startup, QuitWritesTheSettingsAndLeavesNoTemporaryFiles) {
  auto midi = std::make_shared<TDevicesMidi>();
  SetMidiLibrary(midi);
  auto form = Start();
  // Play files numbered 0, 17 and 999, the temporary list, the recording and the MIDI text: Quit
  // must remove each of them.
  for (const char* name : {"VelmorM4Play0.wav", "VelmorM4Play17.wav", "VelmorM4Play999.wav", "VelmorM4TempList.slist",
                           "VelmorM4Record.wav", "VelmorM4MidiFile.txt"})
    std::ofstream(Temp() + name) << "";
  // Clears the start-up calls so the order below holds only those of the Quit.
  form->Calls.clear();
  form->SpBtnClose->Click();
  EXPECT_TRUE(form->WillCloseApp);
  EXPECT_TRUE(form->ReadyClose);
  // The MIDI library installed above is destroyed exactly once.
  EXPECT_EQ(midi->Destroyed, 1);
  const auto lines = SettingsLines();
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines[0], "VelmorM4PropFile");
  // On failure, the first file still there is printed.
  EXPECT_TRUE(fs::is_empty(Temp())) << fs::directory_iterator(Temp())->path();
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
  EXPECT_FALSE(form->TimerMess->GetEnabled());
  EXPECT_FALSE(form->ALAudioOut.GetEnabled());
  // The first pass, the stop, the second pass, and the file written once.
  EXPECT_EQ(form->CallsOf({"BeforeClose", "SpBtnStopClick", "WritePropFile"}),
            (std::vector<std::string>{"BeforeClose", "SpBtnStopClick", "BeforeClose", "WritePropFile"}));
}

TEST_F(Startup, ClosingTheWindowRunsTheSameSequence) {
  auto form = Start();
  form->close();
  EXPECT_TRUE(form->ReadyClose);
  EXPECT_EQ(SettingsLines().size(), 34u);
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
}

TEST_F(Startup, QuitDuringATrackChangeDoesNothing) {
  auto form = Start();
  // While a track change is under way, Quit is ignored and the program keeps running.
  form->NextOrPrev = true;
  form->SpBtnClose->Click();
  EXPECT_FALSE(form->WillCloseApp);
  EXPECT_TRUE(Env.Shell->Ended.empty());
}

// Everything under a folder, each with its kind and size.
std::vector<std::string> Tree(const fs::path& AFolder) {
  // Folders end with a slash and files carry their size after a space; sorting makes the result
  // independent of the order in which the directory is read.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(AFolder)) {
    const bool folder = entry.is_directory();
    found.push_back(entry.path().string() + (folder ? "/" : " " + std::to_string(entry.file_size())));
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(Startup, ASecondProgramFindsTheLockBeforeItMakesOrCopiesAnything) {
  // The first one holds its lock; the folders and the demo it would make are not there.
  fs::create_directories(ShellPublicFolder());
  // Holds the lock file in the public folder, as a running program would.
  TShellInstanceLock first;
  ASSERT_TRUE(first.Acquire(ShellPublicFolder() + "/VelmorMini.lock"));
  // A snapshot of everything under the test folder, used to show that the second start creates or
  // copies nothing.
  const auto before = Tree(Env.Dir.Path());
  auto second = Start();
  EXPECT_TRUE(second->OtherInstanceRunning());
  EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"VelmorMini is already running."});
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
  second->close();
  second.reset();
  // Still unchanged after the second window is closed and destroyed.
  EXPECT_EQ(Tree(Env.Dir.Path()), before);
  // Once the first has gone, the next one makes them.
  first.Release();
  Env.Dialogs->Clear();
  auto next = Start();
  EXPECT_FALSE(next->OtherInstanceRunning());
  // With the lock free, the next start makes the registration folder and the demo list.
  EXPECT_TRUE(fs::is_directory(ShellRegistrationFolder()));
  EXPECT_TRUE(fs::is_regular_file(ShellDemoPlaylist()));
}

TEST_F(Startup, ASecondProgramEndsAtOnceAndTouchesNothingOfTheFirst) {
  auto first = Start();
  WriteSettings(DefaultSettingsLines());
  // Files in the first program's temporary folder; the second program must leave them alone.
  for (const char* name : {"VelmorM4Play3.wav", "VelmorM4Record.wav"}) std::ofstream(Temp() + name) << "data";
  const auto settings = SettingsLines();
  {
    auto second = Start();
    EXPECT_TRUE(second->OtherInstanceRunning());
    EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"VelmorMini is already running."});
    EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
    // Quit and close on the second program must neither clean the shared temporary folder nor
    // write the settings.
    second->SpBtnClose->Click();
    second->close();
  }
  EXPECT_TRUE(fs::exists(Temp() + "VelmorM4Play3.wav"));
  EXPECT_TRUE(fs::exists(Temp() + "VelmorM4Record.wav"));
  EXPECT_EQ(SettingsLines(), settings);
  // Once the first has gone, the next one starts.
  first.reset();
  Env.Dialogs->Clear();
  auto next = Start();
  EXPECT_FALSE(next->OtherInstanceRunning());
  EXPECT_TRUE(next->Form1Ready);
}

TEST_F(Startup, ASecondProgramWithAnotherTemporaryFolderStillFindsTheFirst) {
  auto first = Start();
  WriteSettings(DefaultSettingsLines());
  const auto settings = SettingsLines();
  // The second start uses a different temporary folder and still finds the lock, so the lock is
  // not kept there.
  velmor_test::TEnv temp("VELMOR_TEMP_DIR", Env.Dir / "OtherTemp");
  {
    auto second = Start();
    EXPECT_TRUE(second->OtherInstanceRunning());
    EXPECT_EQ(Env.Dialogs->Messages(), std::vector<std::string>{"VelmorMini is already running."});
    second->SpBtnClose->click();
  }
  EXPECT_EQ(SettingsLines(), settings);
}

TEST_F(Startup, TheLockFollowsTheFileNotAnEarlierHoldersRemovedOne) {
  const std::string path = Temp() + "lock";
  fs::create_directories(Temp());
  TShellInstanceLock a, b, c;
  // a holds the lock, so b is refused.
  ASSERT_TRUE(a.Acquire(path));
  EXPECT_FALSE(b.Acquire(path));
  // a removes the file as it releases it; b then makes and holds a new file at the path, and that
  // file refuses c.
  a.ReleaseAndRemove();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(b.Acquire(path));
  EXPECT_FALSE(c.Acquire(path));
  // A plain release leaves the file in place, and c can take it.
  b.Release();
  EXPECT_TRUE(c.Acquire(path));
}

TEST_F(Startup, ALeftoverRecordingIsKeptNotDeleted) {
  fs::create_directories(Temp());
  std::ofstream(Temp() + "VelmorM4Record.wav") << "RIFF-what-was-recorded";
  // A stale play file, unlike the recording, is simply deleted.
  std::ofstream(Temp() + "VelmorM4Play4.wav") << "stale";
  auto form = Start();
  EXPECT_FALSE(fs::exists(Temp() + "VelmorM4Record.wav"));
  EXPECT_FALSE(fs::exists(Temp() + "VelmorM4Play4.wav"));
  // The recording is moved, not copied: it is gone from the temporary folder, and the ripped
  // folder holds exactly one file with its content.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(ShellRippedFolder())) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].extension(), ".wav");
  std::ifstream in(kept[0]);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "RIFF-what-was-recorded");
  EXPECT_EQ(Env.Dialogs->Messages(),
            std::vector<std::string>{"A recording left by the last session was kept as \"" + kept[0].string() + "\"."});
}

// The recording's WAV header against the file: the sizes a finished file carries.
void ExpectFinishedWave(const std::string& APath) {
  // Checks the RIFF size at offset 4 against the file length less 8, and the size after the first
  // "data" tag against the bytes that follow its 8-byte header: for a 1000-byte file with "data"
  // at 36, those are 992 and 956.
  std::ifstream in(APath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  // Copies four bytes into a uint32 in host order; WAV fields are little-endian.
  const auto u32 = [&bytes](std::size_t AAt) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + AAt, 4);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_GT(u32(data + 4), 0u);
  EXPECT_EQ(u32(data + 4), bytes.size() - data - 8);
}

// A recording whose program was killed: the recorder's file layer wrote the samples but never
// the sizes. Kept at the next start, it carries its real sizes, and its samples are untouched.
TEST_F(Startup, ALeftoverRecordingIsKeptWithTheSizesOfWhatItHolds) {
  fs::create_directories(Temp());
  const std::string leftover = Temp() + "VelmorM4Record.wav";
  // A PCM tone from the test helper; its bytes are compared with the kept file at the end.
  const velmor_test::Bytes tone = velmor_test::TonePcm(16, 2, 44100, 44100);
  avifile::PAVIFILE file;
  avifile::PAVISTREAM stream;
  avifile::AVISTREAMINFOA info;
  info.fccType = avifile::streamtypeAUDIO;
  // The format record handed to the stream.
  const std::uint8_t record[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
  ASSERT_EQ(avifile::AVIFileOpenW(file, leftover, avifile::OF_CREATE | avifile::OF_WRITE), avifile::AVIERR_OK);
  ASSERT_EQ(avifile::AVIFileCreateStream(file, stream, info), avifile::AVIERR_OK);
  ASSERT_EQ(avifile::AVIStreamSetFormat(stream, 0, record, sizeof record), avifile::AVIERR_OK);
  ASSERT_EQ(avifile::AVIStreamWrite(stream, 0, 44100, tone.data(), avifile::LONG(tone.size()), 0, nullptr, nullptr),
            avifile::AVIERR_OK);
  // What a killed program leaves: the file as it is now, never released.
  const velmor_test::Bytes left = velmor_test::ReadFile(leftover);
  avifile::AVIStreamRelease(stream);
  avifile::AVIFileRelease(file);
  velmor_test::WriteFile(leftover, left);
  // Header bytes plus the samples, with nothing after them.
  ASSERT_EQ(left.size(), 46 + tone.size());

  auto form = Start();
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(ShellRippedFolder())) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Env.Dialogs->Messages(),
            std::vector<std::string>{"A recording left by the last session was kept as \"" + kept[0].string() + "\"."});
  // The kept file now carries correct sizes, has the same length, and its bytes from offset 46 on
  // are the original tone.
  ExpectFinishedWave(kept[0].string());
  const velmor_test::Bytes bytes = velmor_test::ReadFile(kept[0]);
  ASSERT_EQ(bytes.size(), left.size());
  EXPECT_TRUE(velmor_test::Bytes(bytes.begin() + 46, bytes.end()) == tone);
}

TEST_F(Startup, EscDuringARecordingFinishesItsFileBeforeTheProgramEnds) {
  TScopedVirtualDevices devices;
  // A manual tick source for the recording mixer, so its time moves only when the loop advances
  // it.
  TSLManualTickSource time;
  auto form = Start();
  form->ALAudioRecMixer.SetTickSource(time);
  TALThreadSafeSink delivered;
  // A sink on the input's output pin counts the buffers the device supplies.
  form->ALAudioIn.GetOutputPin().Connect(delivered.Pin);
  // Recording into the temporary WAV, as for a format that is converted afterwards.
  const std::string target = Temp() + "VelmorM4Record.wav";
  form->ALWaveLogger.SetFileName(target);
  form->ALWaveLogger.SetEnabled(true);
  form->ALAudioIn.Start();
  form->Recording = true;
  // Twenty rounds: the device clock moves 50 ms, the thread waits until the k-th buffer has
  // arrived, the mixer clock moves 50 ms, and the queued main-thread work runs; one second of
  // audio in all.
  for (int k = 1; k <= 20; ++k) {
    std::thread([&] {
      devices.Backend->Advance(microseconds(50000));
      ALWaitUntil([&] { return delivered.Count<TOWSuppliedBufferOperation>() >= k; });
      time.Advance(50);
    }).join();
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  ASSERT_TRUE(fs::exists(target));
  // 27 is the Esc key code that FormKeyPress receives.
  int esc = 27;
  form->FormKeyPress(esc);
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
  // The header's sizes match the file, so Esc finished it rather than leaving it open.
  ExpectFinishedWave(target);
}

TEST_F(Startup, TheHelpMenuOpensTheGuideAndTheMailLinkIsEncoded) {
  auto form = Start();
  form->MenuOpenHelp->trigger();
  ASSERT_EQ(Env.Shell->Started.size(), 1u);
  // xdg-open opens the quick-start guide in the program folder, and sHelpDir keeps its path.
  EXPECT_EQ(Env.Shell->Started[0], (std::vector<std::string>{"xdg-open", form->sAppDir + "/VelmorMiniQuickStart.pdf"}));
  EXPECT_EQ(form->sHelpDir, form->sAppDir + "/VelmorMiniQuickStart.pdf");

  Env.Shell->Started.clear();
  form->MenuSupport->trigger();
  ASSERT_EQ(Env.Shell->Started.size(), 1u);
  // With an empty memo, the body is only the closing question, with the space as %20 and the colon
  // as %3A.
  EXPECT_EQ(Env.Shell->Started[0][1],
            "mailto:support@velmormini.example?subject=VelmorMini&Body=Please%20type%20your%20question%20here%3A");
  Env.Shell->Started.clear();
  // Each memo line becomes part of the body, ended by %0D%0A; &, =, ?, #, % and + are
  // percent-encoded, and bytes beyond ASCII are encoded one by one.
  form->Memo1.Items = {"Hello world", "a&b=c?d#e%f+g",
                       "Gr\xC3\xBC\xC3\x9F"
                       "e"};
  form->MenuSupport->trigger();
  ASSERT_EQ(Env.Shell->Started.size(), 1u);
  EXPECT_EQ(Env.Shell->Started[0][1],
            "mailto:support@velmormini.example?subject=VelmorMini&Body=Hello%20world%0D%0A"
            "a%26b%3Dc%3Fd%23e%25f%2Bg%0D%0AGr%C3%BC%C3%9Fe%0D%0APlease%20type%20your%20question%20here%3A");

  const struct {
    QAction* Action;
    const char* Address;
  } pages[] = {
      {form->BrowseURL1, kHomePageAddress}, {form->BrowseURL3, kDownloadAddress}, {form->BrowseURL4, kDirectXAddress}};
  for (const auto& p : pages) {
    Env.Shell->Started.clear();
    p.Action->setVisible(true);
    p.Action->trigger();
    ASSERT_EQ(Env.Shell->Started.size(), 1u) << p.Address;
    EXPECT_EQ(Env.Shell->Started[0], (std::vector<std::string>{"xdg-open", p.Address}));
    // The pages are placeholders, as the README says: none leads to a real site.
    const std::string host = QUrl(p.Address).host().toStdString();
    // The host must be longer than 8 characters and end in ".example".
    EXPECT_TRUE(host.size() > 8 && host.substr(host.size() - 8) == ".example") << p.Address;
  }
  const std::string dxHost = kDirectXHost;
  // kDirectXHost, which the start-up message names, must be the host of the address that is
  // opened.
  EXPECT_EQ(dxHost, QUrl(kDirectXAddress).host().toStdString());
}

TEST_F(Startup, TheAboutBoxShowsTheVersionModallyUntilOK) {
  auto form = Start();
  // Form3Ready becomes true only when the about box is made.
  EXPECT_FALSE(form->Form3Ready);
  TForm3About about(form.get());
  EXPECT_TRUE(form->Form3Ready);
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.LabelVersion->text(), "VelmorMini  version 4.2.6");
  EXPECT_EQ(about.BtnOK->text(), "OK");
  EXPECT_EQ(about.Image1->pixmap().size(), QSize(32, 32));
  // There are no close, minimise or maximise buttons, so OK is the way out.
  EXPECT_FALSE(about.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(about.windowFlags() & Qt::WindowMinMaxButtonsHint);
  bool shownModally = false;
  // The runner records that the box was shown modally, then presses OK, which accepts and hides
  // it.
  TModalScope modal([&](QDialog& ADialog) {
    ADialog.show();
    shownModally = &ADialog == &about && about.isModal() && about.isVisible();
    about.BtnOK->click();
    return ADialog.result();
  });
  form->MenuAbout->trigger();
  EXPECT_TRUE(shownModally);
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
