// The lyrics window: ".skar" files beside the entry, the karaoke highlight tick by tick at
// scripted play positions, the sync slider, the MIDI lyric rows, the view toggle, saving the
// text, its colour and size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <string>
#include <vector>

#include "AppFixtures.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wav.h"

namespace {

// A highlight in the lyrics memo, given as its start and length. The defaulted == lets EXPECT_EQ
// compare two selections, and operator<< prints one as "[start, +length]" in failure output.
struct TSelection {
  int Start, Length;
  friend bool operator==(const TSelection&, const TSelection&) = default;
};

std::ostream& operator<<(std::ostream& AOut, const TSelection& ASelection) {
  return AOut << "[" << ASelection.Start << ", +" << ASelection.Length << "]";
}

class Lyrics : public ::testing::Test {
 protected:
  // The form is shown first, because a panel's isVisible stays false while its window is hidden,
  // and the panel checks below depend on it.
  Lyrics() { Form.show(); }

  // A ".skar" of three text lines and three fragments at 30000, 50000 and 70000, for an entry
  // whose length is ATotal in the player's unit.
  static std::string Skar(long long ATotal, const std::string& AHeader = "Audio lyrics data file") {
    // The counts line declares three text lines and puts ATotal in the fourth field, which must
    // equal the entry's total. The fragments " big" and " world" carry their leading space, so
    // their highlights are 4 and 6 long and start on the newline before the word.
    return AHeader + "\r\n3/9/9/" + std::to_string(ATotal) +
           "/0/\r\nHello\r\nbig\r\nworld\r\n30000\r\nHello\r\n50000\r\n big\r\n70000\r\n world\r\n";
  }
  // An Ogg entry that has started playing: the karaoke runs on its packet counts.
  void LoadOgg(const std::string& ASkar, long long APackets = 300) {
    // Packet counts are set before the load because the total checked against the file comes from
    // them. With 300 packets it is 300000, which is why Skar(300000) fits and Skar(300001) does
    // not.
    Form.sExt = ".ogg";
    Form.iOggSampCnt = APackets;
    Form.iOggCurSamp = 0;
    // The file beside "Song.ogg" is named "Song_ogg.skar": the base name, an underscore, then the
    // extension without its dot.
    velmor_test::WriteText(Env.Dir / "Song_ogg.skar", ASkar);
    Form.LoadAKarFile(Env.Dir / "Song.ogg", ".ogg");
  }
  // One tick of the karaoke timer at an Ogg position (packets).
  TSelection TickAt(long long APackets) {
    // Moves the Ogg position first, then runs one timer tick by hand and reads back what that tick
    // highlighted.
    Form.iOggCurSamp = APackets;
    Form.TimerAKarTimer();
    return Selection();
  }
  TSelection Selection() const {
    const QTextCursor cursor = Form.MemoKar->textCursor();
    // The highlight is the memo cursor's selection, so an empty selection at 0 means nothing has
    // been highlighted yet.
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
  }
  std::string Memo() const { return Form.MemoKar->toPlainText().toStdString(); }

