// Every file the program writes but a recording, written where it cannot be: a read-only
// folder, a full one, a path taken by a folder. Each through the user's own path: the box
// says what failed, the window keeps one true state, no half-made file is left and an
// earlier good one is kept whole, and once the cause is gone the next click works.
//
// The folders are small tmpfs mounts (as root); where mounting is refused those rows are
// skipped with the reason.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StartupFixtures.h"
#include "app/AppPrompts.h"
#include "app/AppTextFile.h"
#include "app/Unit2Prop.h"
#include "audio_files/ACS_MainThread.h"
#include "platform/forms/FormsModal.h"
#include "platform/shell/ShellFolders.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tmpfs.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using velmor_test::Bytes;

enum class TBlock { ReadOnly, Full, Taken };

const char* NameOf(TBlock AHow) {
  switch (AHow) {
    case TBlock::ReadOnly: return "read-only folder";
    case TBlock::Full: return "full folder";
    case TBlock::Taken: return "a folder where the file goes";
  }
  return "";
}

// The file the program writes, in a folder on a tmpfs of its own; Break() blocks its write
// as the case says, Mend() lifts the block.
class TBlockedFile {
 public:
  TBlockedFile(TBlock AHow, const fs::path& AFile, const std::string& AGood, const char* ASize = "256k")
      : How(AHow), File(AFile), Folder(AFile.parent_path(), ASize), Why(Folder.Why) {
    if (!Folder.Mounted) return;
    if (!AGood.empty()) velmor_test::WriteText(File.string(), AGood);
    Good = AGood;
  }

  bool Ready() const { return Folder.Mounted; }
  void Break() {
    switch (How) {
      case TBlock::ReadOnly: ASSERT_TRUE(Folder.ReadOnly(true)) << std::strerror(errno); break;
      case TBlock::Full: ASSERT_TRUE(Folder.Fill()); break;
      case TBlock::Taken:
        fs::remove(File);
        fs::create_directories(File / "inside");
        Good.clear();
        break;
    }
  }
  void Mend() {
    switch (How) {
      case TBlock::ReadOnly: ASSERT_TRUE(Folder.ReadOnly(false)) << std::strerror(errno); break;
      case TBlock::Full: Folder.Unfill(); break;
      case TBlock::Taken: fs::remove_all(File); break;
    }
  }
  void Fill(std::uint64_t AFree) { ASSERT_TRUE(Folder.Fill(AFree)); }
  Lines Listing() const { return Folder.Listing(); }
  // The earlier good file is there, whole.
  void ExpectGoodKept() const {
    if (Good.empty()) return;
    Lines lines;
    EXPECT_TRUE(ReadTextLines(File.string(), lines));
    EXPECT_EQ(lines, DecodeTextLines(Good));
  }

  const TBlock How;
  const fs::path File;
  velmor_test::TTmpfs Folder;
  std::string Good;
  const std::string Why;
};

constexpr TBlock kBlocks[] = {TBlock::ReadOnly, TBlock::Full, TBlock::Taken};

// The system's reason each block gives a write.
std::string ReasonOf(TBlock AHow) {
  switch (AHow) {
    case TBlock::ReadOnly: return std::strerror(EROFS);
    case TBlock::Full: return std::strerror(ENOSPC);
    case TBlock::Taken: return std::strerror(EISDIR);
  }
  return "";
}

std::string CannotCreate(const fs::path& APath) { return "Cannot create file \"" + APath.string() + "\"."; }

