// Quit while an entry plays, its prompt answered through the dialogs, with the chain's time
// going on while each box is open, as it does behind the real program's boxes: the entry may
// end meanwhile and the next one be on its way when the answer comes.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <string>
#include <vector>

#include "PlaybackRig.h"
#include "app/AppTextFile.h"
#include "tests/support/qt_test_application.h"

namespace {

using namespace playback_test;

TEST(QuitWhilePlaying, AQuitAnsweredYesOrNoEndsTheProgramEvenWhenTheNextEntryStartsMeanwhile) {
  const struct {
    const char* Name;
    bool CancelFirst;   // a Quit cancelled before, while it played
    bool EndMeanwhile;  // the entry ends while the prompt is open
    TFModalResult Answer;
  } cases[] = {
      {"Cancel, then Yes as the next entry is decoded", true, true, mrYes},
      {"Yes as the next entry is decoded", false, true, mrYes},
      {"No as the next entry is decoded", false, true, mrNo},
      {"Cancel, then Yes in the middle of the entry", true, false, mrYes},
  };
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE(std::string(c.Name) + ", attempt " + std::to_string(attempt));
      TPlaybackRig rig;
      const unsigned first = 44100 * (c.EndMeanwhile ? 2 : 30);
      // FLAC entries are decoded before they play: the next one's decoding is a track change
      // that goes on from the event loop.
      const std::string a = rig.Flac("a.flac", first), b = rig.Flac("b.flac", 44100 * 60);
      if (a.empty() || b.empty()) GTEST_SKIP() << "flac is missing";
      const std::string list = rig.Path("Mix.slist");
      ASSERT_TRUE(WriteTextLines(list, {a, "None"}));
      rig.Env.Dialogs->Answer(TFFileDialogAnswer{true, {list}, 2});
      rig.Act([&] { rig.Form->MenuOpenPlayList->trigger(); });
      rig.Env.Dialogs->Answer(TFFileDialogAnswer{true, {b}, 1});
      rig.Act([&] { rig.Form->MenuOpenAudioFile->trigger(); });
      ASSERT_EQ(rig.Form->LBoxFiles->count(), 2);
      ASSERT_TRUE(rig.Form->ListChange);
      rig.UserDoubleClick(0);
      ASSERT_TRUE(rig.RunUntil([&] { return rig.Playing(); }));
      rig.RunFor(100 + 50 * attempt);
      if (c.CancelFirst) {
        rig.Env.Dialogs->Answer(mrCancel, [&] { rig.RunFor(100); });
        rig.UserClick(rig.Form->SpBtnClose);
        ASSERT_TRUE(rig.Env.Shell->Ended.empty());
        ASSERT_TRUE(rig.Playing());
      }
      bool changing = false;
      rig.Env.Dialogs->Answer(c.Answer, [&] {
        if (c.EndMeanwhile) {
          // Until the track change is under way, not done: the box is answered then.
          changing = rig.RunUntil([&] { return rig.Form->NextOrPrev; }, 5000);
        } else {
          rig.RunFor(100);
        }
      });
      rig.UserClick(rig.Form->SpBtnClose);
      if (c.EndMeanwhile) {
        ASSERT_TRUE(changing) << "the entry did not end while the prompt was open";
      }
      EXPECT_EQ(rig.Env.Dialogs->Unanswered(), 0u);
      EXPECT_EQ(rig.Env.Shell->Ended, std::vector<int>{0});
      EXPECT_TRUE(rig.Form->ReadyClose);
      EXPECT_FALSE(rig.Form->SpBtnPlay->GetDown());
      EXPECT_TRUE(rig.Form->SpBtnStop->GetDown());
      std::vector<std::string> lines;
      EXPECT_TRUE(ReadTextLines(list, lines));
      EXPECT_EQ(lines, c.Answer == mrYes ? (std::vector<std::string>{a, b, "None", "None"})
                                         : (std::vector<std::string>{a, "None"}));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
