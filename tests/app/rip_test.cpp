// The batch conversion as a user runs it: files chosen in the dialog or from lists, each
// converted by the chosen writer into the converted-files folder, the questions on the way,
// and the user's own playlist given back at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppFixtures.h"
#include "app/AppTextFile.h"
#include "audio_files/ACS_MainThread.h"
#include "platform/forms/FormsAbort.h"
#include "platform/shell/ShellFolders.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tmpfs.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using velmor_test::Bytes;

constexpr unsigned kSourceFrames = 22050;

const Bytes& SourcePcm() {
  static const Bytes pcm = velmor_test::TonePcm(16, 2, kSourceFrames, 44100);
  return pcm;
}

const fs::path& FlacFixture() {
  static const fs::path path =
      velmor_test::MadeByTool("rip-source.flac", "ffmpeg -nostdin -y -loglevel error -f wav -i {in} {out}",
                              velmor_test::Wav(SourcePcm(), 16, 2, 44100));
  return path;
}

class Rip : public ::testing::Test {
 protected:
  Rip() {
    fs::create_directories(Env.Dir / "Desktop");
    fs::create_directories(Env.Dir / "src");
    Form.show();
    // The start-up sequence's first tick (its properties prompt) is no part of these cases,
    // which may run longer than its 500 ms.
    Form.TimerMess->SetEnabled(false);
  }
  std::string Flac(const std::string& AName) {
    const std::string path = Env.Dir / ("src/" + AName);
    fs::copy_file(FlacFixture(), path, fs::copy_options::overwrite_existing);
    return path;
  }
  std::string Text(const std::string& AName, const std::string& ABytes) {
    const std::string path = Env.Dir / AName;
    velmor_test::WriteText(path, ABytes);
    return path;
  }
  std::string Ripped(const std::string& AName) const { return ShellRippedFolder() + "/" + AName; }
  void Script(TFScriptedDialogs::TAnswer AAnswer) { Env.Dialogs->Answer(std::move(AAnswer)); }
  void Choose(const Lines& AFiles, int AFilter = 1) { Script(TFFileDialogAnswer{true, AFiles, AFilter}); }
  // The command, then the batch's events until it has ended.
  void Run() {
    FormsGuarded([&] { Form.SpBtnRipFile->Click(); });
    WaitForTheEnd();
  }
  void WaitForTheEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Form.Ripping || Form.RipAgain) && std::chrono::steady_clock::now() < deadline) {
      TAuMainThread::Instance().ProcessQueue();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(Form.Ripping || Form.RipAgain) << "the batch did not end";
  }
  Lines Names() const {
    Lines names;
    for (int i = 0; i < Form.LBoxFiles->count(); ++i) names.push_back(Form.LBoxFiles->item(i)->text().toStdString());
    return names;
  }
  // A converted file holds the source's samples whole.
  void ExpectConverted(const std::string& APath) {
    ASSERT_TRUE(fs::is_regular_file(APath)) << APath;
    const Bytes bytes = velmor_test::ReadFile(APath);
    const Bytes& pcm = SourcePcm();
    ASSERT_GE(bytes.size(), pcm.size() + 44) << APath;
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), bytes.end() - static_cast<std::ptrdiff_t>(pcm.size()))) << APath;
  }
  // The user's list before the batch: from a file, with an unsaved addition, entry 1 chosen.
  void MakeUsersList(const std::string& AList = "mine.slist") {
    const std::string a = Text("a.wav", ""), b = Text("b.wav", "");
    velmor_test::WriteFile(a, velmor_test::SilentWav(4410));
    velmor_test::WriteFile(b, velmor_test::SilentWav(4410));
    fs::create_directories(fs::path(Env.Dir / AList).parent_path());
    Form.sStrtFileName = Text(AList, a + "\r\nNone\r\n");
    Form.LoadStrtFile();
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {b}, 1});
    Form.SpBtnOpen->Click();
    Form.Selected = 1;
    Form.SelectEntry(1);
    ASSERT_TRUE(Form.ListChange);
    Env.Dialogs->Clear();
  }
  void ExpectUsersListBack(const std::string& AList = "mine.slist") {
    EXPECT_EQ(Names(), (Lines{"a.wav", "b.wav"}));
    EXPECT_EQ(Form.sListName, Env.Dir / AList);
    EXPECT_TRUE(Form.ListOpened);
    EXPECT_TRUE(Form.ListChange);
    EXPECT_EQ(Form.Selected, 1);
    EXPECT_EQ(Form.LBoxFiles->currentRow(), 1);
    EXPECT_FALSE(fs::exists(Form.RipListFile()));
    EXPECT_FALSE(Form.TmpListSaved);
  }

  TAppEnvironment Env;
  TWatchedForm Form;
};

