// Keys as a desktop delivers them: each press goes to the control that has the focus, the
// window previews it once; a keyboard move in the list chooses the entry as a click does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AppFixtures.h"
#include "platform/forms/FormsAbort.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class Keys : public ::testing::Test {
 protected:
  Keys() {
    Form.show();
    // The start-up sequence's first tick (its properties prompt) is no part of these cases,
    // which may run longer than its 500 ms: its boxes would be counted as a key's.
    Form.TimerMess->SetEnabled(false);
    Form.activateWindow();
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
  }
  // A key pressed and released as X sends it: to the focused control.
  void Press(Qt::Key AKey) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::sendKeyEvent(QTest::Press, focus, AKey, QString(), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, focus, AKey, QString(), Qt::NoModifier);
  }
  // Gives a control the focus, showing the lower panel it sits on as the user would.
  void FocusOn(QWidget* AControl) {
    if (!AControl->isVisibleTo(&Form)) QTest::mouseClick(Form.SpBtnViewTxt, Qt::LeftButton);
    ASSERT_TRUE(AControl->isVisible());
    AControl->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), AControl);
  }
  // A press and its release as X sends them: each to the control that has the focus then.
  void PressAsSent(Qt::Key AKey) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::sendKeyEvent(QTest::Press, focus, AKey, QString(), Qt::NoModifier);
    if (QWidget* now = QApplication::focusWidget())
      QTest::sendKeyEvent(QTest::Release, now, AKey, QString(), Qt::NoModifier);
  }
  // The next boxes, each a window of its own that takes the focus while it is open, as a real
  // one does; once it has closed, the focus is not back in the main window yet.
  void BoxesTakeTheFocus(int ACount) {
    for (int i = 0; i < ACount; ++i)
      Env.Dialogs->Answer(mrOk, [this] {
        Box.show();
        Box.activateWindow();
        BoxButton.setFocus();
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), &BoxButton);
        Box.hide();
        QApplication::processEvents();
        const QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(!focus || focus->window() != &Form);
      });
  }
  // The user's click on a row of the list.
  void ClickRow(int ARow) {
    QListWidget* list = Form.LBoxFiles;
    list->doItemsLayout();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(ARow)).center());
  }
  // Gives the window the focus back, on the list.
  void BackToTheList() {
    Form.activateWindow();
    Form.LBoxFiles->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), Form.LBoxFiles);
  }
  long Count(const char* AHandler) const { return std::count(Form.Calls.begin(), Form.Calls.end(), AHandler); }
  Lines Names() const {
    Lines names;
    for (int i = 0; i < Form.LBoxFiles->count(); ++i) names.push_back(Form.LBoxFiles->item(i)->text().toStdString());
    return names;
  }

  TAppEnvironment Env;
  TWatchedForm Form;
  QWidget Box;
  QPushButton BoxButton{"OK", &Box};
};

TEST_F(Keys, EachPressActsOnceWhicheverControlHasTheFocus) {
  Open({"1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav", "7.wav", "8.wav", "9.wav"});
  ASSERT_EQ(Form.PlaylistCount(), 9);
  // The files are gone: every entry that is chosen or played says so, once for each time.
  for (int i = 1; i <= 9; ++i) fs::remove(Env.Dir / (std::to_string(i) + ".wav"));
  const struct {
    const char* Name;
    QWidget* Control;
  } controls[] = {
      {"LBoxFiles", Form.LBoxFiles},   {"TrackBarVol", Form.TrackBarVol},     {"TrackBarPos", Form.TrackBarPos},
      {"TrackBar5", Form.TrackBars[4]}, {"CBoxFormat", Form.CBoxFormat},     {"MemoKar", Form.MemoKar},
      {"TrackBarASync", Form.TrackBarASync}, {"ComboBoxATxt", Form.ComboBoxATxt},
  };
  int expected = Form.Selected;
  for (const auto& c : controls) {
    SCOPED_TRACE(c.Name);
    FocusOn(c.Control);
    if (expected + 1 >= Form.PlaylistCount()) {
      Form.SelectEntry(0);
      Form.Selected = expected = 0;
    }
    Form.Calls.clear();
    Env.Dialogs->Clear();
    Press(Qt::Key_MediaNext);
    EXPECT_EQ(Count("SpBtnNextClick"), 1);
    EXPECT_EQ(Form.Selected, ++expected);
    EXPECT_EQ(Env.Dialogs->Messages().size(), 1u);

    // Enter on an entry that cannot be opened: one attempt, one message.
    Form.Calls.clear();
    Env.Dialogs->Clear();
    Press(Qt::Key_Return);
    EXPECT_EQ(Count("LBoxFilesDblClick"), 1);
    EXPECT_EQ(Env.Dialogs->Messages(), Lines{"The file \"" + std::to_string(expected + 1) + ".wav\" could not be found!"});
    EXPECT_TRUE(Form.SpBtnStop->GetDown());
  }
}

