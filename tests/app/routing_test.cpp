// Entries of each kind played as a user plays them, on the real chain: the file player, the
// Ogg reader, the decode into the temporary WAV, the MIDI library; refusals that leave the
// player stopped and usable.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <filesystem>

#include "PlaybackRig.h"
#include "tests/audio_files/codec_fixtures.h"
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

// The temporary folder fills up while an entry is decoded into it: at the header, half way,
// at the last write of the data. The writer's failure is shown, not a missing entry; the
// window stops as after any refused entry, and the entry after it plays.
TEST_F(Routing, AFullTemporaryFolderIsShownAsTheWritersFailure) {
  const unsigned frames = 44100 * 2;
  ASSERT_FALSE(Rig.Flac("05.flac", frames).empty());
  const std::string flac = Rig.Path("05 flac.flac");
  fs::rename(Rig.Path("05.flac"), flac);
  Rig.Add(flac);
  Rig.Add(Rig.Wav("06 next.wav", 44100 * 3));
  const std::int64_t size = 44 + std::int64_t{frames} * 4;
  const std::string temp = Rig.Form->PlayTempName(0);
  const struct {
    const char* Name;
    std::int64_t Room;
  } stages[] = {{"at open", 0}, {"half way", size / 2}, {"at the last write", size - 1}};
  for (const auto& s : stages) {
    SCOPED_TRACE(s.Name);
    Rig.Env.Dialogs->Clear();
    codec_test::LimitFileSize(s.Room);
    Rig.UserDoubleClick(0);
    const bool ended = Rig.RunUntil([this] { return !Rig.Form->ConvProgress; });
    codec_test::LimitFileSize(-1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(Rig.Messages(), std::vector<std::string>{"Error writing wave file (File too large)"});
    EXPECT_TRUE(Rig.Stopped());
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(Rig.Panel1(), " FileName: ");
    EXPECT_EQ(Rig.Form->ProgressBar->value(), 0);

    Rig.Env.Dialogs->Clear();
    Rig.UserDoubleClick(1);
    EXPECT_TRUE(Rig.Playing()) << Rig.Panel1();
    EXPECT_EQ(Rig.Form->ALDSAudioPlayer.GetFileName(), Rig.Path("06 next.wav"));
    EXPECT_TRUE(Rig.RunUntil([this] { return Rig.Form->ALDSAudioPlayer.GetCurrentSample() > 8192; }, 3000));
    EXPECT_TRUE(Rig.Messages().empty());
    Rig.UserClick(Rig.Form->SpBtnStop);
    ASSERT_TRUE(Rig.Stopped());
  }
  // With room again the entry plays from its temporary file.
  Rig.UserDoubleClick(0);
  EXPECT_TRUE(Rig.RunUntil([this] { return Rig.Playing(); }));
  EXPECT_EQ(Rig.Form->ALDSAudioPlayer.GetFileName(), temp);
  EXPECT_TRUE(Rig.Messages().empty());
}

}  // namespace

// An MP4 file that would take more processor time than its allowance, named as the decoded
// entries are (.m4a) and as the media graph's (.mp3): the box says so on both paths, and the
// window plays the next entry.
TEST_F(Routing, AnMp4FileOverItsAllowanceSaysWhyOnBothPaths) {
  const fs::path Costly = fs::path(VELMOR_TEST_SOURCE_DIR) /
                          "tests/audio_files/fuzz/regressions/mp4_in_fuzzer/mp4-trun-frag-index-loop-3s.m4a";
  const std::string Why = "Opening the file needs more processor time than its allowance of ";
  for (const char* Name : {"costly.m4a", "costly.mp3"}) {
    SCOPED_TRACE(Name);
    fs::copy_file(Costly, Rig.Path(Name), fs::copy_options::overwrite_existing);
    const int row = Rig.Form->LBoxFiles->count();
    Rig.Add(Rig.Path(Name));
    Rig.Env.Dialogs->Clear();
    Rig.Form->LBoxFiles->setCurrentRow(row);
    Rig.UserClick(Rig.Form->SpBtnPlay);
    EXPECT_TRUE(Rig.RunUntil([&] { return !Rig.Messages().empty(); }, 10000));
    EXPECT_TRUE(Rig.Stopped());
    ASSERT_FALSE(Rig.Messages().empty());
    const std::string Shown = Rig.Messages().front();
    const std::string Start = std::string(Name).ends_with(".m4a") ? "Unable to open file. " + Why
                                                                   : "Can't open file : " + Rig.Path(Name) + " . " + Why;
    EXPECT_EQ(Shown.substr(0, Start.size()), Start) << Shown;
    ExpectUsable();
  }
}