TEST_F(Rip, ThreeFlacFilesBecomeThreeWavFilesAndTheListComesBack) {
  MakeUsersList();
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac"), Flac("three.flac")});
  Script(mrNo);
  Run();
  // No save prompt on the way: the list is kept aside with its unsaved change.
  EXPECT_EQ(Env.Dialogs->Messages(), (Lines{"Open the file you want to rip to another file format.",
                                            "Do you want to add more files to the list?", "Ripping finished."}));
  for (const char* name : {"one.wav", "two.wav", "three.wav"}) ExpectConverted(Ripped(name));
  ExpectUsersListBack();
  EXPECT_EQ(Form.Panel1->text().toStdString(), " FileName: ");
  EXPECT_FALSE(Form.SpBtnPlay->GetDown());
  EXPECT_TRUE(Form.SpBtnStop->GetDown());
  EXPECT_EQ(std::count(Form.Calls.begin(), Form.Calls.end(), "OutputDone"), 3);
  // The desktop link to the folder.
  const fs::path link = Env.Dir / "Desktop/RippedFiles";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), ShellRippedFolder());
}

TEST_F(Rip, TheConvertedFilesFolderIsMadeWithEveryMissingParent) {
  velmor_test::TEnv publicDir("VELMOR_PUBLIC_DIR", Env.Dir / "gone/Users/Public");
  Script(mrOk);
  Choose({Flac("one.flac")});
  Script(mrNo);
  Run();
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
  ExpectConverted(Ripped("one.wav"));
}

TEST_F(Rip, AnotherFormatTakesItsWriterAndExtension) {
  Form.CBoxFormat->setCurrentIndex(3);  // FLAC
  Form.sRipExt = ".flac";
  Script(mrOk);
  Choose({Text("src/x.y.wav", "")});
  velmor_test::WriteFile(Env.Dir / "src/x.y.wav", velmor_test::Wav(SourcePcm(), 16, 2, 44100));
  Script(mrNo);
  Run();
  // Only the last extension gives way to the new one.
  EXPECT_TRUE(fs::is_regular_file(Ripped("x.y.flac")));
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
}

TEST_F(Rip, AnUnsupportedFileStopsTheAddingAndOpensTheDialogAgain) {
  MakeUsersList();
  const std::string txt = Text("src/notes.txt", "x");
  Script(mrOk);
  Choose({Flac("one.flac"), txt, Flac("two.flac")});
  Script(mrOk);  // "Invalid file format."
  Choose({Flac("three.flac")});
  Script(mrNo);
  Run();
  EXPECT_EQ(Env.Dialogs->Messages(),
            (Lines{"Open the file you want to rip to another file format.", "Invalid file format.",
                   "Do you want to add more files to the list?", "Ripping finished."}));
  ExpectConverted(Ripped("one.wav"));
  ExpectConverted(Ripped("three.wav"));
  EXPECT_FALSE(fs::exists(Ripped("two.wav")));
  ExpectUsersListBack();
}

TEST_F(Rip, OnlyUnsupportedFilesEndTheBatchAtOnce) {
  MakeUsersList();
  Script(mrOk);
  Choose({Text("src/notes.txt", "x")});
  Run();
  EXPECT_EQ(Env.Dialogs->Messages(), (Lines{"Open the file you want to rip to another file format.",
                                            "Invalid file format.", "Ripping finished."}));
  ExpectUsersListBack();
}

