// The playlist as a user works with it: files and ".slist" lists opened through the dialog
// or named at start, saved, merged and closed, with the four lists kept side by side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppFixtures.h"
#include "platform/forms/FormsAbort.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_wav.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Each test gets a fresh environment and a shown form, with four short silent WAV files under
// music, one of them in music/sub, which the tests add by absolute or relative path.
class Playlist : public ::testing::Test {
 protected:
  Playlist() {
    Form.show();
    fs::create_directories(Env.Dir / "music/sub");
    for (const char* name : {"a.wav", "b.wav", "c.wav", "sub/d.wav"}) Audio(std::string("music/") + name);
  }
  // A short real file, so that whatever probes an entry finds one.
  std::string Audio(const std::string& AName) {
    const std::string path = Env.Dir / AName;
    velmor_test::WriteFile(path, velmor_test::SilentWav(4410));
    return path;
  }
  std::string Text(const std::string& AName, const std::string& ABytes) {
    const std::string path = Env.Dir / AName;
    velmor_test::WriteText(path, ABytes);
    return path;
  }
  std::string Music(const std::string& AName) { return Env.Dir / ("music/" + AName); }
  // Queues one accepted dialog answer with the given files and filter, then clicks Open, which
  // takes that answer. Filter 1 is used for audio files and 2 for lists, as the menu test shows.
  // FormsGuarded lets a handler that aborts end the call without ending the test.
  void Open(const Lines& AFiles, int AFilterIndex) {
    Env.Dialogs->Answer(TFFileDialogAnswer{true, AFiles, AFilterIndex});
    FormsGuarded([&] { Form.SpBtnOpen->Click(); });
  }
  // Takes the same path as a file named at start: the name is set, then loaded.
  void Load(const std::string& APath) {
    Form.sStrtFileName = APath;
    FormsGuarded([&] { Form.LoadStrtFile(); });
  }
  Lines Names() const {
    Lines names;
    for (int i = 0; i < Form.LBoxFiles->count(); ++i) names.push_back(Form.LBoxFiles->item(i)->text().toStdString());
    return names;
  }
  // The four lists agree in length and selection.
  void ExpectListsSideBySide() const {
    // LBoxFiles is the visible widget. The other three hold, row for row, the path, drive field
    // and track number of each entry, so one index must reach the same entry in all four.
    const int n = Form.LBoxFiles->count();
    EXPECT_EQ(Form.LBoxShortCut.Count(), n);
    EXPECT_EQ(Form.LBoxCDdrive.Count(), n);
    EXPECT_EQ(Form.LBoxCDTracknr.Count(), n);
    EXPECT_EQ(Form.LBoxShortCut.ItemIndex, Form.LBoxFiles->currentRow());
    EXPECT_EQ(Form.LBoxCDdrive.ItemIndex, Form.LBoxFiles->currentRow());
    EXPECT_EQ(Form.LBoxCDTracknr.ItemIndex, Form.LBoxFiles->currentRow());
  }

  // Env is declared first, so it is built before the form and outlives it.
  TAppEnvironment Env;
  TWatchedForm Form;
};

