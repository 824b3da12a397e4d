// Entries of each kind played as a user plays them, on the real chain: the file player, the
// Ogg reader, the decode into the temporary WAV, the MIDI library; refusals that leave the
// player stopped and usable.
#include <gtest/gtest.h>

#include <filesystem>

#include "PlaybackRig.h"
#include "tests/support/qt_test_application.h"

namespace {

using namespace playback_test;
namespace fs = std::filesystem;

class Routing : public ::testing::Test {
 protected:
  // Whatever the last attempt did, the window still plays a good file.
  void ExpectUsable() {
    ASSERT_FALSE(Rig.Form->NextOrPrev);
    const int row = Rig.Form->LBoxFiles->count();
    Rig.Add(Rig.Wav("good.wav", 44100 * 3));
    Rig.DoubleClick(row);
    EXPECT_TRUE(Rig.Playing()) << Rig.Panel1();
    EXPECT_EQ(Rig.Form->ALDSAudioPlayer.GetFileName(), Rig.Path("good.wav"));
    int most = 0;
    EXPECT_TRUE(Rig.RunUntil(
        [&] {
          most = std::max(most, Rig.Form->TrackBarPos->GetPosition());
          return most > 4096;
        },
        3000))
        << most << " " << Rig.Panel1() << " " << Rig.Form->NextOrPrev << Rig.Form->APlay << " "
        << Rig.Form->ALDSAudioPlayer.GetCurrentSample();
    Rig.Guarded([this] { Rig.Form->SpBtnStop->Click(); });
    EXPECT_TRUE(Rig.Stopped());
  }

  TPlaybackRig Rig;
};

TEST_F(Routing, AClickShowsTheLengthAndPlaysNothingADoubleClickPlays) {
  Rig.Add(Rig.Wav("one.wav", 44100 * 187 / 100));
  Rig.Form->LBoxFiles->setCurrentRow(0);
  Rig.Guarded([this] { Rig.Form->LBoxFilesClick(); });
  EXPECT_EQ(Rig.Panel3(), " Length: 0:01");
  EXPECT_EQ(Rig.Panel1(), " FileName: one.wav");
  EXPECT_TRUE(Rig.Stopped());
  EXPECT_FALSE(Rig.Form->ALAudioSwitch.GetEnabled());

  Rig.Guarded([this] { Rig.Form->LBoxFilesDblClick(); });
  EXPECT_TRUE(Rig.Playing());
  EXPECT_TRUE(Rig.Form->ALAudioSwitch.GetEnabled());
  EXPECT_TRUE(Rig.RunUntil([this] { return Rig.Devices.Backend->PlayedBytes() > 4u * 8192; }, 3000));
}

TEST_F(Routing, RefusedEntriesLeaveThePlayerStoppedAndUsable) {
  const struct {
    const char* Name;
    std::function<std::string(TPlaybackRig&)> Make;
    const char* Drive;
    const char* Message;
  } cases[] = {
      {"missing", [](TPlaybackRig& ARig) { return ARig.Path("gone.wav"); }, "None",
       "The file \"gone.wav\" could not be found!"},
      {"unknown type",
       [](TPlaybackRig& ARig) {
         WriteText(ARig.Path("song.xyz"), "not audio");
         return ARig.Path("song.xyz");
       },
       "None", "Not supported file format"},
      {"CD track", [](TPlaybackRig& ARig) { return ARig.Wav("Track01.wav", 4410); }, "3", "Not supported file format"},
      {"invalid FLAC",
       [](TPlaybackRig& ARig) {
         WriteText(ARig.Path("bad.flac"), std::string(4096, 'x'));
         return ARig.Path("bad.flac");
       },
       "None", nullptr},
      {"a directory",
       [](TPlaybackRig& ARig) {
         fs::create_directory(ARig.Path("folder.wav"));
         return ARig.Path("folder.wav");
       },
       "None", "The file \"folder.wav\" could not be found!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Rig.Form->LBoxFiles->clear();
    Rig.Form->LBoxShortCut.Clear();
    Rig.Form->LBoxCDdrive.Clear();
    Rig.Form->LBoxCDTracknr.Clear();
    Rig.Form->Selected = -1;
    Rig.Add(c.Make(Rig), c.Drive);
    Rig.Env.Dialogs->Clear();
    Rig.Form->LBoxFiles->setCurrentRow(0);
    Rig.UserClick(Rig.Form->SpBtnPlay);
    EXPECT_TRUE(Rig.Stopped());
    ASSERT_FALSE(Rig.Messages().empty());
    RecordProperty(c.Name, Rig.Messages().front());
    if (c.Message) {
      EXPECT_EQ(Rig.Messages().front(), c.Message);
    }
    EXPECT_EQ(Rig.Panel1(), " FileName: ");
    EXPECT_EQ(Rig.Panel3(), " Length: ");
    ExpectUsable();
  }
}

TEST_F(Routing, ACorruptMp3LeavesThePlayerStoppedAndUsable) {
  velmor_test::WriteFile(Rig.Path("noise.mp3"), velmor_test::Ramp(20000));
  Rig.Add(Rig.Path("noise.mp3"));
  Rig.UserClick(Rig.Form->SpBtnPlay);
  Rig.RunFor(300);
  EXPECT_TRUE(Rig.Stopped()) << Rig.Panel1();
  ASSERT_FALSE(Rig.Messages().empty());
  RecordProperty("message", Rig.Messages().front());
  // Stop and quit are not refused.
  Rig.Guarded([this] { Rig.Form->SpBtnStop->Click(); });
  EXPECT_TRUE(Rig.Stopped());
  ExpectUsable();
  Rig.Guarded([this] { Rig.Form->SpBtnCloseClick(); });
  EXPECT_EQ(Rig.Env.Shell->Ended, std::vector<int>{0});
}

}  // namespace
