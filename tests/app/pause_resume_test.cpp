// Pause, then Play, clicked on the real buttons or given by the media Play/Pause key while the
// real chain plays: the sound stops at once and the resume goes on from the last frame the
// device played, for every way an entry reaches the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTest>

#include "PlaybackRig.h"
#include "tests/support/qt_test_application.h"

namespace {

using namespace playback_test;

constexpr unsigned kCounterRate = 44100;
constexpr unsigned kFrameBytes = 4;  // 16-bit stereo

// Frame i counts: left 1 + i mod 30000, right the negative; no frame is silent.
velmor_test::Bytes CounterPcm(unsigned AFrames) {
  velmor_test::Bytes pcm(std::size_t(AFrames) * kFrameBytes);
  for (unsigned i = 0; i < AFrames; ++i) {
    const auto left = static_cast<std::int16_t>(1 + i % 30000);
    const auto right = static_cast<std::int16_t>(-left);
    std::memcpy(&pcm[std::size_t(i) * kFrameBytes], &left, 2);
    std::memcpy(&pcm[std::size_t(i) * kFrameBytes + 2], &right, 2);
  }
  return pcm;
}

// What the device played, from its first frame that is not silent to its last.
velmor_test::Bytes SoundingPart(const velmor_test::Bytes& APlayed) {
  const auto silent = [&](std::size_t AFrame) {
    for (unsigned b = 0; b < kFrameBytes; ++b)
      if (APlayed[AFrame * kFrameBytes + b] != 0) return false;
    return true;
  };
  std::size_t first = 0, last = APlayed.size() / kFrameBytes;
  while (first < last && silent(first)) ++first;
  while (last > first && silent(last - 1)) --last;
  return velmor_test::Bytes(APlayed.begin() + static_cast<std::ptrdiff_t>(first * kFrameBytes),
                            APlayed.begin() + static_cast<std::ptrdiff_t>(last * kFrameBytes));
}

// Frames the device has played from its first frame that is not silent to its last.
std::uint64_t SoundingFrames(TPlaybackRig& ARig) {
  return SoundingPart(ARig.Devices.Backend->Played()).size() / kFrameBytes;
}

// The first frame where two sounds part, or -1 when one is the other.
long long FirstDifference(const velmor_test::Bytes& AGot, const velmor_test::Bytes& AWanted) {
  const std::size_t frames = std::min(AGot.size(), AWanted.size()) / kFrameBytes;
  for (std::size_t i = 0; i < frames; ++i)
    if (std::memcmp(&AGot[i * kFrameBytes], &AWanted[i * kFrameBytes], kFrameBytes) != 0)
      return static_cast<long long>(i);
  return AGot.size() == AWanted.size() ? -1 : static_cast<long long>(frames);
}

// The output held for a moment, as a device's slow answer holds it: from Hold() until the
// file player, once told to go on, has played a tenth of a second more of its graph.
class TOutputHeldAMoment {
 public:
  explicit TOutputHeldAMoment(TPlaybackRig& ARig) : FRig(ARig) {}
  void Hold() {
    if (FThread.joinable()) return;
    std::promise<void> held;
    FThread = std::thread([this, &held] {
      TRigForm& f = *FRig.Form;
      std::lock_guard<ISLLock> output(f.ALAudioOut.GetLock());
      held.set_value();
      FResumed = ALWaitUntil([&] { return !f.ALDSAudioPlayer.GetPaused(); });
      const std::int64_t to = f.ALDSAudioPlayer.GetCurrentSample() + kCounterRate / 10;
      FMoved = FResumed && ALWaitUntil([&] {
        FRig.GraphClock->Advance(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return f.ALDSAudioPlayer.GetCurrentSample() >= to;
      });
    });
    held.get_future().wait();
  }
  ~TOutputHeldAMoment() {
    if (!FThread.joinable()) return;
    FThread.join();
    EXPECT_TRUE(FResumed);
    EXPECT_TRUE(FMoved);
  }
  TOutputHeldAMoment(const TOutputHeldAMoment&) = delete;
  TOutputHeldAMoment& operator=(const TOutputHeldAMoment&) = delete;

 private:
  TPlaybackRig& FRig;
  bool FResumed = false, FMoved = false;
  std::thread FThread;
};

// Tick waits during which the chain's time goes on, as it does for the real program; with
// AHeld, the output is held once the wait has passed (the key's wait comes before its click).
class TChainTicks final : public TFTickSource {
 public:
  explicit TChainTicks(TPlaybackRig& ARig, TOutputHeldAMoment* AHeld = nullptr) : FRig(ARig), FHeld(AHeld) {}
  std::uint32_t GetTickCount() override { return FNow; }
  void WaitMoreThan(std::uint32_t AMs) override { Pass(AMs + 1); }
  void WaitAtLeast(std::uint32_t AMs) override { Pass(AMs); }