TEST_F(Rip, CancelledOrMissingChoicesGiveTheListBack) {
  MakeUsersList();
  Script(mrOk);
  Script(TFFileDialogAnswer{false, {}, 1});
  Run();
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping cancelled.");
  ExpectUsersListBack();

  Env.Dialogs->Clear();
  Script(mrOk);
  Choose({Env.Dir / "src/gone.flac"});
  Run();
  EXPECT_EQ(Env.Dialogs->Messages().back(), "The selected file could not be found. Ripping cancelled.");
  ExpectUsersListBack();
}

TEST_F(Rip, ListsBringEntriesWhoseKindsWithoutAReaderArePassedOver) {
  const std::string one = Flac("one.flac"), two = Flac("two.flac");
  const std::string midi = Text("src/song.mid", "MThd");
  const std::string other = Text("src/odd.xyz", "not audio");
  const std::string list = Text("src/batch.slist", one + "\r\n" + midi + "\r\nD:\\Track01.cda\r\n" + other + "\r\n" +
                                                       two + "\r\nNone\r\nNone\r\n0\r\nNone\r\nNone\r\n");
  Script(mrOk);
  Choose({list}, 2);
  Script(mrNo);
  Run();
  EXPECT_EQ(Env.Dialogs->Messages(), (Lines{"Open the file you want to rip to another file format.",
                                            "Do you want to add more files to the list?", "Ripping finished."}));
  ExpectConverted(Ripped("one.wav"));
  ExpectConverted(Ripped("two.wav"));
  // Nothing made from what the reader of an earlier entry still held.
  for (const char* name : {"song.wav", "odd.wav", "Drive D - Track01.wav"}) EXPECT_FALSE(fs::exists(Ripped(name)));
  EXPECT_EQ(Form.PlaylistCount(), 0);  // the list was empty before
}

TEST_F(Rip, AListWithABadDriveFieldCancels) {
  MakeUsersList();
  const std::string list = Text("src/bad.slist", Flac("one.flac") + "\r\n12\r\n");
  Script(mrOk);
  Choose({list}, 2);
  Run();
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Invalid playlist file.");
  ExpectUsersListBack();
}

TEST_F(Rip, AnExistingTargetIsReplacedOnlyWhenTheUserSaysSo) {
  ASSERT_TRUE(fs::create_directories(ShellRippedFolder()));
  Text("Users/Public/Velmor4/RippedFiles/one.wav", "old one");
  Text("Users/Public/Velmor4/RippedFiles/two.wav", "old two");
  const std::string replace1 = "File name already exists! Do you want to replace existing file \" one.wav \"?";
  // No skips it; Yes replaces it.
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac")});
  Script(mrNo);
  Script(mrNo);   // one.wav
  Script(mrYes);  // two.wav
  Run();
  EXPECT_EQ(
      Env.Dialogs->Messages(),
      (Lines{"Open the file you want to rip to another file format.", "Do you want to add more files to the list?",
             replace1, "File name already exists! Do you want to replace existing file \" two.wav \"?",
             "Ripping finished."}));
  EXPECT_EQ(velmor_test::ReadFile(Ripped("one.wav")).size(), 7u);
  ExpectConverted(Ripped("two.wav"));

  // Cancel ends the whole batch, without "Ripping finished.".
  MakeUsersList();
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("three.flac")});
  Script(mrNo);
  Script(mrCancel);
  Run();
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping cancelled.");
  EXPECT_FALSE(fs::exists(Ripped("three.wav")));
  EXPECT_EQ(velmor_test::ReadFile(Ripped("one.wav")).size(), 7u);
  ExpectUsersListBack();
}