class SaveFailures : public ::testing::Test {
 protected:
  SaveFailures() {
    SetMidiLibrary(Midi);
    FPreviousRunner = SetModalRunner([this](QDialog& ADialog) {
      ADialog.show();
      if (WhileShown) WhileShown(static_cast<TForm2Prop&>(ADialog));
      if (ADialog.isVisible()) ADialog.reject();
      return ADialog.result();
    });
  }
  ~SaveFailures() override {
    Prop.reset();
    Form.reset();
    SetModalRunner(FPreviousRunner);
  }
  TWatchedForm& Start() {
    Prop.reset();
    Form.reset();
    Form = std::make_unique<TWatchedForm>();
    Form->show();
    Prop = std::make_unique<TForm2Prop>(*Form, Form.get());
    // The start-up sequence's first tick (its properties prompt) is no part of these cases.
    Form->TimerMess->SetEnabled(false);
    Form->activateWindow();
    QApplication::processEvents();
    return *Form;
  }
  void Key(int AKey, Qt::KeyboardModifiers AModifiers = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, static_cast<Qt::Key>(AKey), AModifiers);
  }
  std::string Wav(const std::string& AName) {
    const std::string path = Env.Dir / ("src/" + AName);
    fs::create_directories(Env.Dir / "src");
    velmor_test::WriteFile(path, velmor_test::SilentWav(4410));
    return path;
  }
  // A list opened from AList and then added to, so that it has a change to save.
  void OpenChangedList(const std::string& AList, const std::string& AFirst, const std::string& ASecond) {
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {AList}, 2});
    Form->MenuOpenPlayList->trigger();
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {ASecond}, 1});
    Form->MenuOpenAudioFile->trigger();
    ASSERT_EQ(Form->LBoxFiles->count(), 2);
    ASSERT_EQ(Form->sListName, AList);
    ASSERT_TRUE(Form->ListChange);
    (void)AFirst;
    Env.Dialogs->Clear();
  }
  // Settings of the user's, with a volume the window does not have.
  static std::string GoodSettings() {
    Lines good = DefaultSettingsLines();
    good[4] = "1234";
    std::string text;
    for (const std::string& line : good) text += line + "\r\n";
    return text;
  }
  // Started on its defaults; the user's settings are put back in their file afterwards.
  void StartOnDefaults() {
    const std::string settings = GoodSettings();
    fs::remove(ShellSettingsFile());
    Start();
    velmor_test::WriteText(ShellSettingsFile(), settings);
  }
  static void Skipped(const TBlockedFile& AFile) {
    std::cout << "[ SKIPPED  ] " << NameOf(AFile.How) << ": " << AFile.Why << "\n";
  }

  TAppEnvironment Env;
  TScopedVirtualDevices Devices;
  std::shared_ptr<TDevicesMidi> Midi = std::make_shared<TDevicesMidi>();
  std::unique_ptr<TWatchedForm> Form;
  std::unique_ptr<TForm2Prop> Prop;
  std::function<void(TForm2Prop&)> WhileShown;

 private:
  TFModalRunner FPreviousRunner;
};