TEST_F(Keys, AKeyboardMoveInTheListChoosesTheEntryAsAClickDoes) {
  Open({"a.wav", "b.wav", "c.wav", "d.wav"});
  ASSERT_EQ(QApplication::focusWidget(), Form.LBoxFiles);
  Form.Calls.clear();
  Press(Qt::Key_Down);
  Press(Qt::Key_Down);
  EXPECT_EQ(Count("LBoxFilesClick"), 2);
  EXPECT_EQ(Form.Selected, 2);
  EXPECT_EQ(Form.LBoxShortCut.ItemIndex, 2);
  EXPECT_EQ(Form.LBoxCDdrive.ItemIndex, 2);
  EXPECT_EQ(Form.LBoxCDTracknr.ItemIndex, 2);
  EXPECT_EQ(Form.Panel1->text(), " FileName: c.wav");
  // A key that does not move the entry is no choice.
  Form.Calls.clear();
  Press(Qt::Key_End);
  Press(Qt::Key_End);
  EXPECT_EQ(Count("LBoxFilesClick"), 1);
  EXPECT_EQ(Form.Panel1->text(), " FileName: d.wav");
  Press(Qt::Key_Up);
  // Del removes the entry the keys chose.
  Press(Qt::Key_Delete);
  EXPECT_EQ(Names(), (Lines{"a.wav", "b.wav", "d.wav"}));
  EXPECT_EQ(Form.Selected, 2);
  EXPECT_EQ(Form.Panel1->text(), " FileName: d.wav");

  // While a track changes or a batch converts, the keys cannot move the list off its entry.
  const struct {
    const char* Name;
    bool TForm1Player::*Flag;
  } locks[] = {{"track change", &TForm1Player::NextOrPrev}, {"batch", &TForm1Player::Ripping}};
  for (const auto& l : locks) {
    SCOPED_TRACE(l.Name);
    Form.LBoxFiles->setFocus();
    Form.Selected = 1;
    Form.SelectEntry(1);
    Form.*l.Flag = true;
    Form.Calls.clear();
    Press(Qt::Key_Down);
    Press(Qt::Key_Home);
    Form.*l.Flag = false;
    EXPECT_EQ(Count("LBoxFilesClick"), 2);
    EXPECT_EQ(Count("SpBtnStopClick"), 0);
    EXPECT_EQ(Form.LBoxFiles->currentRow(), 1);
    EXPECT_EQ(Form.Selected, 1);
  }
}