TEST_F(Rip, ATargetInUseIsNotOverwritten) {
  ASSERT_TRUE(fs::create_directories(ShellRippedFolder()));
  const std::string target = Text("Users/Public/Velmor4/RippedFiles/one.wav", "in use");
  const int fd = open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac")});
  Script(mrNo);
  Script(mrYes);
  Run();
  close(fd);
  EXPECT_EQ(
      Env.Dialogs->Messages(),
      (Lines{"Open the file you want to rip to another file format.", "Do you want to add more files to the list?",
             "File name already exists! Do you want to replace existing file \" one.wav \"?",
             "The file is either read only file or it is used in another process. Velmor can not replace this "
             "file.",
             "File in use, cannot overwrite fie.", "Ripping finished."}));
  EXPECT_EQ(velmor_test::ReadFile(target).size(), 6u);
  EXPECT_FALSE(Form.InUse);
  ExpectConverted(Ripped("two.wav"));
}

TEST_F(Rip, TheSameFileUnderAnotherNameIsNotConvertedOntoItself) {
  ASSERT_TRUE(fs::create_directories(ShellRippedFolder()));
  const std::string target = Ripped("self.wav");
  velmor_test::WriteFile(target, velmor_test::Wav(SourcePcm(), 16, 2, 44100));
  // The folder reached through a link of another name.
  fs::create_directory_symlink(ShellRippedFolder(), Env.Dir / "elsewhere");
  Script(mrOk);
  Choose({Env.Dir / "elsewhere/self.wav"});
  Script(mrNo);
  Run();
  EXPECT_EQ(
      Env.Dialogs->Messages(),
      (Lines{"Open the file you want to rip to another file format.", "Do you want to add more files to the list?",
             "Source file the same as the target file. Process cancelled.", "Ripping finished."}));
  ExpectConverted(target);
}

TEST_F(Rip, FailedEntriesAreNamedAtTheEndAndLeaveNoFile) {
  const std::string bad = Text("src/bad.flac", std::string(5000, 'x'));
  Script(mrOk);
  Choose({Flac("one.flac"), bad, Flac("two.flac")});
  Script(mrNo);
  Run();
  const Lines messages = Env.Dialogs->Messages();
  ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[2].rfind("Ripping finished.\n\nThese files could not be converted:\nbad.flac: ", 0), 0u)
      << messages[2];
  EXPECT_FALSE(fs::exists(Ripped("bad.wav")));
  ExpectConverted(Ripped("one.wav"));
  ExpectConverted(Ripped("two.wav"));
}