  TAppEnvironment Env;
  TWatchedForm Form;
};

// A file that fits sets PlayAKar and puts its text lines in the memo. It keeps the counts fields
// as strings and copies the pairs into both lists. It also shows the lyrics and sync panels in
// place of the equalizer, with nothing highlighted yet.
TEST_F(Lyrics, AKaraokeFileBesideTheEntryOpensTheLyricsWindow) {
  LoadOgg(Skar(300000));
  EXPECT_TRUE(Form.PlayAKar);
  EXPECT_EQ(Memo(), "Hello\nbig\nworld");
  EXPECT_EQ(Form.iTxtCount, 3);
  EXPECT_EQ(Form.sTxtCount, "3");
  EXPECT_EQ(Form.sSampCount, "300000");
  EXPECT_EQ(Form.LBoxAddData.Items, (std::vector<std::string>{"30000", "Hello", "50000", " big", "70000", " world"}));
  EXPECT_EQ(Form.LBoxDataCopy.Items, Form.LBoxAddData.Items);
  EXPECT_TRUE(Form.PanelKar->isVisible());
  EXPECT_TRUE(Form.PanelSync->isVisible());
  EXPECT_FALSE(Form.PanelEQ->isVisible());
  EXPECT_EQ(Selection(), (TSelection{0, 0}));
}

TEST_F(Lyrics, TheFileIsNamedAfterTheEntryWithItsExtension) {
  // No file open in the player: its length is 0.
  velmor_test::WriteText(Env.Dir / "Song_mp3.skar", Skar(0));
  velmor_test::WriteText(Env.Dir / "Song.skar", Skar(0));
  // No file is open in the player, so the total is 0, which is what Skar(0) declares. "Other.MP3"
  // has no "Other_mp3.skar" beside it, so nothing loads even though other .skar files are in the
  // folder.
  Form.sExt = ".mp3";
  Form.LoadAKarFile(Env.Dir / "Other.MP3", ".mp3");
  EXPECT_FALSE(Form.PlayAKar);
  Form.LoadAKarFile(Env.Dir / "Song.MP3", ".mp3");
  EXPECT_TRUE(Form.PlayAKar);
}

// A load that fails leaves karaoke off and the pair list empty, resets sSampCount to "0" and
// iTxtCount to 0, and keeps the panel hidden. No dialog is asked.
TEST_F(Lyrics, AFileThatDoesNotFitGivesNoKaraokeAndNoMessage) {
  const std::string good = Skar(300000);
  const struct {
    const char* Case;
    std::string Text;
  } cases[] = {
      {"length off by one", Skar(300001)},
      {"length one short", Skar(299999)},
      {"another header", Skar(300000, "Audio lyrics file")},
      {"fourth field without its slash", "Audio lyrics data file\n3/9/9/300000\nA\nB\nC\n30000\nA\n50000\nB\n"},
      {"no counts line", "Audio lyrics data file\nA\n"},
      {"a text count that is no number", "Audio lyrics data file\nx/9/9/300000/0/\nA\n30000\nA\n50000\nB\n"},
      {"more text lines than the file", "Audio lyrics data file\n9/9/9/300000/0/\nA\n30000\nA\n50000\nB\n"},
      {"one pair only", "Audio lyrics data file\n1/9/9/300000/0/\nA\n30000\nA\n"},
      {"a position that is no number", "Audio lyrics data file\n1/9/9/300000/0/\nA\n30000\nA\nlater\nB\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    Form.MemoKar->setPlainText("before");
    LoadOgg(c.Text);
    EXPECT_FALSE(Form.PlayAKar) << c.Case;
    EXPECT_EQ(Form.LBoxAddData.Count(), 0) << c.Case;
    EXPECT_EQ(Form.sSampCount, "0") << c.Case;
    EXPECT_EQ(Form.iTxtCount, 0) << c.Case;
    EXPECT_FALSE(Form.PanelKar->isVisible()) << c.Case;
    EXPECT_TRUE(Env.Dialogs->Asked().empty()) << c.Case;
  }
  // The same file with the right length is taken.
  LoadOgg(good);
  EXPECT_TRUE(Form.PlayAKar);
}

TEST_F(Lyrics, AByteOrderMarkAndEveryLineEndAreRead) {
  const std::string text = Skar(300000);
  // Removes every copy of one character: without '\r' the file has LF line ends, and without '\n'
  // it has CR alone.
  const auto without = [&text](char ADropped) {
    std::string out;
    for (char c : text)
      if (c != ADropped) out += c;
    return out;
  };
  // UTF-16 little-endian: the FF FE mark, then each ASCII byte of the text followed by a zero
  // byte.
  std::string wide = "\xFF\xFE";
  for (char c : text) wide += std::string{c, '\0'};
  // Line ends as the program's other text files take them: CR LF, LF or CR alone.
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text},
      {"LF", without('\r')},
      {"CR", without('\n')},
      {"UTF-16 with its mark", wide},
  };
  for (const auto& c : cases) {
    LoadOgg(c.Bytes);
    EXPECT_TRUE(Form.PlayAKar) << c.Name;
    EXPECT_EQ(Memo(), "Hello\nbig\nworld") << c.Name;
  }
}

// A fragment is highlighted once the position is strictly past its mark. At 10 packets the
// position is 30000, which is not past 30000. At 11 it is 31000, which highlights "Hello" as {0,
// 5}. Repeating a tick at the same position changes nothing. iWavPos records 1000 × packets
// without the added 20000.
TEST_F(Lyrics, EachFragmentIsHighlightedOnceItsPositionHasPassed) {
  LoadOgg(Skar(300000));
  Form.StartAKarTimer();
  ASSERT_TRUE(Form.TimerAKar->GetEnabled());
  // Ogg positions: 1000 × packets + 20000.
  const struct {
    long long Packets;
    TSelection Expected;
  } ticks[] = {
      {0, {0, 0}}, {10, {0, 0}}, {11, {0, 5}}, {11, {0, 5}}, {29, {0, 5}}, {31, {5, 4}}, {40, {5, 4}}, {51, {9, 6}},
  };
  for (const auto& t : ticks) {
    EXPECT_EQ(TickAt(t.Packets), t.Expected) << "at " << t.Packets;
    EXPECT_EQ(Form.iWavPos, 1000 * t.Packets);
  }
  // 15 is 5 + 4 + 6, the lengths of the three highlighted fragments.
  EXPECT_EQ(Form.iPlayedTxt, 15);
}