 private:
  // The Ogg decoder's work of each millisecond is done in it, as in real time.
  void Pass(std::uint32_t AMs) {
    for (std::uint32_t i = 0; i < AMs; ++i, ++FNow) {
      FRig.Step();
      FRig.Form->ALVorbisDecompressor1.WaitIdle();
    }
    if (FHeld) FHeld->Hold();
  }
  TPlaybackRig& FRig;
  TOutputHeldAMoment* FHeld;
  std::uint32_t FNow = 0;
};

enum class TPauseBy { None, Button, Key };

// What the device refuses once: nothing, the pause or the restart after it; or the restart
// after it, refused only after a moment in which the file player, already running again,
// plays on (as a real device's refusal can take).
enum class TRefused { Nothing, Pause, Restart, RestartAfterAMoment };

// The media Play/Pause key, sent to the control that has the focus, with the chain's time
// going on through the window's tick waits.
void PlayPauseKey(TPlaybackRig& ARig, TOutputHeldAMoment* AHeld = nullptr) {
  ARig.Form->activateWindow();
  QApplication::processEvents();
  if (QApplication::focusWidget() == nullptr) ARig.Form->LBoxFiles->setFocus();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  const auto previous = SetTicks(std::make_shared<TChainTicks>(ARig, AHeld));
  ARig.Act([focus] {
    QTest::sendKeyEvent(QTest::Press, focus, Qt::Key_MediaTogglePlayPause, QString(), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, focus, Qt::Key_MediaTogglePlayPause, QString(), Qt::NoModifier);
  });
  SetTicks(previous);
}

// The graph's clock runs ahead of the mixer's by AMs: the grabber's worker waits at the
// mixer's full queue with blocks behind it.
bool GraphAhead(TPlaybackRig& ARig, int AMs) {
  const std::int64_t from = ARig.Form->ALDSAudioPlayer.GetCurrentSample();
  for (int i = 0; i < AMs; ++i) ARig.GraphClock->Advance(10000);
  const std::int64_t to = from + std::int64_t{AMs} * kCounterRate / 1000;
  return ALWaitUntil([&] { return ARig.Form->ALDSAudioPlayer.GetCurrentSample() >= to; });
}

// What the window and the chain show, for a failure's message.
std::string State(TPlaybackRig& ARig) {
  TRigForm& f = *ARig.Form;
  return "play " + std::to_string(f.SpBtnPlay->GetDown()) + ", pause " + std::to_string(f.SpBtnPause->GetDown()) +
         ", stop " + std::to_string(f.SpBtnStop->GetDown()) + ", change " + std::to_string(f.NextOrPrev) +
         ", position " + std::to_string(f.ALDSAudioPlayer.GetCurrentSample()) + ", played " +
         std::to_string(ARig.Devices.Backend->PlayedBytes() / kFrameBytes);
}

// Frames of sound compared, from the first frame that is not silent.
constexpr std::size_t kCompared = kCounterRate * 4;

bool PlayerPaused(TPlaybackRig& ARig) {
  return ARig.Form->ALDSAudioPlayer.GetPaused() || ARig.Form->ALOggPlayer1.GetPaused();
}

// The device refuses the next AOperation once; the message it causes is answered with OK.
void RefuseOnce(TPlaybackRig& ARig, winmm::WaveOp AOperation) {
  ARig.Devices.Backend->InjectFailure(AOperation, winmm::MMSYSERR_ERROR);
  ARig.Env.Dialogs->Answer(mrOk);
  ARig.Env.Dialogs->Clear();
}

// The entry played from a double click; unless ABy is None, paused by ABy once the device has
// played APauseAt frames (and, with AKaraoke, once the lyrics have shown their last fragment),
// resumed the same way after a while and stopped with Stop once what is compared has played;
// otherwise played to its end and the tail after it. With ARefused, the device refuses the
// first pause or the first restart once, and the same click or key tries again.
bool PlayThrough(TPlaybackRig& ARig, TPauseBy ABy, std::uint64_t APauseAt, bool AKaraoke,
                 TRefused ARefused = TRefused::Nothing) {
  const auto played = [&] { return ARig.Devices.Backend->PlayedBytes() / kFrameBytes; };
  ARig.UserDoubleClick(0);
  if (!ARig.RunUntil([&] { return ARig.Playing(); })) return false;
  if (ABy == TPauseBy::None) {
    if (!ARig.RunUntil([&] { return ARig.Stopped(); }, 20000)) return false;
    if (!ARig.RunUntilPlayedOut()) return false;
    return true;
  }
  const bool due = ARig.RunUntil([&] {
    return ARig.Playing() && played() >= APauseAt &&
           (!AKaraoke || (ARig.Form->PlayAKar && !ARig.Form->TimerAKar->GetEnabled()));
  });
  if (!due) return false;
  if (ABy == TPauseBy::Button && !ARig.Form->ALDSAudioPlayer.GetFileName().empty()) {
    EXPECT_TRUE(GraphAhead(ARig, 1200));
  }
  const auto pause = [&] {
    if (ABy == TPauseBy::Key) {
      PlayPauseKey(ARig);
    } else {
      ARig.UserClick(ARig.Form->SpBtnPause);
    }
  };
  const auto play = [&] {
    if (ABy == TPauseBy::Key) {
      PlayPauseKey(ARig);
    } else {
      ARig.UserClick(ARig.Form->SpBtnPlay);
    }
  };
  if (ARefused == TRefused::Pause) {
    RefuseOnce(ARig, winmm::WaveOp::Pause);
    pause();
    EXPECT_EQ(ARig.Messages(), std::vector<std::string>{"Can't pause audio device. - 1 - 1"});
    // Still playing, and heard.
    EXPECT_TRUE(ARig.Playing()) << State(ARig);
    EXPECT_FALSE(ARig.Form->SpBtnPause->GetDown());
    EXPECT_FALSE(PlayerPaused(ARig));
    EXPECT_FALSE(ARig.Form->ALAudioOut.IsPaused());
    // A tenth of a second more is heard (under load the chain plays it later than the rig's
    // time says).
    const std::uint64_t before = played();
    EXPECT_TRUE(ARig.RunUntil([&] { return played() > before + kCounterRate / 10; }, 2000)) << State(ARig);
  }
  pause();
  EXPECT_TRUE(ARig.Form->SpBtnPause->GetDown());
  EXPECT_FALSE(ARig.Form->SpBtnPlay->GetDown());
  EXPECT_TRUE(PlayerPaused(ARig));
  // The sound stops at once and stays stopped.
  const std::uint64_t held = played();
  ARig.RunFor(400);
  EXPECT_EQ(played(), held);
  if (ARefused == TRefused::Restart || ARefused == TRefused::RestartAfterAMoment) {
    RefuseOnce(ARig, winmm::WaveOp::Restart);
    if (ARefused == TRefused::RestartAfterAMoment) {
      TOutputHeldAMoment held(ARig);
      if (ABy == TPauseBy::Key) {
        PlayPauseKey(ARig, &held);
      } else {
        held.Hold();
        ARig.UserClick(ARig.Form->SpBtnPlay);
      }
    } else {
      play();
    }
    EXPECT_EQ(ARig.Messages(), std::vector<std::string>{"Can't restart audio device. - 1 - 1"});
    // Still paused where it was, and silent.
    EXPECT_TRUE(ARig.Form->SpBtnPause->GetDown()) << State(ARig);
    EXPECT_FALSE(ARig.Form->SpBtnPlay->GetDown());
    EXPECT_FALSE(ARig.Form->SpBtnStop->GetDown());
    EXPECT_FALSE(ARig.Form->APlay);
    EXPECT_FALSE(ARig.Form->TimerAKar->GetEnabled());
    EXPECT_TRUE(PlayerPaused(ARig));
    EXPECT_TRUE(ARig.Form->ALAudioOut.IsPaused());
    ARig.RunFor(400);
    EXPECT_EQ(played(), held);
  }
  play();
  EXPECT_TRUE(ARig.Playing()) << State(ARig);
  EXPECT_FALSE(ARig.Form->SpBtnPause->GetDown());
  EXPECT_FALSE(PlayerPaused(ARig));
  // What leads the sound in is well below a second.
  if (!ARig.RunUntil([&] { return played() >= kCompared + kCounterRate; })) return false;
  ARig.UserClick(ARig.Form->SpBtnStop);
  return ARig.Stopped();
}

TEST(PauseResume, TheSoundGoesOnFromTheLastFramePlayed) {
  // Long enough that the graph, a second ahead, is still in the entry when the compared part
  // has played.
  constexpr unsigned kFrames = kCounterRate * 8;
  // A counter for the lossless ones: any jump shows; a tone for the lossy ones.
  const velmor_test::Bytes counter = velmor_test::Wav(CounterPcm(kFrames), 16, 2, kCounterRate);
  const velmor_test::Bytes tone =
      velmor_test::Wav(velmor_test::TonePcm(16, 2, kFrames, kCounterRate), 16, 2, kCounterRate);
  const struct {
    const char* Name;
    const velmor_test::Bytes& Source;
    const char* Tool;  // makes the file from the source's WAV; none: the WAV itself
    bool Karaoke;      // with a ".skar" whose last fragment has passed when the pause comes
  } cases[] = {
      {"counter.wav", counter, nullptr, false},
      {"karaoke.wav", counter, nullptr, true},
      {"counter.flac", counter, "flac --silent -f -o {out} {in}", false},
      {"tone.mp3", tone, "ffmpeg -nostdin -y -loglevel error -i {in} -c:a libmp3lame -b:a 192k {out}", false},
      {"tone.ogg", tone, "oggenc --quiet -o {out} {in}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlaybackRig rig;
    const std::string path = rig.Path(c.Name);
    if (c.Tool == nullptr) {
      velmor_test::WriteFile(path, c.Source);
    } else {
      const auto made = velmor_test::MadeByTool(c.Name, c.Tool, c.Source);
      ASSERT_FALSE(made.empty());
      std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
    }
    if (c.Karaoke) {
      velmor_test::WriteText(rig.Path(std::filesystem::path(c.Name).stem().string() + "_wav.skar"),
                             "Audio lyrics data file\r\n3/9/9/" + std::to_string(kFrames) +
                                 "/0/\r\nHello\r\nbig\r\nworld\r\n1000\r\nHello\r\n2000\r\n big\r\n3000\r\n world\r\n");
    }
    rig.Add(path);
    // What the chain makes of the entry played without a pause (the equalizer filters it).
    ASSERT_TRUE(PlayThrough(rig, TPauseBy::None, 0, false));
    velmor_test::Bytes wanted = SoundingPart(rig.Devices.Backend->Played());
    ASSERT_GE(wanted.size(), kCompared * kFrameBytes);
    wanted.resize(kCompared * kFrameBytes);
    for (const TPauseBy by : {TPauseBy::Button, TPauseBy::Key}) {
      SCOPED_TRACE(by == TPauseBy::Button ? "Pause and Play clicked" : "the Play/Pause key");
      rig.Devices.Backend->ClearPlayed();
      ASSERT_TRUE(PlayThrough(rig, by, kCounterRate * 5 / 2, c.Karaoke)) << State(rig);
      velmor_test::Bytes got = SoundingPart(rig.Devices.Backend->Played());
      ASSERT_GE(got.size(), kCompared * kFrameBytes) << State(rig);
      got.resize(kCompared * kFrameBytes);
      EXPECT_EQ(FirstDifference(got, wanted), -1);
    }
  }
}

// The device refuses the pause, or the restart after it, once: the message says so, the window
// shows what is true (still playing, or still paused and silent) and the same click or key
// tries again; the sound then goes on from the last frame heard, also when the file player
// played on while the device took its time to refuse the restart.
TEST(PauseResume, ARefusedPauseOrRestartLeavesOneStateAndTheNextTryWorks) {
  constexpr unsigned kFrames = kCounterRate * 8;
  const velmor_test::Bytes counter = velmor_test::Wav(CounterPcm(kFrames), 16, 2, kCounterRate);
  const velmor_test::Bytes tone =
      velmor_test::Wav(velmor_test::TonePcm(16, 2, kFrames, kCounterRate), 16, 2, kCounterRate);
  const struct {
    const char* Name;
    const velmor_test::Bytes& Source;
    bool Ogg;
    bool Karaoke;
  } cases[] = {
      {"counter.wav", counter, false, false},
      {"karaoke.wav", counter, false, true},
      {"tone.ogg", tone, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlaybackRig rig;
    const std::string path = rig.Path(c.Name);
    if (!c.Ogg) {
      velmor_test::WriteFile(path, c.Source);
    } else {
      const auto made = velmor_test::MadeByTool(c.Name, "oggenc --quiet -o {out} {in}", c.Source);
      ASSERT_FALSE(made.empty());
      std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
    }
    if (c.Karaoke) {
      velmor_test::WriteText(rig.Path("karaoke_wav.skar"),
                             "Audio lyrics data file\r\n3/9/9/" + std::to_string(kFrames) +
                                 "/0/\r\nHello\r\nbig\r\nworld\r\n1000\r\nHello\r\n2000\r\n big\r\n3000\r\n world\r\n");
    }
    rig.Add(path);
    ASSERT_TRUE(PlayThrough(rig, TPauseBy::None, 0, false));
    velmor_test::Bytes wanted = SoundingPart(rig.Devices.Backend->Played());
    ASSERT_GE(wanted.size(), kCompared * kFrameBytes);
    wanted.resize(kCompared * kFrameBytes);
    for (const TRefused refused : {TRefused::Pause, TRefused::Restart, TRefused::RestartAfterAMoment}) {
      for (const TPauseBy by : {TPauseBy::Button, TPauseBy::Key}) {
        // The moment is the file player's.
        if (refused == TRefused::RestartAfterAMoment && c.Ogg) continue;
        SCOPED_TRACE(std::string(refused == TRefused::Pause     ? "pause refused, "
                                 : refused == TRefused::Restart ? "restart refused, "
                                                                : "restart refused after a moment, ") +
                     (by == TPauseBy::Button ? "buttons" : "the Play/Pause key"));
        rig.Devices.Backend->ClearPlayed();
        ASSERT_TRUE(PlayThrough(rig, by, kCounterRate * 5 / 2, c.Karaoke, refused)) << State(rig);
        velmor_test::Bytes got = SoundingPart(rig.Devices.Backend->Played());
        ASSERT_GE(got.size(), kCompared * kFrameBytes) << State(rig);
        got.resize(kCompared * kFrameBytes);
        EXPECT_EQ(FirstDifference(got, wanted), -1);
      }
    }
  }
}

}  // namespace

// The last entry of the list plays to its own end while the graph's clock runs ahead of the
// mixer's: the output plays every frame of it, and the next play begins with its own first
// frame, not with what the last one left in the output.
TEST(TransportEnd, TheLastEntryPlaysOutWholeWhenTheGraphRunsAhead) {
  constexpr unsigned kFrames = kCounterRate * 4;
  const velmor_test::Bytes pcm = CounterPcm(kFrames);
  const velmor_test::Bytes counter = velmor_test::Wav(pcm, 16, 2, kCounterRate);
  for (const char* last : {"last.wav", "last.flac"}) {
    SCOPED_TRACE(last);
    TPlaybackRig rig;
    // The next play is a decoded entry: nothing flushes the output before it.
    const auto next = velmor_test::MadeByTool("next.flac", "flac --silent -f -o {out} {in}", counter);
    ASSERT_FALSE(next.empty());
    std::filesystem::copy_file(next, rig.Path("next.flac"), std::filesystem::copy_options::overwrite_existing);
    if (std::string(last) == "last.wav") {
      velmor_test::WriteFile(rig.Path(last), counter);
    } else {
      std::filesystem::copy_file(next, rig.Path(last), std::filesystem::copy_options::overwrite_existing);
    }
    rig.Add(rig.Path("next.flac"));
    rig.Add(rig.Path(last));
    // The silence before the sound lasts as long as the load makes it: only sound counts.
    const auto sounded = [&](std::uint64_t AFrames) {
      return rig.Devices.Backend->PlayedBytes() / kFrameBytes >= AFrames && SoundingFrames(rig) >= AFrames;
    };

    // What the chain makes of the entry with the clocks together (the equalizer filters it).
    rig.UserDoubleClick(1);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Playing(); })) << State(rig);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Stopped(); }, 20000)) << State(rig);
    ASSERT_TRUE(rig.RunUntilPlayedOut()) << State(rig);
    const velmor_test::Bytes wanted = SoundingPart(rig.Devices.Backend->Played());
    ASSERT_GE(wanted.size(), pcm.size());

    rig.Devices.Backend->ClearPlayed();
    rig.UserDoubleClick(1);
    // Early enough that the graph, ahead by 1.2 s, is still in the entry.
    ASSERT_TRUE(rig.RunUntil([&] {
      return rig.Playing() && rig.Devices.Backend->PlayedBytes() >= kCounterRate * kFrameBytes;
    })) << State(rig);
    ASSERT_TRUE(GraphAhead(rig, 1200));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Stopped(); }, 20000)) << State(rig);
    ASSERT_TRUE(rig.RunUntilPlayedOut()) << State(rig);
    EXPECT_EQ(FirstDifference(SoundingPart(rig.Devices.Backend->Played()), wanted), -1) << State(rig);

    rig.Devices.Backend->ClearPlayed();
    rig.UserDoubleClick(0);
    const velmor_test::Bytes start(wanted.begin(), wanted.begin() + std::ptrdiff_t{kCounterRate / 2 * kFrameBytes});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Playing() && sounded(start.size() / kFrameBytes); })) << State(rig);
    velmor_test::Bytes got = SoundingPart(rig.Devices.Backend->Played());
    ASSERT_GE(got.size(), start.size());
    got.resize(start.size());
    EXPECT_EQ(FirstDifference(got, start), -1) << State(rig);
    rig.UserClick(rig.Form->SpBtnStop);
  }
}