TEST_F(Playlist, PlaylistFilesAsTheyAreWrittenOrBroken) {
  const std::string a = Music("a.wav"), b = Music("b.wav");
  // Each case is written as the bytes of case.slist and loaded as a start file. CRLF, LF and CR
  // line ends and a byte-order mark must all read the same, while a refused list leaves everything
  // empty with one message.
  const struct {
    const char* Name;
    std::string Bytes;
    Lines Paths;  // empty with Valid false: refused
    Lines Drives;
    bool Valid;
  } cases[] = {
      {"two entries", a + "\r\n" + b + "\r\nNone\r\nNone\r\n", {a, b}, {"None", "None"}, true},
      {"five lines, the fifth a drive field", a + "\r\n" + b + "\r\nNone\r\n3\r\n10\r\n", {a, b}, {"None", "3"}, true},
      {"five lines, the fifth a path", a + "\r\n" + b + "\r\nNone\r\nNone\r\n" + a + "\r\n", {}, {}, false},
      {"empty", "", {}, {}, true},
      {"a bad drive field", a + "\r\n" + b + "\r\nNone\r\n11\r\n", {}, {}, false},
      {"a drive field in other case", a + "\r\nnone\r\n", {}, {}, false},
      {"LF only, no last line end", a + "\n" + b + "\nNone\nNone", {a, b}, {"None", "None"}, true},
      {"CR only", a + "\r" + b + "\rNone\rNone\r", {a, b}, {"None", "None"}, true},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + a + "\r\nNone\r\n", {a}, {"None"}, true},
      {"UTF-16 byte-order mark", "", {a}, {"None"}, true},  // bytes made below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = c.Bytes;
    // The UTF-16 bytes are built here: FF FE, then each character of the ASCII text followed by a
    // zero byte. A literal in the table could not carry these, since a std::string built from a
    // char pointer stops at the first zero byte.
    if (std::string(c.Name) == "UTF-16 byte-order mark") {
      bytes = "\xFF\xFE";
      for (char ch : a + "\r\nNone\r\n") bytes += std::string{ch, '\0'};
    }
    // The previous case's entries and messages are cleared, so each check sees only this case.
    Form.CloseAllFiles();
    Env.Dialogs->Clear();
    Load(Text("case.slist", bytes));
    ExpectListsSideBySide();
    EXPECT_EQ(Form.LBoxShortCut.Items, c.Paths);
    EXPECT_EQ(Form.LBoxCDdrive.Items, c.Drives);
    // A refused list gives exactly one message and no other dialog.
    EXPECT_EQ(Env.Dialogs->Messages(), c.Valid ? Lines{} : Lines{"Invalid playlist file."});
    EXPECT_EQ(Form.ListOpened, c.Valid);
    if (c.Valid) {
      EXPECT_EQ(Form.sListName, Env.Dir / "case.slist");
    }
    // A loaded list selects its first entry, and a file that is not a CD track gets track number
    // "0".
    if (!c.Paths.empty()) {
      EXPECT_EQ(Form.Selected, 0);
      EXPECT_EQ(Form.LBoxFiles->currentRow(), 0);
      EXPECT_EQ(Form.LBoxCDTracknr.Items, Lines(c.Paths.size(), "0"));
    }
  }
}

TEST_F(Playlist, CDTracksShowTheirDriveAndTrack) {
  // The drive field is "0" and "1" for the CD tracks and "None" for the file. The shown name and
  // track number come from the drive letter and the digits in the .cda name, so "E:\\Track12.cda"
  // shows as "Drive E - Track12" with track "12".
  Load(Text("cd.slist", "D:\\Track01.cda\r\nE:\\Track12.cda\r\n" + Music("a.wav") + "\r\n0\r\n1\r\nNone\r\n"));
  EXPECT_EQ(Names(), (Lines{"Drive D - Track01", "Drive E - Track12", "a.wav"}));
  EXPECT_EQ(Form.LBoxShortCut.Items, (Lines{"D:\\Track01.cda", "E:\\Track12.cda", Music("a.wav")}));
  EXPECT_EQ(Form.LBoxCDdrive.Items, (Lines{"0", "1", "None"}));
  EXPECT_EQ(Form.LBoxCDTracknr.Items, (Lines{"01", "12", "0"}));
}

TEST_F(Playlist, RelativePathsAreFoundBesideTheListAndOnlyRegularFilesAreEntries) {
  const std::string fifo = Music("pipe.wav");
  // A FIFO named like audio checks that entries are tested for being regular files, not judged by
  // their name.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The list lives in music, so "a.wav", "sub/d.wav" and "../music/b.wav" resolve there, the last
  // to the same path as Music("b.wav").
  Load(Text("music/rel.slist",
            "a.wav\r\nsub/d.wav\r\n../music/b.wav\r\npipe.wav\r\n/dev/null\r\nsub\r\nmissing.wav\r\n"
            "None\r\nNone\r\nNone\r\nNone\r\nNone\r\nNone\r\nNone\r\n"));
  // The FIFO, the device and the folder are left out; a missing file stays, for playing it
  // to say so.
  EXPECT_EQ(Form.LBoxShortCut.Items, (Lines{Music("a.wav"), Music("sub/d.wav"), Music("b.wav"), Music("missing.wav")}));
  EXPECT_EQ(Names(), (Lines{"a.wav", "d.wav", "b.wav", "missing.wav"}));
  ExpectListsSideBySide();
}

TEST_F(Playlist, AListThatIsAFifoIsRefusedWithoutWaitingForAWriter) {
  // Opening a FIFO for reading with no writer would block, so the test returning at all is part of
  // what it checks. It is tried once through the start load and once through the dialog with
  // filter 2.
  const std::string fifo = Env.Dir / "pipe.slist";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Load(fifo);
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{"Invalid playlist file."});
  Open({fifo}, 2);
  EXPECT_EQ(Env.Dialogs->Messages(), (Lines{"Invalid playlist file.", "Invalid playlist file."}));
  EXPECT_EQ(Form.PlaylistCount(), 0);
}