TEST_F(Lyrics, TheLastFragmentIsHighlightedOnceAndTheTimerStops) {
  LoadOgg(Skar(300000));
  Form.StartAKarTimer();
  TickAt(11);
  TickAt(31);
  TickAt(51);
  // The tick at 51 packets (71000, past 70000) highlights the last fragment and disables the timer
  // on its own.
  EXPECT_FALSE(Form.TimerAKar->GetEnabled());
  // Later ticks (a resume enables the timer again) move nothing and leave the text.
  for (long long packets : {60, 100, 200}) EXPECT_EQ(TickAt(packets), (TSelection{9, 6}));
  EXPECT_EQ(Form.iPlayedTxt, 15);
  EXPECT_EQ(Memo(), "Hello\nbig\nworld");
  EXPECT_TRUE(Form.PlayAKar);
  EXPECT_FALSE(Form.TimerAKar->GetEnabled());
}

TEST_F(Lyrics, TheSyncSliderMovesEveryFragmentEarlier) {
  LoadOgg(Skar(300000));
  Form.StartAKarTimer();
  Form.TrackBarASync->SetPosition(10000);
  // 1000 × 1 + 20000 + 10000 passes 30000: ten packets sooner than without the slider.
  EXPECT_EQ(TickAt(0), (TSelection{0, 0}));
  EXPECT_EQ(TickAt(1), (TSelection{0, 5}));
  EXPECT_EQ(TickAt(21), (TSelection{5, 4}));
  Form.TrackBarASync->SetPosition(-10000);
  EXPECT_EQ(TickAt(40), (TSelection{5, 4}));
  EXPECT_EQ(TickAt(61), (TSelection{9, 6}));
}

TEST_F(Lyrics, ResumingAnOggEntryPutsItsPacketCountBack) {
  LoadOgg(Skar(300000));
  Form.StartAKarTimer();
  TickAt(11);
  EXPECT_EQ(Form.iWavPos, 11000);
  // Paused; the player's stop event cleared its count.
  Form.TimerAKar->SetEnabled(false);
  Form.iOggCurSamp = 0;
  Form.ResumeAKar();
  // Resume rebuilds the packet count from iWavPos: 11000 / 1000 = 11. It then re-enables the
  // timer.
  EXPECT_EQ(Form.iOggCurSamp, 11);
  EXPECT_TRUE(Form.TimerAKar->GetEnabled());
  // The next tick does not run ahead to a later fragment.
  Form.TimerAKarTimer();
  // At 11 packets the position is 31000 again, so only "Hello" stays highlighted.
  EXPECT_EQ(Selection(), (TSelection{0, 5}));
}

TEST_F(Lyrics, AWaveEntryIsTimedByThePlayersSamples) {
  constexpr unsigned kFrames = 44100;
  velmor_test::WriteFile(Env.Dir / "Song.wav", velmor_test::SilentWav(kFrames));
  Form.ALDSAudioPlayer.SetFileName(Env.Dir / "Song.wav");
  ASSERT_TRUE(Form.ALDSAudioPlayer.Open());
  ASSERT_EQ(Form.ALDSAudioPlayer.GetSamplesCount(), kFrames);
  Form.sExt = ".wav";
  // For a wave entry the total is the player's sample count, 44100, so 44101 is rejected. The
  // position is the current sample with no offset added, so sample 30001 passes 30000.
  velmor_test::WriteText(Env.Dir / "Song_wav.skar", Skar(kFrames + 1));
  Form.LoadAKarFile(Env.Dir / "Song.wav", ".wav");
  EXPECT_FALSE(Form.PlayAKar);
  velmor_test::WriteText(Env.Dir / "Song_wav.skar", Skar(kFrames));
  Form.LoadAKarFile(Env.Dir / "Song.wav", ".wav");
  ASSERT_TRUE(Form.PlayAKar);
  Form.StartAKarTimer();
  Form.TimerAKarTimer();
  EXPECT_EQ(Selection(), (TSelection{0, 0}));
  Form.ALDSAudioPlayer.SetCurrentSample(30001);
  Form.TimerAKarTimer();
  EXPECT_EQ(Selection(), (TSelection{0, 5}));
  EXPECT_EQ(Form.iWavPos, 30001);
  // Back after a pause: the player returns to where the karaoke was.
  Form.ALDSAudioPlayer.SetCurrentSample(40000);
  Form.ResumeAKar();
  // Resume moves the player back to iWavPos, 30001, rather than keeping 40000.
  EXPECT_EQ(Form.ALDSAudioPlayer.GetCurrentSample(), 30001);
  Form.ALDSAudioPlayer.Close();
}