// A scenario that ends while the graph has run to the entry's end, with its end still to be
// handled by the window and the grabber's worker waiting at the mixer's full queue (as one
// that a failed check ends early can): the rig's end handles it with the chain's time going
// on and returns, so the failure that ended the scenario is reported instead of the test
// hanging.
TEST(TransportEnd, AScenarioEndedWhileTheGraphsEndIsQueuedStillEnds) {
  const velmor_test::Bytes counter = velmor_test::Wav(CounterPcm(kCounterRate * 4), 16, 2, kCounterRate);
  for (const char* name : {"entry.wav", "entry.flac"}) {
    SCOPED_TRACE(name);
    TPlaybackRig rig;
    if (std::string(name) == "entry.wav") {
      velmor_test::WriteFile(rig.Path(name), counter);
    } else {
      const auto made = velmor_test::MadeByTool("next.flac", "flac --silent -f -o {out} {in}", counter);
      ASSERT_FALSE(made.empty());
      std::filesystem::copy_file(made, rig.Path(name), std::filesystem::copy_options::overwrite_existing);
    }
    rig.Add(rig.Path(name));
    rig.UserDoubleClick(0);
    ASSERT_TRUE(rig.RunUntil([&] {
      return rig.Playing() && rig.Devices.Backend->PlayedBytes() >= kCounterRate * kFrameBytes;
    })) << State(rig);
    // The graph runs on past the entry's end while the mixer's time stands still.
    for (int i = 0; i < 6000; ++i) rig.GraphClock->Advance(10000);
    ASSERT_TRUE(ALWaitUntil([] { return TSLMainThreadQueue::Instance().PendingCount() > 0; })) << State(rig);
  }
}