TEST_F(Playlist, AnInvalidListChosenInTheDialogLeavesTheListAndItsUnsavedChanges) {
  Load(Text("mine.slist", Music("a.wav") + "\r\nNone\r\n"));
  Open({Music("b.wav")}, 1);
  ASSERT_TRUE(Form.ListChange);
  // The second line "Drive" is not a drive field, so bad.slist is refused.
  const std::string bad = Text("bad.slist", Music("c.wav") + "\r\nDrive\r\n");
  const std::string good = Text("good.slist", Music("c.wav") + "\r\nNone\r\n");
  Env.Dialogs->Clear();
  // The good list comes first, yet nothing of it is added: every chosen list is read and checked
  // before the playlist is changed.
  Open({good, bad}, 2);
  // No save prompt, nothing closed, nothing of the good list added.
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{"Invalid playlist file."});
  EXPECT_EQ(Names(), (Lines{"a.wav", "b.wav"}));
  EXPECT_TRUE(Form.ListOpened);
  EXPECT_TRUE(Form.ListChange);
  EXPECT_EQ(Form.sListName, Env.Dir / "mine.slist");
  // Nothing is stopped either: a refusal leaves playback alone.
  EXPECT_EQ(std::count(Form.Calls.begin(), Form.Calls.end(), "SpBtnStopClick"), 0);
}

TEST_F(Playlist, AudioFilesFromTheDialogAndWhatTheyDoToTheListsFile) {
  const std::string text = Text("notes.txt", "x");
  // Filter 1 takes audio files, and each added file gets drive field "None". With no list file
  // open, ListOpened and ListChange stay false.
  Open({Music("a.wav"), text, Music("b.wav")}, 1);
  // The text file is passed over without a word.
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  EXPECT_EQ(Names(), (Lines{"a.wav", "b.wav"}));
  EXPECT_EQ(Form.LBoxCDdrive.Items, (Lines{"None", "None"}));
  EXPECT_FALSE(Form.ListOpened);
  EXPECT_FALSE(Form.ListChange);
  EXPECT_EQ(Form.Selected, 0);
  ExpectListsSideBySide();
  // The same file twice is two entries.
  Open({Music("a.wav")}, 1);
  EXPECT_EQ(Names(), (Lines{"a.wav", "b.wav", "a.wav"}));

  // Adding an audio file to an opened list marks it changed but keeps that list's file as the save
  // target.
  Form.CloseAllFiles();
  Load(Text("mine.slist", Music("c.wav") + "\r\nNone\r\n"));
  EXPECT_FALSE(Form.ListChange);
  Open({Music("a.wav")}, 1);
  EXPECT_TRUE(Form.ListChange);
  EXPECT_EQ(Form.sListName, Env.Dir / "mine.slist");

  Env.Dialogs->Clear();
  // A chosen file that does not exist is reported once and is not added.
  Open({Env.Dir / "gone.wav"}, 1);
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{"The selected file could not be found."});
  Open({}, 1);  // cancelled: the scripted dialog answers nothing
}

TEST_F(Playlist, MergingASecondListMarksItChangedAndMakesItTheSaveTarget) {
  const std::string first = Text("first.slist", Music("a.wav") + "\r\nNone\r\n");
  const std::string second = Text("second.slist", Music("b.wav") + "\r\n" + Music("c.wav") + "\r\nNone\r\nNone\r\n");
  // A list opened into an empty playlist is not a change. A second one merged in is a change, and
  // it becomes the file that Save writes.
  Open({first}, 2);
  EXPECT_FALSE(Form.ListChange);
  Open({second}, 2);
  EXPECT_TRUE(Form.ListChange);
  EXPECT_TRUE(Form.ListOpened);
  EXPECT_EQ(Form.sListName, second);
  EXPECT_EQ(Names(), (Lines{"a.wav", "b.wav", "c.wav"}));
  // Both at once into an empty list: changed by the second.
  Form.ListChange = false;
  Form.CloseAllFiles();
  Open({first, second}, 2);
  EXPECT_TRUE(Form.ListChange);
  EXPECT_EQ(Form.sListName, second);
}