TEST_F(Lyrics, ClearingEndsKaraokeAndEmptiesTheLists) {
  LoadOgg(Skar(300000));
  Form.StartAKarTimer();
  TickAt(11);
  Form.ClearAKar();
  EXPECT_FALSE(Form.PlayAKar);
  EXPECT_FALSE(Form.TimerAKar->GetEnabled());
  EXPECT_EQ(Memo(), "");
  EXPECT_EQ(Form.LBoxAddData.Count(), 0);
  EXPECT_EQ(Form.LBoxDataCopy.Count(), 0);
  EXPECT_EQ(Form.iPlayedTxt, 0);
  EXPECT_EQ(Form.sTxtCount, "0");
  // A tick that finds the lists empty stops the timer too.
  Form.TimerAKar->SetEnabled(true);
  // Once ClearAKar has emptied the pair lists, a tick finds nothing to highlight and turns the
  // timer off.
  Form.TimerAKarTimer();
  EXPECT_FALSE(Form.TimerAKar->GetEnabled());
}

// Serves Rows through the MIDI interface. Each GetLyricsRow advances Cursor and returns 1 while
// Cursor is inside Rows, 0 past the end. SendRowText gives the row at Cursor, or an empty string.
// Cursor starts at -1, so the first call lands on row 0.
class TRowsMidi final : public TMidiLibrary {
 public:
  std::vector<std::string> Rows;
  int Cursor = -1;
  int GetRows() override { return static_cast<int>(Rows.size()); }
  int GetLyricsRow() override { return ++Cursor < GetRows() ? 1 : 0; }
  std::string SendRowText() override { return Cursor < GetRows() ? Rows[static_cast<std::size_t>(Cursor)] : ""; }
};

TEST_F(Lyrics, MidiRowsFillTheMemoAndAMidiWithoutLyricsHidesBothPanels) {
  auto midi = std::make_shared<TRowsMidi>();
  // SetMidiLibrary returns the library it replaced, which is put back at the end of the test.
  auto previous = SetMidiLibrary(midi);
  midi->Rows = {"First row", "Second row", "Third"};
  Form.GetMidiLyrics();
  // Rows are joined with newlines. MIDI lyrics show the lyrics panel without the sync slider.
  EXPECT_EQ(Memo(), "First row\nSecond row\nThird");
  EXPECT_TRUE(Form.PanelKar->isVisible());
  EXPECT_FALSE(Form.PanelSync->isVisible());
  EXPECT_FALSE(Form.PanelEQ->isVisible());

  midi->Rows.clear();
  // Cursor is reset so the next read starts over. With no rows the first GetLyricsRow returns 0,
  // the memo stays empty and the lyrics panel is hidden.
  midi->Cursor = -1;
  Form.GetMidiLyrics();
  EXPECT_EQ(Memo(), "");
  EXPECT_FALSE(Form.PanelKar->isVisible());
  EXPECT_FALSE(Form.PanelEQ->isVisible());
  SetMidiLibrary(previous);
}

TEST_F(Lyrics, TheViewButtonSwapsTheEqualizerAndTheLyrics) {
  // Each click swaps which panel is shown: first the lyrics with the sync slider, then the
  // equalizer again.
  Form.SpBtnViewTxt->Click();
  EXPECT_TRUE(Form.PanelKar->isVisible());
  EXPECT_TRUE(Form.PanelSync->isVisible());
  EXPECT_FALSE(Form.PanelEQ->isVisible());
  Form.SpBtnViewTxt->Click();
  EXPECT_FALSE(Form.PanelKar->isVisible());
  EXPECT_TRUE(Form.PanelEQ->isVisible());
  // While a MIDI file plays the sync slider has nothing to move.
  Form.MPlayCreated = true;
  Form.SpBtnViewTxt->Click();
  EXPECT_TRUE(Form.PanelKar->isVisible());
  EXPECT_FALSE(Form.PanelSync->isVisible());
}

