// The Help menu when the guide or the desktop's opener is missing, the Convert/Rip dialog's
// choice of a raw .aac file, and a double click on an entry whose file is gone: what the user
// does, with the mouse and the keys, and the boxes that answer it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppFixtures.h"
#include "app/AppLinks.h"
#include "audio_files/ACS_MainThread.h"
#include "platform/forms/FormsAbort.h"
#include "platform/shell/ShellFolders.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using velmor_test::Bytes;

// A desktop without xdg-open: nothing can be started.
class TNoOpenerShell final : public TShellServices {
 public:
  int Tries = 0;
  void EndProcess(int) override {}

 protected:
  bool Spawn(const std::vector<std::string>&) override {
    ++Tries;
    errno = ENOENT;
    return false;
  }
};

// A desktop whose opener starts, then ends finding no program for the document, after the
// shell has been asked a few times.
class TNoViewerShell final : public TShellServices {
 public:
  int Asked = 0;
  void EndProcess(int) override {}
  bool WatchingOpens() override { return !FPending.empty(); }
  std::vector<TOpenFailure> TakeOpenFailures() override {
    if (++Asked < 3) return {};
    std::vector<TOpenFailure> failures;
    for (const std::string& target : FPending)
      failures.push_back({target, "xdg-open: no program to open it was found (exit code 3)"});
    FPending.clear();
    return failures;
  }

 protected:
  bool Spawn(const std::vector<std::string>& AArgs) override {
    FPending.push_back(AArgs.at(1));
    return true;
  }

 private:
  std::vector<std::string> FPending;
};

class HelpAndDialogs : public ::testing::Test {
 protected:
  HelpAndDialogs() {
    Form.show();
    Form.activateWindow();
    // The start-up sequence's first tick (its properties prompt) is no part of these cases.
    Form.TimerMess->SetEnabled(false);
    QApplication::processEvents();
  }
  // Entries of short real files, added through the open dialog, which leaves the list focused.
  void Open(const Lines& ANames) {
    Lines files;
    for (const std::string& name : ANames) {
      files.push_back(Env.Dir / name);
      velmor_test::WriteFile(files.back(), velmor_test::SilentWav(4410));
    }
    Env.Dialogs->Answer(TFFileDialogAnswer{true, files, 1});
    QTest::mouseClick(Form.SpBtnOpen, Qt::LeftButton);
    Env.Dialogs->Clear();
  }
  // A double click on a row as the window system delivers it: two presses and releases in
  // quick succession, of which the toolkit makes the double click.
  void DoubleClickRow(int ARow) {
    QListWidget* list = Form.LBoxFiles;
    list->doItemsLayout();
    const QPoint centre = list->viewport()->mapTo(&Form, list->visualItemRect(list->item(ARow)).center());
    QTest::mouseDClick(Form.windowHandle(), Qt::LeftButton, {}, centre);
    QApplication::processEvents();
  }
  // A key as X sends it: to the focused control; a closed menu gives the window the focus back.
  void Press(Qt::Key AKey) {
    if (!QApplication::focusWidget()) {
      Form.activateWindow();
      QApplication::processEvents();
    }
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, AKey);
  }
  // Help, then the item, with the mouse on the menu bar and the menu.
  void ChooseInHelp(QAction* AAction) {
    QMenuBar* bar = Form.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(Form.MenuHelp->menuAction()).center());
    ASSERT_TRUE(Form.MenuHelp->isVisible());
    QTest::mouseClick(Form.MenuHelp, Qt::LeftButton, {}, Form.MenuHelp->actionGeometry(AAction).center());
    QApplication::processEvents();
  }
  long Count(const char* AHandler) const { return std::count(Form.Calls.begin(), Form.Calls.end(), AHandler); }

  TAppEnvironment Env;
  TWatchedForm Form;
};

// F1 and Help → the guide: a guide that is not in the program folder, or a desktop that cannot
// open it, is said in a box with the reason; the next try, with the guide there, opens it.
TEST_F(HelpAndDialogs, AGuideOrPageThatCannotBeOpenedIsSaidWithTheReason) {
  const fs::path folder = Env.Dir / "program";
  fs::create_directories(folder);
  Form.sAppDir = folder.string();
  const std::string guide = (folder / "VelmorMiniQuickStart.pdf").string();
  const std::string missing = "The quick-start guide \"" + guide + "\" could not be found.";

  Press(Qt::Key_F1);
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{missing});
  EXPECT_TRUE(Env.Shell->Started.empty());
  Env.Dialogs->Clear();
  ChooseInHelp(Form.MenuOpenHelp);
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{missing});
  EXPECT_EQ(Count("MenuOpenHelpClick"), 2);

  velmor_test::WriteText(guide, "%PDF-1.4\n");
  Env.Dialogs->Clear();
  Press(Qt::Key_F1);
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  ASSERT_EQ(Env.Shell->Started.size(), 1u);
  EXPECT_EQ(Env.Shell->Started[0], (Lines{"xdg-open", guide}));

  // No xdg-open: the guide, a page and the support mail each say why they did not open.
  auto noOpener = std::make_shared<TNoOpenerShell>();
  const auto previous = SetShell(noOpener);
  const std::string why = ": xdg-open could not be started: No such file or directory.";
  const struct {
    const char* Name;
    QAction* Action;
    std::string Message;
  } cases[] = {
      {"the guide", Form.MenuOpenHelp, "Cannot open " + guide + why},
      {"the home page", Form.MenuHomePage, std::string("Cannot open ") + kHomePageAddress + why},
      {"the download page", Form.MenuDownload, std::string("Cannot open ") + kDownloadAddress + why},
      {"the support mail", Form.MenuSupport, std::string("Cannot open a mail to ") + kSupportAddress + why},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Env.Dialogs->Clear();
    ChooseInHelp(c.Action);
    EXPECT_EQ(Env.Dialogs->Messages(), Lines{c.Message});
  }
  Env.Dialogs->Clear();
  Press(Qt::Key_F1);
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{cases[0].Message});
  EXPECT_EQ(noOpener->Tries, 5);

  // xdg-open there, but no viewer: the opener's end is said once it comes, and then nothing more.
  auto noViewer = std::make_shared<TNoViewerShell>();
  SetShell(noViewer);
  Env.Dialogs->Clear();
  Press(Qt::Key_F1);
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Env.Dialogs->Messages().empty() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(Env.Dialogs->Messages(),
            Lines{"Cannot open " + guide + ": xdg-open: no program to open it was found (exit code 3)."});
  const int asked = noViewer->Asked;
  QTest::qWait(300);
  EXPECT_EQ(noViewer->Asked, asked);
  EXPECT_EQ(Env.Dialogs->Messages().size(), 1u);
  SetShell(previous);
}