TEST_F(Playlist, SavedListsReadBackAsTheSameFourLists) {
  Load(Text("cd.slist", "D:\\Track01.cda\r\n" + Music("a.wav") + "\r\n0\r\nNone\r\n"));
  // Two entries from the list and three from the dialog, with b.wav twice, make five.
  Open({Music("b.wav"), Music("b.wav"), Music("sub/d.wav")}, 1);
  const Lines names = Names(), paths = Form.LBoxShortCut.Items, drives = Form.LBoxCDdrive.Items,
              tracks = Form.LBoxCDTracknr.Items;
  ASSERT_EQ(paths.size(), 5u);
  // Save as a name without the extension: it gets ".slist".
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {Env.Dir / "saved"}, 1});
  FormsGuarded([&] { Form.MenuSavePlayListAsClick(); });
  const std::string saved = Env.Dir / "saved.slist";
  EXPECT_EQ(Form.sListName, saved);
  EXPECT_TRUE(Form.ListOpened);
  EXPECT_FALSE(Form.ListChange);
  std::string expected;
  // The saved file is every path and then every drive field, each ending in CRLF. Track numbers
  // are not saved; the reload below shows they come back from the paths.
  for (const auto& p : paths) expected += p + "\r\n";
  for (const auto& d : drives) expected += d + "\r\n";
  const auto bytes = velmor_test::ReadFile(saved);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

  Form.CloseAllFiles();
  EXPECT_EQ(Form.PlaylistCount(), 0);
  Load(saved);
  EXPECT_EQ(Names(), names);
  EXPECT_EQ(Form.LBoxShortCut.Items, paths);
  EXPECT_EQ(Form.LBoxCDdrive.Items, drives);
  EXPECT_EQ(Form.LBoxCDTracknr.Items, tracks);

  // F9 saves to the list's own file.
  Open({Music("c.wav")}, 1);
  EXPECT_TRUE(Form.ListChange);
  // This button writes to sListName with no dialog. Six entries make twelve lines, each ending in
  // a newline.
  Form.SpBtnSaveList->Click();
  EXPECT_FALSE(Form.ListChange);
  const auto resaved = velmor_test::ReadFile(saved);
  EXPECT_EQ(std::count(resaved.begin(), resaved.end(), '\n'), 12);
}

TEST_F(Playlist, SaveAsOverAnExistingFileAsksFirst) {
  Open({Music("a.wav")}, 1);
  const std::string existing = Text("old.slist", "keep\r\nNone\r\n");
  // No and Cancel to the replace prompt both abort the save: the lambda never reaches its
  // assignment, the old file keeps its bytes, and no list becomes open.
  for (TFModalResult answer : {mrNo, mrCancel}) {
    // Two answers are queued in order: the file dialog's first, then the prompt's.
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {existing}, 1});
    Env.Dialogs->Answer(answer);
    bool aborted = true;
    FormsGuarded([&] {
      Form.MenuSavePlayListAsClick();
      aborted = false;
    });
    EXPECT_TRUE(aborted);
    const auto bytes = velmor_test::ReadFile(existing);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep\r\nNone\r\n");
    EXPECT_FALSE(Form.ListOpened);
  }
  Env.Dialogs->Clear();
  Env.Dialogs->Answer(TFFileDialogAnswer{true, {existing}, 1});
  Env.Dialogs->Answer(mrYes);
  FormsGuarded([&] { Form.MenuSavePlayListAsClick(); });
  // The prompt puts spaces inside the quotes around the bare file name.
  EXPECT_EQ(Env.Dialogs->Messages(),
            Lines{"List name already exists! Do you want to replace existing file \" old.slist \"?"});
  const auto bytes = velmor_test::ReadFile(existing);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Music("a.wav") + "\r\nNone\r\n");
}