// The playlist: Save (F9) to the file it came from, Save As onto an earlier list, and Yes at
// Quit's prompt. The list keeps its name, its change and its earlier file; the next save
// to a good place works.
TEST_F(SaveFailures, APlaylistThatCannotBeSavedKeepsItsNameItsChangeAndItsEarlierFile) {
  enum TWay { Save, SaveAs, QuitYes };
  for (TWay way : {Save, SaveAs, QuitYes}) {
    for (TBlock how : kBlocks) {
      SCOPED_TRACE(std::string(way == Save ? "Save" : way == SaveAs ? "Save As" : "Quit, Yes") + ", " + NameOf(how));
      Env.Dialogs->Clear();
      Env.Shell->Ended.clear();
      const std::string a = Wav("a.wav"), b = Wav("b.wav");
      // Save As goes from a list in a good folder onto one in the blocked folder.
      const fs::path home = Env.Dir / "Home/Mix.slist";
      fs::create_directories(home.parent_path());
      ASSERT_TRUE(WriteTextLines(home, {a, "None"}));
      TBlockedFile target(how, Env.Dir / "Blocked/Old.slist", a + "\r\nNone\r\n");
      if (!target.Ready()) {
        Skipped(target);
        continue;
      }
      Start();
      const std::string from = way == SaveAs ? home.string() : target.File.string();
      OpenChangedList(from, a, b);
      target.Break();
      const Lines before = target.Listing();
      Lines asked;
      if (way == Save) {
        Key(Qt::Key_F9);
        asked = {CannotCreate(target.File) + " (" + ReasonOf(how) + ")"};
      } else if (way == SaveAs) {
        Env.Dialogs->Answer(TFFileDialogAnswer{true, {target.File.string()}, 1});
        Env.Dialogs->Answer(mrYes);
        Form->MenuSavePlayListAs->trigger();
        asked = {"List name already exists! Do you want to replace existing file \" Old.slist \"?",
                 CannotCreate(target.File) + " (" + ReasonOf(how) + ")"};
      } else {
        Env.Dialogs->Answer(mrYes);
        Key(Qt::Key_Q, Qt::ControlModifier);
        asked = {"Do you want to save changes to \" Old.slist \"?", CannotCreate(target.File) + " (" + ReasonOf(how) + ")"};
      }
      EXPECT_EQ(Env.Dialogs->Messages(), asked);
      EXPECT_EQ(Env.Dialogs->Unanswered(), 0u);
      EXPECT_TRUE(Env.Shell->Ended.empty());
      EXPECT_EQ(Form->sListName, from);
      EXPECT_TRUE(Form->ListOpened);
      EXPECT_TRUE(Form->ListChange);
      EXPECT_EQ(Form->LBoxFiles->count(), 2);
      EXPECT_EQ(target.Listing(), before);
      target.ExpectGoodKept();
      // The next Save goes where the list came from; with the block lifted it works.
      Env.Dialogs->Clear();
      target.Mend();
      Key(Qt::Key_F9);
      EXPECT_TRUE(Env.Dialogs->Messages().empty());
      EXPECT_FALSE(Form->ListChange);
      Lines lines;
      EXPECT_TRUE(ReadTextLines(from, lines));
      EXPECT_EQ(lines, (Lines{a, b, "None", "None"}));
      if (way == SaveAs) {
        Env.Dialogs->Answer(TFFileDialogAnswer{true, {target.File.string()}, 1});
        if (how != TBlock::Taken) Env.Dialogs->Answer(mrYes);
        Form->MenuSavePlayListAs->trigger();
        EXPECT_EQ(Form->sListName, target.File.string());
        EXPECT_TRUE(ReadTextLines(target.File.string(), lines));
        EXPECT_EQ(lines, (Lines{a, b, "None", "None"}));
      }
      Prop.reset();
      Form.reset();
    }
  }
}

// The settings at a confirmed properties dialog: said with the system's reason, the earlier
// file kept, the program going on; the next OK with the block lifted writes them.
TEST_F(SaveFailures, SettingsThatCannotBeWrittenAtPropertiesOkAreSaidWithTheirReason) {
  for (TBlock how : kBlocks) {
    SCOPED_TRACE(NameOf(how));
    Env.Dialogs->Clear();
    Env.Shell->Ended.clear();
    Midi->Destroyed = 0;
    TBlockedFile settings(how, ShellSettingsFile(), GoodSettings());
    if (!settings.Ready()) {
      Skipped(settings);
      continue;
    }
    StartOnDefaults();
    settings.Break();
    const Lines before = settings.Listing();
    const auto confirm = [&] {
      bool accepted = false;
      WhileShown = [&](TForm2Prop& AProp) {
        AProp.BtnOK->click();
        accepted = AProp.result() == QDialog::Accepted && !AProp.isVisible();
      };
      QTest::mouseClick(Form->SpBtnProp, Qt::LeftButton);
      WhileShown = {};
      EXPECT_TRUE(accepted);
    };
    confirm();
    EXPECT_EQ(Env.Dialogs->Messages(), Lines{CannotCreate(ShellSettingsFile()) + " (" + ReasonOf(how) + ")"});
    EXPECT_EQ(settings.Listing(), before);
    settings.ExpectGoodKept();
    EXPECT_TRUE(Env.Shell->Ended.empty());
    EXPECT_FALSE(Form->WillCloseApp);
    EXPECT_EQ(Midi->Destroyed, 0);
    // The next click works.
    QTest::mouseClick(Form->SpBtnStop, Qt::LeftButton);
    EXPECT_TRUE(Env.Shell->Ended.empty());
    Env.Dialogs->Clear();
    settings.Mend();
    confirm();
    EXPECT_TRUE(Env.Dialogs->Messages().empty());
    const Lines lines = SettingsLines();
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[4], "2000");
    Prop.reset();
    Form.reset();
  }
}