// A double click on an entry whose file is gone is one attempt: one box, as Enter gives; on an
// entry that is there it plays.
TEST_F(HelpAndDialogs, ADoubleClickOnAMissingEntryShowsOneBox) {
  Open({"here.wav", "missing.flac"});
  fs::remove(Env.Dir / "missing.flac");
  const Lines gone{"The file \"missing.flac\" could not be found!"};
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Env.Dialogs->Clear();
    DoubleClickRow(1);
    EXPECT_EQ(Env.Dialogs->Messages(), gone);
    EXPECT_EQ(Form.Selected, 1);
    EXPECT_TRUE(Form.SpBtnStop->GetDown());
    EXPECT_FALSE(Form.SpBtnPlay->GetDown());
  }
  Env.Dialogs->Clear();
  Form.LBoxFiles->setFocus();
  Press(Qt::Key_Return);
  EXPECT_EQ(Env.Dialogs->Messages(), gone);

  // The entry that is there: a double click plays it, no box.
  Env.Dialogs->Clear();
  Form.Calls.clear();
  DoubleClickRow(0);
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  EXPECT_EQ(Count("LBoxFilesDblClick"), 1);
  EXPECT_EQ(Form.Selected, 0);
  EXPECT_TRUE(Form.SpBtnPlay->GetDown());
  QTest::mouseClick(Form.SpBtnStop, Qt::LeftButton);
}

// Convert/Rip: the dialog offers raw .aac files, and one chosen there converts whole, from
// its first decoded frame, as ffmpeg decodes the source.
TEST_F(HelpAndDialogs, ARawAacFileIsOfferedAndConvertedWhole) {
  constexpr unsigned kFrames = 44100;
  const fs::path source = velmor_test::MadeByTool(
      "rip-source-adts.aac", "ffmpeg -nostdin -y -loglevel error -f wav -i {in} -c:a aac -b:a 128k -f adts {out}",
      velmor_test::Wav(velmor_test::TonePcm(16, 2, kFrames, 44100), 16, 2, 44100));
  ASSERT_FALSE(source.empty());
  fs::create_directories(Env.Dir / "src");
  const std::string chosen = Env.Dir / "src/tone.aac";
  fs::copy_file(source, chosen);

  Env.Dialogs->Answer(mrOk);  // "Open the file you want to rip ..."
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {chosen}, 1});
  Env.Dialogs->Answer(mrNo);  // no more files
  QTest::mouseClick(Form.SpBtnRipFile, Qt::LeftButton);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((Form.Ripping || Form.RipAgain) && std::chrono::steady_clock::now() < deadline) {
    TAuMainThread::Instance().ProcessQueue();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(Form.Ripping || Form.RipAgain) << "the batch did not end";

  // The dialog's first filter, the one it opens with, lists .aac among the audio files.
  const auto& asked = Env.Dialogs->Asked();
  const auto dialog = std::find_if(asked.begin(), asked.end(), [](const auto& a) { return a.FileDialog; });
  ASSERT_NE(dialog, asked.end());
  const std::string audio = dialog->Text.substr(0, dialog->Text.find("|PlayList"));
  EXPECT_NE(audio.find(";*.aac;"), std::string::npos) << dialog->Text;
  EXPECT_EQ(Env.Dialogs->Messages().back(), "Ripping finished.");

  const std::string out = ShellRippedFolder() + "/tone.wav";
  ASSERT_TRUE(fs::is_regular_file(out));
  const auto pcm = [](const std::string& APath) {
    const std::string s =
        velmor_test::Capture("ffmpeg -nostdin -loglevel error -i " + velmor_test::Quote(APath) + " -f s16le -");
    return Bytes(s.begin(), s.end());
  };
  const Bytes ours = pcm(out), theirs = pcm(source.string());
  // FAAD2 keeps back the first frame of 1024 samples, which ffmpeg's decoder hands out.
  constexpr std::size_t kHeld = 1024 * 4;
  ASSERT_GT(theirs.size(), kFrames * 4u);
  ASSERT_EQ(ours.size() + kHeld, theirs.size());
  double difference = 0;
  for (std::size_t i = 0; i + 1 < ours.size(); i += 2) {
    const int a = static_cast<std::int16_t>(ours[i] | ours[i + 1] << 8);
    const int b = static_cast<std::int16_t>(theirs[kHeld + i] | theirs[kHeld + i + 1] << 8);
    difference += std::abs(a - b);
  }
  EXPECT_LT(difference / double(ours.size() / 2), 64.0);
}

}  // namespace