TEST_F(Rip, AnEntryWhoseWriterCannotStartIsNamedAndTheBatchStillEnds) {
  // The writer is still held by a run of its own (paused), so its Run refuses.
  const std::string held = Env.Dir / "src/held.wav";
  velmor_test::WriteFile(held, velmor_test::Wav(velmor_test::TonePcm(16, 2, 441000), 16, 2, 44100));
  Form.WaveIn1.SetFileName(held);
  Form.WaveOut1.SetInput(&Form.WaveIn1);
  Form.WaveOut1.SetFileName(Env.Dir / "held-out.wav");
  Form.WaveOut1.SetDelay(100);  // slow enough to be caught running
  Form.WaveOut1.Run();
  // Once it writes (a pause asked for before that is dropped by the writer's start).
  for (int i = 0; i < 5000 && Form.WaveIn1.Position() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Form.WaveOut1.Pause();
  Form.WaveOut1.SetDelay(0);
  ASSERT_TRUE(Form.WaveOut1.IsBusy());
  Script(mrOk);
  Choose({Env.Dir / "src/held.wav"});
  Script(mrNo);
  Run();
  EXPECT_FALSE(Form.Ripping);
  EXPECT_EQ(Env.Dialogs->Messages().back(),
            "Ripping finished.\n\nThese files could not be converted:\nheld.wav: Component is Busy");
  EXPECT_FALSE(Form.WaveOut1.IsBusy());
}

TEST_F(Rip, AMissingEntryIsNamedAndPassedOver) {
  const std::string gone = Flac("gone.flac");
  const std::string list = Text("src/l.slist", gone + "\r\n" + Flac("one.flac") + "\r\nNone\r\nNone\r\n");
  Script(mrOk);
  Choose({list}, 2);
  Env.Dialogs->Answer(mrNo, [&] { fs::remove(gone); });
  Run();
  EXPECT_EQ(Env.Dialogs->Messages(), (Lines{"Open the file you want to rip to another file format.",
                                            "Do you want to add more files to the list?",
                                            "The file \"gone.flac\" could not be found!", "Ripping finished."}));
  ExpectConverted(Ripped("one.wav"));
}

TEST_F(Rip, StoppingAnEntryGoesOnWithTheNext) {
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac")});
  Script(mrNo);
  FormsGuarded([&] { Form.SpBtnRipFile->Click(); });
  ASSERT_TRUE(Form.Ripping);
  // Stop ends the converting entry's writer without waiting: its done follows, after the
  // click, and the reader keeps its file for a worker that may not have opened it yet.
  const std::string reading = Form.FLACIn1.FileName();
  Form.SpBtnStop->Click();
  EXPECT_TRUE(Form.Ripping);
  EXPECT_EQ(Form.FLACIn1.FileName(), reading);
  WaitForTheEnd();
  EXPECT_EQ(Form.FLACIn1.FileName(), "");
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
  ExpectConverted(Ripped("two.wav"));
}

// Stopped over an earlier file, the entry leaves that file as it was and nothing of its own;
// where there was none, what it wrote stays under the name.
TEST_F(Rip, StoppingAConversionOverAnEarlierFileKeepsThatFile) {
  ASSERT_TRUE(fs::create_directories(ShellRippedFolder()));
  Text("Users/Public/Velmor4/RippedFiles/one.wav", "old one");
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac")});
  Script(mrNo);
  Script(mrYes);
  // Slow enough to be caught running.
  Form.WaveOut1.SetDelay(50);
  FormsGuarded([&] { Form.SpBtnRipFile->Click(); });
  ASSERT_TRUE(Form.Ripping);
  QTest::mouseClick(Form.SpBtnStop, Qt::LeftButton);
  // The next entry starts once the stopped one has ended; it is stopped too.
  while (Form.Ripping && Form.Selected == 0) {
    TAuMainThread::Instance().ProcessQueue();
    QCoreApplication::processEvents();
  }
  if (Form.Ripping) QTest::mouseClick(Form.SpBtnStop, Qt::LeftButton);
  WaitForTheEnd();
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
  EXPECT_EQ(velmor_test::ReadFile(Ripped("one.wav")).size(), 7u);
  EXPECT_TRUE(fs::is_regular_file(Ripped("two.wav")));
  Lines names;
  for (const auto& entry : fs::directory_iterator(ShellRippedFolder()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{"one.wav", "two.wav"}));
  Form.WaveOut1.SetDelay(0);
}

TEST_F(Rip, QuittingDuringABatchStillOffersToSaveTheUsersList) {
  MakeUsersList();
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac")});
  Script(mrNo);
  FormsGuarded([&] { Form.SpBtnRipFile->Click(); });
  ASSERT_TRUE(Form.Ripping);
  Form.WillCloseApp = true;  // as Quit leaves it; the entry ends, and the next step sees it
  Script(mrYes);
  WaitForTheEnd();
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Do you want to save changes to \" mine.slist \"?");
  Lines lines;
  ASSERT_TRUE(ReadTextLines(Env.Dir / "mine.slist", lines));
  EXPECT_EQ(lines, (Lines{Env.Dir / "a.wav", Env.Dir / "b.wav", "None", "None"}));
  EXPECT_FALSE(fs::exists(Ripped("two.wav")));
}