// The settings at Quit, by every way a user quits: said with the system's reason, and the
// program ends all the same, the rest of the close done (the MIDI library let go, the
// temporary files removed), the earlier settings file kept whole.
TEST_F(SaveFailures, SettingsThatCannotBeWrittenAtQuitAreSaidAndTheProgramEnds) {
  enum TQuit { CtrlQ, TitleBar, FileClose, QuitButton };
  const struct {
    const char* Name;
    TQuit How;
  } quits[] = {{"Ctrl+Q", CtrlQ},
               {"the title bar's close (Alt+F4)", TitleBar},
               {"File, Close", FileClose},
               {"the Quit button", QuitButton}};
  for (const auto& q : quits) {
    for (TBlock how : kBlocks) {
      SCOPED_TRACE(std::string(q.Name) + ", " + NameOf(how));
      Env.Dialogs->Clear();
      Env.Shell->Ended.clear();
      Midi->Destroyed = 0;
      TBlockedFile settings(how, ShellSettingsFile(), GoodSettings());
      if (!settings.Ready()) {
        Skipped(settings);
        continue;
      }
      StartOnDefaults();
      // A decoded entry's file the close removes.
      const std::string decoded = Form->sTempDir + "/VelmorM4Play0.wav";
      velmor_test::WriteFile(decoded, velmor_test::SilentWav(441));
      settings.Break();
      const Lines before = settings.Listing();
      switch (q.How) {
        case CtrlQ: Key(Qt::Key_Q, Qt::ControlModifier); break;
        case TitleBar: Form->close(); break;
        case FileClose: Form->MenuQuit->trigger(); break;
        case QuitButton: QTest::mouseClick(Form->SpBtnClose, Qt::LeftButton); break;
      }
      EXPECT_EQ(Env.Dialogs->Messages(), Lines{CannotCreate(ShellSettingsFile()) + " (" + ReasonOf(how) + ")"});
      EXPECT_EQ(Env.Dialogs->Unanswered(), 0u);
      EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
      EXPECT_TRUE(Form->ReadyClose);
      EXPECT_EQ(Midi->Destroyed, 1);
      EXPECT_FALSE(fs::exists(decoded));
      EXPECT_EQ(settings.Listing(), before);
      settings.ExpectGoodKept();
      settings.Mend();
      Prop.reset();
      Form.reset();
    }
  }
}

// The lyrics text, saved over an earlier one.
TEST_F(SaveFailures, ALyricsTextThatCannotBeSavedIsSaidAndTheEarlierOneKept) {
  for (TBlock how : kBlocks) {
    SCOPED_TRACE(NameOf(how));
    Env.Dialogs->Clear();
    TBlockedFile text(how, Env.Dir / "Words/song.txt", "old words\n");
    if (!text.Ready()) {
      Skipped(text);
      continue;
    }
    Start();
    Form->MemoKar->setPlainText("new words");
    text.Break();
    const Lines before = text.Listing();
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {text.File.string()}, 1});
    Env.Dialogs->Answer(mrYes);
    Form->SpBtnSaveATxt->click();
    EXPECT_EQ(Env.Dialogs->Messages(), (Lines{ReplaceFilePrompt("song.txt"),
                                              "Cannot create " + text.File.string() + ". (" + ReasonOf(how) + ")"}));
    EXPECT_EQ(text.Listing(), before);
    text.ExpectGoodKept();
    Env.Dialogs->Clear();
    text.Mend();
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {text.File.string()}, 1});
    if (how != TBlock::Taken) Env.Dialogs->Answer(mrYes);
    Form->SpBtnSaveATxt->click();
    Lines lines;
    EXPECT_TRUE(ReadTextLines(text.File.string(), lines));
    EXPECT_EQ(lines, Lines{"new words"});
    Prop.reset();
    Form.reset();
  }
}