TEST_F(Playlist, NamesWithALineBreakAreRefusedSoThatTheSavedListReadsBack) {
  // A saved list has one line per path, so a path with a line break would split into two lines and
  // not read back. Such paths are therefore refused when they are added.
  fs::create_directories(Env.Dir / "odd\nfolder");
  const std::string broken = Audio("music/two\nlines.wav");
  Audio("odd\nfolder/e.wav");
  const std::string oddList = Text("odd\nfolder/rel.slist", "e.wav\r\n" + Music("b.wav") + "\r\nNone\r\nNone\r\n");
  const auto refusal = [](const std::string& APath) {
    return "The file \"" + APath + "\" is not added: its path holds a line break.";
  };
  // In the second case the list's relative "e.wav" resolves to a path in its own folder, which
  // holds the break, so that entry is refused while the absolute b.wav is kept.
  const struct {
    const char* Name;
    std::function<void()> Add;
    Lines Names;
    std::string Refused;
  } cases[] = {
      {"chosen in the open dialog", [&] { Open({Music("a.wav"), broken, Music("c.wav")}, 1); },
       {"a.wav", "c.wav"}, broken},
      {"a list in a folder whose name holds one, by a relative path", [&] { Open({oddList}, 2); },
       {"b.wav"}, std::string(Env.Dir / "odd\nfolder/e.wav")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FormsGuarded([&] { Form.CloseAllFiles(); });
    Env.Dialogs->Clear();
    c.Add();
    EXPECT_EQ(Names(), c.Names);
    EXPECT_EQ(Env.Dialogs->Messages(), Lines{refusal(c.Refused)});
    ExpectListsSideBySide();
    const std::string saved = Env.Dir / "saved.slist";
    // The file is removed so that Save As finds nothing there and asks nothing.
    fs::remove(saved);
    Env.Dialogs->Answer(TFFileDialogAnswer{true, {saved}, 1});
    FormsGuarded([&] { Form.MenuSavePlayListAsClick(); });
    FormsGuarded([&] { Form.CloseAllFiles(); });
    Env.Dialogs->Clear();
    Load(saved);
    EXPECT_EQ(Names(), c.Names);
    EXPECT_TRUE(Env.Dialogs->Messages().empty());
  }
}

TEST_F(Playlist, AnEmptyListIsNotSaved) {
  Form.SpBtnSaveList->Click();
  FormsGuarded([&] { Form.MenuSavePlayListAsClick(); });
  // The save button and Save As each refuse an empty list once.
  EXPECT_EQ(Env.Dialogs->Messages(), (Lines{"The list is empty.", "The list is empty."}));
}

TEST_F(Playlist, ClosingAllAsksToSaveAChangedList) {
  const std::string list = Text("mine.slist", Music("a.wav") + "\r\nNone\r\n");
  const struct {
    TFModalResult Answer;
    bool Closed;
    bool Saved;
  } cases[] = {{mrYes, true, true}, {mrNo, true, false}, {mrCancel, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    Form.ListChange = false;
    Form.CloseAllFiles();
    // The file is reset to one entry each round, since a Yes round saved two.
    velmor_test::WriteFile(list, velmor_test::Bytes{});
    Text("mine.slist", Music("a.wav") + "\r\nNone\r\n");
    Load(list);
    Open({Music("b.wav")}, 1);
    Env.Dialogs->Clear();
    Env.Dialogs->Answer(c.Answer);
    FormsGuarded([&] { Form.SpBtnCloseAll->Click(); });
    EXPECT_EQ(Env.Dialogs->Messages(), Lines{"Do you want to save changes to \" mine.slist \"?"});
    EXPECT_EQ(Form.PlaylistCount(), c.Closed ? 0 : 2);
    const auto bytes = velmor_test::ReadFile(list);
    // Each entry is two lines, so four newlines mean the second entry was saved, and two mean the
    // file is as it was written.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), c.Saved ? 4 : 2);
    // A close resets the list's name and the file name panel.
    if (c.Closed) {
      EXPECT_FALSE(Form.ListOpened);
      EXPECT_TRUE(Form.sListName.empty());
      EXPECT_EQ(Form.Panel1->text(), " FileName: ");
    }
  }
}

TEST_F(Playlist, ClosingAllDeletesTheDecodedFiles) {
  // Decoded files in Temp are removed by close all whatever their number, tried here as 0, 7 and
  // 999.
  for (int i : {0, 7, 999}) Text("Temp/VelmorM4Play" + std::to_string(i) + ".wav", "x");
  Form.SpBtnCloseAll->Click();
  for (int i : {0, 7, 999}) EXPECT_FALSE(fs::exists(Env.Dir / ("Temp/VelmorM4Play" + std::to_string(i) + ".wav")));
}

TEST_F(Playlist, ClosingTheSelectedEntry) {
  Load(Text("mine.slist",
            Music("a.wav") + "\r\n" + Music("b.wav") + "\r\n" + Music("c.wav") + "\r\nNone\r\nNone\r\nNone\r\n"));
  // Both the form's index and the lists' selection are set to entry 1.
  Form.Selected = 1;
  Form.SelectEntry(1);
  Form.SpBtnCloseFile->Click();
  EXPECT_EQ(Names(), (Lines{"a.wav", "c.wav"}));
  // After b.wav is closed the index stays 1, which now names c.wav.
  EXPECT_EQ(Form.Selected, 1);
  EXPECT_TRUE(Form.ListChange);
  ExpectListsSideBySide();
  // The last one: the selection goes back to the first.
  Form.SpBtnCloseFile->Click();
  EXPECT_EQ(Names(), Lines{"a.wav"});
  EXPECT_EQ(Form.Selected, 0);
  ExpectListsSideBySide();
  // Closing the only entry empties the playlist and resets the list's state and both panels.
  Form.SpBtnCloseFile->Click();
  EXPECT_EQ(Form.PlaylistCount(), 0);
  EXPECT_FALSE(Form.ListOpened);
  EXPECT_FALSE(Form.ListChange);
  EXPECT_TRUE(Form.sListName.empty());
  EXPECT_EQ(Form.Panel1->text(), " FileName: ");
  EXPECT_EQ(Form.Panel3->text(), " Length: ");
  // Nothing left: the button does nothing.
  Form.Calls.clear();
  Form.SpBtnCloseFile->Click();
  // Only the handler's own entry is recorded, so it called nothing else.
  EXPECT_EQ(Form.Calls, Lines{"SpBtnCloseFileClick"});
}

TEST_F(Playlist, ClosingThePlayingEntryStopsAndPlaysOnOnlyWhereThereIsANext) {
  const struct {
    const char* Name;
    int Entry;
    bool Repeat;
    bool PlaysOn;
  } cases[] = {
      {"the last entry, repeat off", 2, false, false},
      {"the last entry, repeat on", 2, true, true},
      {"the middle entry, repeat off", 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Form.CloseAllFiles();
    Open({Music("a.wav"), Music("b.wav"), Music("c.wav")}, 1);
    Form.Selected = c.Entry;
    Form.SelectEntry(c.Entry);
    Form.RepeatPlay = c.Repeat;
    Form.APlay = true;  // as while the entry plays
    Form.Calls.clear();
    FormsGuarded([&] { Form.SpBtnCloseFile->Click(); });
    ASSERT_GE(Form.Calls.size(), 2u);
    // The first recorded call is the close handler and the second is the stop. A next entry exists
    // for the middle one, and for the last one only with repeat on.
    EXPECT_EQ(Form.Calls[1], "SpBtnStopClick");
    EXPECT_EQ(std::count(Form.Calls.begin(), Form.Calls.end(), "SpBtnPlayClick"), c.PlaysOn ? 1 : 0);
    EXPECT_EQ(Form.PlaylistCount(), 2);
    // APlay is cleared so the next round starts with nothing playing.
    Form.APlay = false;
  }
}

TEST_F(Playlist, TheMenuChoosesTheDialogsFilter) {
  Form.Calls.clear();
  Form.MenuOpenPlayList->trigger();
  // Each menu item sets the dialog's filter and then runs the Open button's handler.
  EXPECT_EQ(Form.OpenDlg.FilterIndex, 2);
  Form.MenuOpenAudioFile->trigger();
  EXPECT_EQ(Form.OpenDlg.FilterIndex, 1);
  EXPECT_EQ(Form.Calls, (Lines{"MenuOpenPlayListClick", "SpBtnOpenClick", "MenuOpenAudioFileClick", "SpBtnOpenClick"}));
}

TEST_F(Playlist, AStartFileThatIsMissingOrNotAListChangesNothing) {
  Env.Ticks->ClearWaits();
  // A missing start file is passed over silently, with no message and nothing waited for.
  Load(Env.Dir / "none.slist");
  EXPECT_TRUE(Env.Dialogs->Messages().empty());
  EXPECT_TRUE(Env.Ticks->Waits().empty());
  // The content is a valid list, but this name is refused where list.slist below is loaded.
  Load(Text("list.txt", Music("a.wav") + "\r\nNone\r\n"));
  EXPECT_EQ(Env.Dialogs->Messages(), Lines{"Invalid playlist file."});
  EXPECT_EQ(Form.PlaylistCount(), 0);
  Form.LoadStartFile = true;
  Load(Text("list.slist", Music("a.wav") + "\r\nNone\r\n"));
  // A start list that loads clears LoadStartFile.
  EXPECT_FALSE(Form.LoadStartFile);
  EXPECT_EQ(Form.PlaylistCount(), 1);
}

}  // namespace