TEST_F(Rip, ConvertDuringATrackChangeIsRefusedAndTheUsersListKeepsItsMark) {
  MakeUsersList();
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {Flac("one.flac")}, 1});
  Form.SpBtnOpen->click();
  ASSERT_EQ(Form.PlaylistCount(), 3);
  QListWidget* list = Form.LBoxFiles;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
  ASSERT_EQ(Form.Selected, 2);
  // The entry is decoded before it plays: the track change lasts until the decode is done.
  Form.SpBtnPlay->click();
  ASSERT_TRUE(Form.NextOrPrev);
  Env.Dialogs->Clear();
  Form.SpBtnRipFile->click();
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{"Velmor is busy, please try again later."});
  EXPECT_FALSE(Form.Ripping);
  EXPECT_TRUE(Form.ListChange);
  EXPECT_FALSE(Form.TmpListSaved);
  EXPECT_EQ(Names(), (Lines{"a.wav", "b.wav", "one.flac"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Form.NextOrPrev && std::chrono::steady_clock::now() < deadline) {
    TAuMainThread::Instance().ProcessQueue();
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  EXPECT_FALSE(Form.NextOrPrev);
  EXPECT_TRUE(Form.SpBtnPlay->GetDown());
  // Quit still asks to save the edited list; Cancel keeps the program running.
  Env.Dialogs->Clear();
  Script(mrCancel);
  Form.SpBtnClose->click();
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{"Do you want to save changes to \" mine.slist \"?"});
  EXPECT_TRUE(Env.Shell->Ended.empty());
  EXPECT_TRUE(Form.ListChange);
}

TEST_F(Rip, QuitDuringABatchCancelledAtItsPromptLetsTheBatchGoOn) {
  MakeUsersList();
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac")});
  Script(mrNo);
  Form.SpBtnRipFile->click();
  ASSERT_TRUE(Form.Ripping);
  // Quit ends the entry under way; the prompt comes before the next.
  Script(mrCancel);
  Form.SpBtnClose->click();
  WaitForTheEnd();
  EXPECT_EQ(Env.Dialogs->Messages().front(), "Open the file you want to rip to another file format.");
  EXPECT_NE(std::find(Env.Dialogs->Messages().begin(), Env.Dialogs->Messages().end(),
                      "Do you want to save changes to \" mine.slist \"?"),
            Env.Dialogs->Messages().end());
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
  EXPECT_TRUE(Env.Shell->Ended.empty());
  EXPECT_FALSE(Form.WillCloseApp);
  ExpectConverted(Ripped("two.wav"));
  ExpectUsersListBack();
}

// Ctrl+Q while an entry converts, Yes to save the user's list, and its folder has gone (for
// root too): the failure is said, and the Quit is cancelled as Cancel cancels it.
TEST_F(Rip, QuitDuringABatchWhoseListCannotBeSavedSaysSoAndTheProgramStays) {
  MakeUsersList("Lists/mine.slist");
  Script(mrOk);
  Choose({Flac("one.flac"), Flac("two.flac")});
  Script(mrNo);
  Form.activateWindow();
  QApplication::processEvents();
  QTest::mouseClick(Form.SpBtnRipFile, Qt::LeftButton);
  ASSERT_TRUE(Form.Ripping);
  fs::remove_all(Env.Dir / "Lists");
  const std::string list = Env.Dir / "Lists/mine.slist";
  Script(mrYes);
  Script(mrOk);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
  WaitForTheEnd();
  const Lines messages = Env.Dialogs->Messages();
  const auto prompt = std::find(messages.begin(), messages.end(), "Do you want to save changes to \" mine.slist \"?");
  ASSERT_NE(prompt, messages.end());
  ASSERT_NE(prompt + 1, messages.end());
  EXPECT_EQ(prompt[1], "Cannot create file \"" + list + "\". (" + std::strerror(ENOENT) + ")");
  EXPECT_EQ(messages.back(), "Ripping finished.");
  EXPECT_EQ(Env.Dialogs->Unanswered(), 0u);
  EXPECT_TRUE(Env.Shell->Ended.empty());
  EXPECT_FALSE(Form.WillCloseApp);
  ExpectConverted(Ripped("two.wav"));
  // The change is still there, unsaved; a click on an entry and Stop leave the program running.
  ExpectUsersListBack("Lists/mine.slist");
  QListWidget* rows = Form.LBoxFiles;
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
  QTest::mouseClick(Form.SpBtnStop, Qt::LeftButton);
  EXPECT_TRUE(Env.Shell->Ended.empty());
  EXPECT_FALSE(Form.ReadyClose);
  // A second Quit asks again.
  Env.Dialogs->Clear();
  Script(mrNo);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{"Do you want to save changes to \" mine.slist \"?"});
  EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
}