// Saves through a link: the list (Save As onto the link), the lyrics text and the settings
// (Properties OK), each through a link whose file does not exist yet, by a relative link,
// a chain of two and an absolute one; the file is made where the links lead and the links
// stay. Where the file's folder is not there (a synced folder not mounted) the save fails
// with the system's reason and the link stays as it was.
TEST_F(SaveFailures, ASaveThroughALinkWritesTheFileItNamesAndKeepsTheLink) {
  enum TWhat { List, Lyrics, Settings };
  enum TLink { Relative, Chain, Absolute, FolderMissing };
  const char* const whatNames[] = {"list", "lyrics", "settings"};
  const char* const linkNames[] = {"relative link", "chain of two links", "absolute link", "its folder missing"};
  for (TWhat what : {List, Lyrics, Settings}) {
    for (TLink link : {Relative, Chain, Absolute, FolderMissing}) {
      SCOPED_TRACE(std::string(whatNames[what]) + ", " + linkNames[link]);
      Env.Dialogs->Clear();
      const std::string a = Wav("a.wav"), b = Wav("b.wav");
      const fs::path synced = Env.Dir / "Synced";
      fs::remove_all(synced);
      if (link != FolderMissing) fs::create_directories(synced);
      const std::string fileName = what == List ? "Mix.slist" : what == Lyrics ? "song.txt" : "VelmorM4Properties";
      const fs::path file = synced / fileName;
      const fs::path named = what == Settings ? fs::path(ShellSettingsFile()) : fs::path(Env.Dir / "Links") / fileName;
      if (what == Settings) fs::remove(ShellSettingsFile());
      fs::create_directories(named.parent_path());
      fs::remove(named);
      const fs::path relative = file.lexically_relative(named.parent_path());
      switch (link) {
        case Relative: fs::create_symlink(relative, named); break;
        case Chain:
          fs::remove(named.parent_path() / "hop");
          fs::create_symlink(relative, named.parent_path() / "hop");
          fs::create_symlink("hop", named);
          break;
        case Absolute:
        case FolderMissing: fs::create_symlink(file, named); break;
      }
      const fs::path linkText = fs::read_symlink(named);
      // The settings' link is there at the start too, its file not yet made.
      Start();
      Lines expected;
      std::string failed;
      if (what == List) {
        const fs::path home = Env.Dir / "Home/Mix.slist";
        fs::create_directories(home.parent_path());
        ASSERT_TRUE(WriteTextLines(home, {a, "None"}));
        OpenChangedList(home, a, b);
        Env.Dialogs->Answer(TFFileDialogAnswer{true, {named.string()}, 1});
        Form->MenuSavePlayListAs->trigger();
        expected = {a, b, "None", "None"};
        failed = CannotCreate(named) + " (" + std::strerror(ENOENT) + ")";
      } else if (what == Lyrics) {
        Form->MemoKar->setPlainText("new words");
        Env.Dialogs->Answer(TFFileDialogAnswer{true, {named.string()}, 1});
        Form->SpBtnSaveATxt->click();
        expected = {"new words"};
        failed = "Cannot create " + named.string() + ". (" + std::strerror(ENOENT) + ")";
      } else {
        bool accepted = false;
        WhileShown = [&](TForm2Prop& AProp) {
          AProp.BtnOK->click();
          accepted = AProp.result() == QDialog::Accepted;
        };
        QTest::mouseClick(Form->SpBtnProp, Qt::LeftButton);
        WhileShown = {};
        EXPECT_TRUE(accepted);
        failed = CannotCreate(named) + " (" + std::strerror(ENOENT) + ")";
      }
      std::error_code ec;
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(named, ec)));
      EXPECT_EQ(fs::read_symlink(named, ec), linkText);
      if (link == FolderMissing) {
        EXPECT_EQ(Env.Dialogs->Messages(), Lines{failed});
        EXPECT_FALSE(fs::exists(synced));
      } else {
        EXPECT_TRUE(Env.Dialogs->Messages().empty()) << ::testing::PrintToString(Env.Dialogs->Messages());
        Lines lines;
        EXPECT_TRUE(ReadTextLines(file.string(), lines));
        if (what == Settings) {
          EXPECT_EQ(lines.size(), 34u);
        } else {
          EXPECT_EQ(lines, expected);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(synced), fs::directory_iterator()), 1);
      }
      if (what == Settings) fs::remove(ShellSettingsFile());
      Prop.reset();
      Form.reset();
    }
  }
}