TEST_F(Lyrics, SavingTheTextAsksBeforeReplacingAFile) {
  Form.MemoKar->setPlainText("Hello\nbig\nworld");
  const std::string existing = Env.Dir / "lyrics.txt";
  velmor_test::WriteText(existing, "old");
  const struct {
    TFModalResult Answer;
    std::string Expected;
  } cases[] = {{mrNo, "old"}, {mrCancel, "old"}, {mrYes, "Hello\nbig\nworld\n"}};
  for (const auto& c : cases) {
    Env.Dialogs->Clear();
    // The name "lyrics" has no extension, so ".txt" is added. That makes it the existing file and
    // triggers the question, whose name is set off by spaces inside the quotes.
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {Env.Dir / "lyrics"}, 1});
    Env.Dialogs->Answer(c.Answer);
    Form.SpBtnSaveATxt->Click();
    ASSERT_EQ(Env.Dialogs->Messages().size(), 1u);
    EXPECT_EQ(Env.Dialogs->Messages()[0],
              "File name already exists! Do you want to replace existing file \" lyrics.txt \"?");
    EXPECT_EQ(velmor_test::ReadFile(existing), velmor_test::Bytes(c.Expected.begin(), c.Expected.end()));
  }
  // A new name is written without a question, with the ".txt" extension.
  Env.Dialogs->Clear();
  // ".lyr" is replaced by ".txt" rather than kept in front of it.
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {Env.Dir / "new.lyr"}, 1});
  Form.SpBtnSaveATxt->Click();
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  EXPECT_TRUE(std::filesystem::exists(Env.Dir / "new.txt"));
  // Cancel writes nothing.
  Env.Dialogs->Answer(TFFileDialogAnswer{false, {}, 1});
  Form.SpBtnSaveATxt->Click();
  // A cancelled dialog leaves the save dialog's file name empty.
  EXPECT_EQ(Form.SaveTextDlg.FileName, "");
}

TEST_F(Lyrics, ColourAndSizeOfTheText) {
  Form.ColorBoxATxt->setCurrentIndex(4);  // red
  Form.ColorBoxATxtChange();
  // Colour and size are checked on the memo itself: the style sheet must hold the colour's name,
  // and the font its point size.
  EXPECT_TRUE(Form.MemoKar->styleSheet().contains(ColorToQColor(clRed).name()));
  Form.ComboBoxATxt->setCurrentText("12");
  Form.ComboBoxATxtChange();
  EXPECT_EQ(Form.MemoKar->font().pointSize(), 12);
}

TEST_F(Lyrics, TheSyncSliderShowsItsPositionAndStepsWithTheArrows) {
  const struct {
    int Position;
    const char* Hint;
  } hints[] = {{10000, "20"}, {499, "0"}, {-1499, "-2"}, {-50000, "-100"}};
  for (const auto& h : hints) {
    Form.TrackBarASync->SetPosition(h.Position);
    EXPECT_EQ(Form.TrackBarASync->GetHint(), h.Hint) << h.Position;
  }
  Form.TrackBarASync->SetPosition(0);
  // The keys go to the slider with the focus, on the lyrics panel the button shows; each arrow
  // steps 1000 and then the slider's own step of one.
  QTest::mouseClick(Form.SpBtnViewTxt, Qt::LeftButton);
  Form.activateWindow();
  QApplication::processEvents();
  Form.TrackBarASync->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), Form.TrackBarASync);
  // Press and release both go to whichever widget has the focus when each is sent.
  const auto press = [](Qt::Key AKey) {
    QTest::sendKeyEvent(QTest::Press, QApplication::focusWidget(), AKey, QString(), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), AKey, QString(), Qt::NoModifier);
  };
  Form.Calls.clear();
  press(Qt::Key_Right);
  EXPECT_EQ(Form.TrackBarASync->GetPosition(), 1001);
  press(Qt::Key_Left);
  press(Qt::Key_Left);
  // Two Lefts from 1001 each take 1001, ending at -1001. The hint becomes -1001 / 500 = -2, and
  // the handler has run three times.
  EXPECT_EQ(Form.TrackBarASync->GetPosition(), -1001);
  EXPECT_EQ(std::count(Form.Calls.begin(), Form.Calls.end(), "TrackBarASyncKeyDown"), 3);
  EXPECT_EQ(Form.TrackBarASync->GetHint(), "-2");
  // A letter key goes to the slider too but does not move it.
  press(Qt::Key_A);
  EXPECT_EQ(Form.TrackBarASync->GetPosition(), -1001);
}

}  // namespace