// Quit while the last entry converts: the batch ends, and the program does not end with the
// user's list unasked; once the list is back the Quit goes on and asks for it. Its Cancel
// leaves a program that a later Stop keeps.
TEST_F(Rip, QuitDuringTheLastEntryGoesOnOnceTheListIsBack) {
  for (TFModalResult answer : {mrCancel, mrNo}) {
    SCOPED_TRACE(answer);
    Env.Dialogs->Clear();
    MakeUsersList();
    Script(mrOk);
    Choose({Flac(answer == mrCancel ? "one.flac" : "two.flac")});
    Script(mrNo);
    Form.activateWindow();
    QApplication::processEvents();
    QTest::mouseClick(Form.SpBtnRipFile, Qt::LeftButton);
    ASSERT_TRUE(Form.Ripping);
    Env.Dialogs->Clear();
    Script(mrOk);
    Script(answer);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    WaitForTheEnd();
    EXPECT_EQ(Env.Dialogs->Messages(),
              (Lines{"Ripping finished.", "Do you want to save changes to \" mine.slist \"?"}));
    if (answer == mrNo) {
      EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
      break;
    }
    EXPECT_TRUE(Env.Shell->Ended.empty());
    EXPECT_FALSE(Form.WillCloseApp);
    ExpectUsersListBack();
    QTest::mouseClick(Form.SpBtnStop, Qt::LeftButton);
    EXPECT_TRUE(Env.Shell->Ended.empty());
    Script(mrNo);
    FormsGuarded([&] { Form.CloseAllFiles(); });
  }
}

TEST_F(Rip, OtherCommandsAreRefusedWhileAnEntryConverts) {
  Script(mrOk);
  Choose({Flac("one.flac")});
  Script(mrNo);
  FormsGuarded([&] { Form.SpBtnRipFile->Click(); });
  ASSERT_TRUE(Form.Ripping);
  EXPECT_TRUE(Form.SpBtnPlay->GetDown());
  Env.Dialogs->Clear();
  Form.SpBtnRipFile->Click();
  Form.SpBtnCloseAll->Click();
  Form.SpBtnCloseFile->Click();
  Form.SpBtnOpen->Click();
  const std::string busy = "Velmor is busy, please try again later.";
  EXPECT_EQ(Env.Dialogs->Messages(), (Lines{busy, busy, busy}));
  EXPECT_EQ(Form.PlaylistCount(), 1);
  WaitForTheEnd();
  // A late done of a writer that is not converting changes nothing.
  Env.Dialogs->Clear();
  Form.TTAOut1.OnDone(&Form.TTAOut1);
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
}

TEST_F(Rip, TheDesktopLinkReplacesOnlyALink) {
  const fs::path link = Env.Dir / "Desktop/RippedFiles";
  fs::create_directory_symlink(Env.Dir / "src", link);
  EXPECT_EQ(Form.CreateShortcut(ShellRippedFolder(), TForm1Player::slDesktop, "", "", "", "Description"),
            link.string());
  EXPECT_EQ(fs::read_symlink(link), ShellRippedFolder());
  EXPECT_EQ(Form.CreateShortcut(ShellRippedFolder(), TForm1Player::slStartMenu, "", "", "", ""), "");
  // The user's own folder of that name stays as it is.
  fs::remove(link);
  fs::create_directory(link);
  Text("Desktop/RippedFiles/mine.txt", "keep");
  EXPECT_EQ(Form.CreateShortcut(ShellRippedFolder(), TForm1Player::slDesktop, "", "", "", ""), "");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(link / "mine.txt"));
}