// Convert/Rip keeps the user's list aside in the temporary folder before it takes it away:
// where that cannot be written the batch does not start and the list stays as it was.
TEST_F(SaveFailures, ABatchWhoseWorkingListCannotBeWrittenDoesNotStartAndLeavesTheList) {
  for (TBlock how : kBlocks) {
    SCOPED_TRACE(NameOf(how));
    Env.Dialogs->Clear();
    const std::string a = Wav("a.wav"), b = Wav("b.wav");
    const fs::path home = Env.Dir / "Home/Mix.slist";
    fs::create_directories(home.parent_path());
    ASSERT_TRUE(WriteTextLines(home, {a, "None"}));
    fs::remove_all(Env.Dir / "Temp");
    TBlockedFile working(how, Env.Dir / "Temp/VelmorM4TempList.slist", "");
    if (!working.Ready()) {
      Skipped(working);
      continue;
    }
    Start();
    ASSERT_EQ(fs::path(Form->RipListFile()).lexically_normal(), working.File.lexically_normal());
    OpenChangedList(home, a, b);
    Form->Selected = 1;
    Form->SelectEntry(1);
    working.Break();
    const Lines before = working.Listing();
    QTest::mouseClick(Form->SpBtnRipFile, Qt::LeftButton);
    EXPECT_EQ(Env.Dialogs->Messages(), Lines{CannotCreate(Form->RipListFile()) + " (" + ReasonOf(how) + ")"});
    EXPECT_FALSE(Form->Ripping);
    EXPECT_FALSE(Form->TmpListSaved);
    EXPECT_EQ(Form->LBoxFiles->count(), 2);
    EXPECT_EQ(Form->sListName, home.string());
    EXPECT_TRUE(Form->ListOpened);
    EXPECT_TRUE(Form->ListChange);
    EXPECT_EQ(Form->Selected, 1);
    EXPECT_EQ(working.Listing(), before);
    // The block lifted, the command starts the batch; cancelled, the list comes back.
    Env.Dialogs->Clear();
    working.Mend();
    Env.Dialogs->Answer(mrOk);
    Env.Dialogs->Answer(TFFileDialogAnswer{false, {}, 1});
    QTest::mouseClick(Form->SpBtnRipFile, Qt::LeftButton);
    EXPECT_EQ(Env.Dialogs->Messages(),
              (Lines{"Open the file you want to rip to another file format.", "Ripping cancelled."}));
    EXPECT_EQ(Form->LBoxFiles->count(), 2);
    EXPECT_EQ(Form->sListName, home.string());
    EXPECT_TRUE(Form->ListChange);
    Prop.reset();
    Form.reset();
  }
}

