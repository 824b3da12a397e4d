// The temporary WAV an entry is decoded into, in a temporary folder that is read-only, full,
// or holds a folder of that name: the failure is said, the window stops as after any refused
// entry with no part of the file left, the next entry plays, and once the block is lifted the
// entry plays from its temporary file. The same for the file that names a MIDI entry to the
// MIDI library.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PlaybackRig.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_tmpfs.h"

namespace {

namespace fs = std::filesystem;
using namespace playback_test;

TEST(SaveFailuresTemp, AnEntryThatCannotBeDecodedIntoTheTemporaryFolderIsSaidAndTheNextPlays) {
  enum TBlock { ReadOnly, Full, Taken };
  const struct {
    const char* Name;
    TBlock How;
  } cases[] = {{"read-only folder", ReadOnly}, {"full folder", Full}, {"a folder where the file goes", Taken}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlaybackRig rig;
    const std::string flac = rig.Flac("05.flac", 44100);
    if (flac.empty()) GTEST_SKIP() << "flac is missing";
    rig.Add(flac);
    rig.Add(rig.Wav("06 next.wav", 44100 * 3));
    velmor_test::TTmpfs temp(rig.Form->sTempDir, "2m");
    if (!temp.Mounted) {
      std::cout << "[ SKIPPED  ] " << c.Name << ": " << temp.Why << "\n";
      continue;
    }
    const fs::path file = rig.Form->PlayTempName(0);
    ASSERT_EQ(fs::canonical(file.parent_path()), fs::canonical(temp.Folder));
    switch (c.How) {
      case ReadOnly: ASSERT_TRUE(temp.ReadOnly(true)) << std::strerror(errno); break;
      case Full: ASSERT_TRUE(temp.Fill()); break;
      case Taken: fs::create_directories(file / "inside"); break;
    }
    const std::vector<std::string> before = temp.Listing();
    rig.UserDoubleClick(0);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Form->ConvProgress && !rig.Form->NextOrPrev; }));
    ASSERT_EQ(rig.Messages().size(), 1u);
    RecordProperty(c.Name, rig.Messages().front());
    EXPECT_FALSE(rig.Messages().front().empty());
    EXPECT_TRUE(rig.Stopped()) << rig.Panel1();
    EXPECT_EQ(rig.Panel1(), " FileName: ");
    EXPECT_EQ(rig.Form->ProgressBar->value(), 0);
    EXPECT_EQ(temp.Listing(), before);
    // The next entry plays; it needs no temporary file.
    rig.Env.Dialogs->Clear();
    rig.UserDoubleClick(1);
    EXPECT_TRUE(rig.Playing()) << rig.Panel1();
    EXPECT_TRUE(rig.Messages().empty());
    rig.UserClick(rig.Form->SpBtnStop);
    ASSERT_TRUE(rig.Stopped());
    // The block lifted, the entry plays from its temporary file.
    switch (c.How) {
      case ReadOnly: ASSERT_TRUE(temp.ReadOnly(false)); break;
      case Full: temp.Unfill(); break;
      case Taken: fs::remove_all(file); break;
    }
    rig.UserDoubleClick(0);
    EXPECT_TRUE(rig.RunUntil([&] { return rig.Playing(); }));
    EXPECT_EQ(rig.Form->ALDSAudioPlayer.GetFileName(), file.string());
    EXPECT_TRUE(rig.Messages().empty());
    rig.UserClick(rig.Form->SpBtnStop);
  }
}

TEST(SaveFailuresTemp, AMidiEntryWhoseNameCannotBeWrittenForTheLibraryIsSaidAndNotLoaded) {
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only folder" : "full folder");
    TPlaybackRig rig;
    WriteText(rig.Path("song.mid"), "MThd");
    rig.Midi->FileName = rig.Path("song.mid");
    rig.Add(rig.Path("song.mid"));
    velmor_test::TTmpfs temp(rig.Form->sTempDir, "2m");
    if (!temp.Mounted) {
      std::cout << "[ SKIPPED  ] " << temp.Why << "\n";
      return;
    }
    if (readOnly) {
      ASSERT_TRUE(temp.ReadOnly(true)) << std::strerror(errno);
    } else {
      ASSERT_TRUE(temp.Fill());
    }
    const std::vector<std::string> before = temp.Listing();
    rig.Midi->Calls.clear();
    rig.UserDoubleClick(0);
    const std::string file = rig.Form->sTempDir + "/VelmorM4MidiFile.txt";
    const std::string why = std::strerror(readOnly ? EROFS : ENOSPC);
    EXPECT_EQ(rig.Messages(), std::vector<std::string>{"Cannot create file \"" + file + "\". (" + why + ")"});
    EXPECT_TRUE(rig.Stopped()) << rig.Panel1();
    EXPECT_FALSE(rig.Midi->Sounding);
    EXPECT_EQ(std::count(rig.Midi->Calls.begin(), rig.Midi->Calls.end(), "LoadMidiFile"), 0);
    EXPECT_EQ(temp.Listing(), before);
    // The block lifted, it plays.
    rig.Env.Dialogs->Clear();
    if (readOnly) {
      ASSERT_TRUE(temp.ReadOnly(false));
    } else {
      temp.Unfill();
    }
    rig.UserDoubleClick(0);
    EXPECT_TRUE(rig.Midi->Sounding);
    EXPECT_TRUE(rig.Form->MPlayCreated);
    EXPECT_TRUE(rig.Messages().empty());
    rig.UserClick(rig.Form->SpBtnStop);
  }
}

}  // namespace