// Convert/Rip into a converted-files folder that is read-only, full from the start, full half
// way through the file or at its last page, in every format, through the format box and the
// Convert button. The entry is named at the batch's end with the writer's text and the
// system's reason, the window is stopped and idle, no part of the file is left, and once the
// folder has room again the next batch converts it.
TEST_F(Rip, AConversionIntoAFullOrReadOnlyFolderIsNamedWithTheSystemsReasonInEveryFormat) {
  // Longer than an APE frame (6.7 s), so that the APE writer writes one half way.
  const std::string source = Text("src/song.wav", "");
  velmor_test::WriteFile(source, velmor_test::Wav(velmor_test::TonePcm(16, 2, 44100 * 8, 44100), 16, 2, 44100));
  velmor_test::TTmpfs folder(ShellRippedFolder(), "8m");
  if (!folder.Mounted) GTEST_SKIP() << folder.Why;
  const char* extensions[] = {".wav", ".tta", ".ogg", ".flac", ".ape", ".mpc", ".wv", ".wma"};
  enum TStage { ReadOnly, AtOpen, HalfWay, AtTheLastPage };
  const struct {
    TStage Stage;
    const char* Name;
    const char* Reason;
  } stages[] = {{ReadOnly, "read-only", "Read-only file system"},
                {AtOpen, "full from the start", "No space left on device"},
                {HalfWay, "full half way", "No space left on device"},
                {AtTheLastPage, "full at the last page", "No space left on device"}};
  constexpr std::uint64_t kPage = 4096;
  const auto convert = [&] {
    Env.Dialogs->Clear();
    Script(mrOk);
    Choose({source});
    Script(mrNo);
    QTest::mouseClick(Form.SpBtnRipFile, Qt::LeftButton);
    WaitForTheEnd();
  };
  for (int format = 0; format < 8; ++format) {
    const std::string target = Ripped(std::string("song") + extensions[format]);
    SCOPED_TRACE(extensions[format]);
    // The format chosen in its box, with the keyboard.
    Form.activateWindow();
    Form.CBoxFormat->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), Form.CBoxFormat);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    for (int i = 0; i < format; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_EQ(Form.sRipExt, extensions[format]);
    // The whole file's pages, converted once into the folder.
    convert();
    ASSERT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
    const std::uint64_t pages = (fs::file_size(target) + kPage - 1) / kPage;
    ASSERT_GE(pages, 4u);
    fs::remove(target);
    for (const auto& [stage, stageName, reason] : stages) {
      SCOPED_TRACE(stageName);
      if (stage == ReadOnly) {
        ASSERT_TRUE(folder.ReadOnly(true));
      } else {
        ASSERT_TRUE(folder.Fill(stage == AtOpen ? 0 : stage == HalfWay ? pages / 2 * kPage : (pages - 1) * kPage));
      }
      convert();
      const Lines messages = Env.Dialogs->Messages();
      ASSERT_FALSE(messages.empty());
      const std::string named = "Ripping finished.\n\nThese files could not be converted:\nsong.wav: ";
      ASSERT_EQ(messages.back().substr(0, named.size()), named) << messages.back();
      // The system's message itself where the file cannot be made; else the writer's text with
      // the reason in brackets.
      const std::string why = messages.back().substr(named.size());
      EXPECT_TRUE(why == reason || why.find(std::string("(") + reason + ")") != std::string::npos) << why;
      EXPECT_FALSE(Form.Ripping);
      EXPECT_FALSE(Form.Progress);
      EXPECT_TRUE(Form.SpBtnStop->GetDown());
      EXPECT_FALSE(Form.SpBtnPlay->GetDown());
      EXPECT_EQ(folder.Listing(), Lines{}) << "no part of the file is left";
      if (stage == ReadOnly) {
        ASSERT_TRUE(folder.ReadOnly(false));
      } else {
        folder.Unfill();
      }
      // With room again the next batch converts the entry.
      convert();
      EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
      EXPECT_TRUE(fs::is_regular_file(target));
      EXPECT_GT(fs::file_size(target), (pages - 1) * kPage);
      fs::remove(target);
    }
  }
}

}  // namespace