// Convert/Rip into the converted-files folder when it is read-only, full from the start, or
// full at the last block of the entry; and over an earlier conversion of the same name when
// the folder is full. The entry is named at the batch's end with the system's reason, no part
// of it is left, an earlier conversion it was to replace is kept whole, and the next batch
// converts it.
TEST_F(SaveFailures, AConversionThatCannotBeWrittenIsNamedLeavesNoPartAndKeepsAnEarlierOne) {
  const Bytes pcm = velmor_test::TonePcm(16, 2, 22050, 44100);
  const fs::path source = velmor_test::MadeByTool("save-failures-source.flac",
                                                  "ffmpeg -nostdin -y -loglevel error -f wav -i {in} {out}",
                                                  velmor_test::Wav(pcm, 16, 2, 44100));
  if (source.empty()) GTEST_SKIP() << "ffmpeg is missing";
  fs::create_directories(Env.Dir / "Desktop");
  fs::create_directories(Env.Dir / "src");
  const std::string flac = Env.Dir / "src/one.flac";
  fs::copy_file(source, flac, fs::copy_options::overwrite_existing);
  const fs::path target = fs::path(ShellRippedFolder()) / "one.wav";
  const auto convert = [&](bool AReplace) {
    Env.Dialogs->Answer(mrOk);
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {flac}, 1});
    Env.Dialogs->Answer(mrNo);
    if (AReplace) Env.Dialogs->Answer(mrYes);
    QTest::mouseClick(Form->SpBtnRipFile, Qt::LeftButton);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Form->Ripping || Form->RipAgain) && std::chrono::steady_clock::now() < deadline) {
      TAuMainThread::Instance().ProcessQueue();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(Form->Ripping || Form->RipAgain) << "the batch did not end";
  };
  const auto expectConverted = [&] {
    const Bytes bytes = velmor_test::ReadFile(target.string());
    ASSERT_GE(bytes.size(), pcm.size() + 44);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), bytes.end() - static_cast<std::ptrdiff_t>(pcm.size())));
  };
  // A whole conversion's size, made once in a good folder.
  Start();
  convert(false);
  ASSERT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
  expectConverted();
  const std::uint64_t pages = (velmor_test::ReadFile(target.string()).size() + 4095) / 4096;
  Prop.reset();
  Form.reset();
  fs::remove(target);
  // An earlier, shorter conversion of the same name: what its pages free is not enough.
  const Bytes earlier = velmor_test::Wav(Bytes(pcm.begin(), pcm.begin() + 8192), 16, 2, 44100);
  const std::uint64_t earlierPages = (earlier.size() + 4095) / 4096;

  const struct {
    const char* Name;
    TBlock How;
    std::uint64_t Free;  // bytes left in a full folder
    bool Replace;        // over an earlier conversion
  } cases[] = {
      {"read-only folder", TBlock::ReadOnly, 0, false},
      {"full folder", TBlock::Full, 0, false},
      {"full at the last block", TBlock::Full, (pages - 1) * 4096, false},
      {"over an earlier conversion, full at the last block", TBlock::Full, (pages - 1 - earlierPages) * 4096, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Env.Dialogs->Clear();
    TBlockedFile folder(c.How, target, "", "1m");
    if (!folder.Ready()) {
      Skipped(folder);
      continue;
    }
    if (c.Replace) velmor_test::WriteFile(target.string(), earlier);
    if (c.How == TBlock::Full) {
      folder.Fill(c.Free);
    } else {
      folder.Break();
    }
    Start();
    convert(c.Replace);
    const Lines messages = Env.Dialogs->Messages();
    ASSERT_FALSE(messages.empty());
    const std::string named = "Ripping finished.\n\nThese files could not be converted:\none.flac: ";
    EXPECT_EQ(messages.back().substr(0, named.size()), named) << messages.back();
    EXPECT_GT(messages.back().size(), named.size());
    EXPECT_FALSE(Form->Ripping);
    EXPECT_TRUE(Form->SpBtnStop->GetDown());
    EXPECT_FALSE(Form->SpBtnPlay->GetDown());
    if (c.Replace) {
      EXPECT_EQ(folder.Listing(), Lines{"one.wav"});
      EXPECT_EQ(velmor_test::ReadFile(target.string()), earlier);
    } else {
      EXPECT_EQ(folder.Listing(), Lines{});
    }
    // The block lifted, the next batch converts the entry.
    Env.Dialogs->Clear();
    folder.Mend();
    convert(c.Replace);
    EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");
    expectConverted();
    fs::remove(target);
    Prop.reset();
    Form.reset();
  }
}

// The lock beside the settings: a public folder that cannot be written, or a folder in the
// lock's place, is said as what it is, not as another program running.
TEST_F(SaveFailures, ALockThatCannotBeMadeIsSaidAsWhatItIs) {
  for (TBlock how : {TBlock::ReadOnly, TBlock::Taken}) {
    SCOPED_TRACE(NameOf(how));
    Env.Dialogs->Clear();
    Env.Shell->Ended.clear();
    const fs::path lock = fs::path(ShellPublicFolder()) / "VelmorMini.lock";
    TBlockedFile file(how, lock, "");
    if (!file.Ready()) {
      Skipped(file);
      continue;
    }
    file.Break();
    const Lines before = file.Listing();
    Start();
    const std::string reason = how == TBlock::ReadOnly ? "Read-only file system" : "Is a directory";
    EXPECT_EQ(Env.Dialogs->Messages(), Lines{"VelmorMini cannot start: the file \"" + lock.string() +
                                             "\" cannot be created in its folder (" + reason + ")."});
    EXPECT_EQ(Env.Shell->Ended, std::vector<int>{0});
    EXPECT_EQ(file.Listing(), before);
    Prop.reset();
    Form.reset();
    // With the block lifted the program starts.
    Env.Dialogs->Clear();
    Env.Shell->Ended.clear();
    file.Mend();
    Start();
    EXPECT_TRUE(Env.Shell->Ended.empty());
    EXPECT_FALSE(Form->OtherInstanceRunning());
    EXPECT_TRUE(Form->Form1Ready);
    Prop.reset();
    Form.reset();
  }
}

}  // namespace