// An Enter or a Play key on an entry that cannot play: one attempt and one box, also when the
// box has taken the focus from the window while the key was on its way.
TEST_F(Keys, AKeyOnAnEntryThatCannotPlayIsOneAttemptAndOneBox) {
  const struct {
    const char* Name;
    velmor_test::Bytes Content;
  } entries[] = {
      {"empty.flac", {}},
      {"noise.ape", velmor_test::Ramp(20000)},
      {"noise.m4a", velmor_test::Ramp(20000)},
      {"noise.mid", velmor_test::Ramp(20000)},
      {"noise.ogg", velmor_test::Ramp(20000)},
      {"missing.wav", {}},
  };
  Lines names;
  for (const auto& e : entries) names.push_back(e.Name);
  Open(names);
  ASSERT_EQ(Form.PlaylistCount(), 6);
  for (const auto& e : entries) velmor_test::WriteFile(Env.Dir / e.Name, e.Content);
  fs::remove(Env.Dir / "missing.wav");
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_MediaPlay}) {
    for (int row = 0; row < 6; ++row) {
      SCOPED_TRACE(std::string(entries[row].Name) + (key == Qt::Key_Return ? ", Enter" : ", Play"));
      BackToTheList();
      ClickRow(row);
      ASSERT_EQ(Form.Selected, row);
      ASSERT_TRUE(Form.SpBtnStop->GetDown());
      Form.Calls.clear();
      Env.Dialogs->Clear();
      BoxesTakeTheFocus(1);
      PressAsSent(key);
      EXPECT_EQ(Env.Dialogs->Messages().size(), 1u);
      EXPECT_EQ(Count("SpBtnPlayClick"), 1);
      EXPECT_TRUE(Form.SpBtnStop->GetDown());
      EXPECT_FALSE(Form.NextOrPrev);
      EXPECT_EQ(Env.Dialogs->Unanswered(), 0u);
    }
  }
}

// Every key whose action shows a box acts once, whichever control had the focus, when the box
// takes the focus from the window; once the window has it back, keys reach the focused
// control as before.
TEST_F(Keys, AKeyWhoseBoxTakesTheFocusActsOnce) {
  Lines names;
  for (int i = 0; i < 20; ++i) names.push_back(std::to_string(i) + ".wav");
  Open(names);
  ASSERT_EQ(Form.PlaylistCount(), 20);
  for (const std::string& name : names) fs::remove(Env.Dir / name);
  const struct {
    const char* Name;
    QWidget* Control;
  } controls[] = {{"LBoxFiles", Form.LBoxFiles},
                  {"TrackBarVol", Form.TrackBarVol},
                  {"CBoxFormat", Form.CBoxFormat},
                  {"MemoKar", Form.MemoKar}};
  const struct {
    const char* Name;
    Qt::Key Key;
    const char* Handler;
    int Moves;
    int Removes;
  } keys[] = {
      {"Enter", Qt::Key_Return, "SpBtnPlayClick", 0, 0},
      {"Play", Qt::Key_MediaPlay, "SpBtnPlayClick", 0, 0},
      {"Next", Qt::Key_MediaNext, "SpBtnNextClick", 1, 0},
      {"Previous", Qt::Key_MediaPrevious, "SpBtnPreviousClick", -1, 0},
      {"Delete", Qt::Key_Delete, "SpBtnCloseFileClick", 0, 1},
  };
  for (const auto& c : controls) {
    for (const auto& k : keys) {
      SCOPED_TRACE(std::string(k.Name) + " in " + c.Name);
      BackToTheList();
      ClickRow(8);
      ASSERT_EQ(Form.Selected, 8);
      FocusOn(c.Control);
      const int count = Form.PlaylistCount();
      Form.Calls.clear();
      Env.Dialogs->Clear();
      BoxesTakeTheFocus(1);
      PressAsSent(k.Key);
      EXPECT_EQ(Count(k.Handler), 1);
      EXPECT_EQ(Env.Dialogs->Messages().size(), 1u);
      EXPECT_EQ(Env.Dialogs->Unanswered(), 0u);
      EXPECT_EQ(Form.Selected, 8 + k.Moves);
      EXPECT_EQ(Form.PlaylistCount(), count - k.Removes);
      EXPECT_TRUE(Form.SpBtnStop->GetDown());
    }
  }
  // The window has the focus again: a move in the list and one on the volume slider, once each.
  BackToTheList();
  Form.Calls.clear();
  Env.Dialogs->Clear();
  Press(Qt::Key_Down);
  EXPECT_EQ(Count("LBoxFilesClick"), 1);
  EXPECT_EQ(Form.Selected, 9);
  FocusOn(Form.TrackBarVol);
  const int volume = Form.TrackBarVol->GetPosition();
  Form.Calls.clear();
  Press(Qt::Key_Up);
  EXPECT_EQ(Count("TrackBarVolKeyDown"), 1);
  EXPECT_NE(Form.TrackBarVol->GetPosition(), volume);
}

}  // namespace
