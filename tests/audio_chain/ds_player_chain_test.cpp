// The file player on the media graph through the real play chain: switch, play mixer,
// equalizer and the sound-card output on the virtual device. The graph's clock, the mixer's
// clock and the device move on manual time on a pacing thread of the test's own, as the stop
// that ends a file hands what the grabbers still hold to the mixer and may wait for it; the
// test's thread is the user-interface thread and runs the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioDeviceFixtures.h"
#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALAudioOut.h"
#include "audio_chain/ALDSAudioPlayer.h"
#include "audio_chain/ALEqualizerDesign.h"
#include "audio_chain/ALEqualizerFilter.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALSwitch.h"
#include "platform/dshow/DSClocks.h"
#include "platform/pack/SLBuffers.h"
#include "platform/pack/SLMainThread.h"
#include "platform/pack/SLStreamPins.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

using std::chrono::milliseconds;
using TBytes = velmor_test::Bytes;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBuffer = 2048;
constexpr const char* kMp3Command = "ffmpeg -nostdin -y -loglevel error -i {in} -c:a libmp3lame -b:a 128k {out}";

// Every graph made while it lives takes this clock.
class TGraphClockScope {
 public:
  explicit TGraphClockScope(std::shared_ptr<dshow::IReferenceClock> AClock)
      : FPrevious(dshow::SetDefaultClockFactory([AClock] { return AClock; })) {}
  ~TGraphClockScope() { dshow::SetDefaultClockFactory(FPrevious); }

 private:
  dshow::ClockFactory FPrevious;
};

// The play chain as the main window wires it. The pacer moves the mixer's clock and the
// device a millisecond at a time and the graph's clock GraphSpeed times as far: above 1 the
// consumer is slower than the file.
struct TDSPlayChain {
  explicit TDSPlayChain(bool AEqualizer, int AGraphSpeed = 1) : GraphSpeed(AGraphSpeed) {
    Mixer.SetTickSource(Time);
    Mixer.GetThreading().SetEnabled(true);
    Mixer.GetThreading().SetPriority(tpTimeCritical);
    Mixer.GetAudioFormat().SetEnabled(true);
    Mixer.GetAudioFormat().SetSampleRate(kRate);
    Mixer.GetAudioFormat().SetBufferSize(kBuffer);
    Mixer.GetChannels().Add();
    Out.SetPrefillInterval(200);
    Player.GetOutputPin().Connect(Gate.GetInputPin());
    Gate.GetOutputPin().Connect(Mixer.GetChannels()[0].GetInputPin());
    if (AEqualizer) {
      for (int i = 0; i < 10; ++i) Equalizer.GetChannels().Add();
      Mixer.GetOutputPin().Connect(Equalizer.GetInputPin());
      Equalizer.GetOutputPin().Connect(Out.GetInputPin());
    } else {
      Mixer.GetOutputPin().Connect(Out.GetInputPin());
    }
    Player.SetOnStop([this](TObject*) { ++Stops; });
    Player.SetOnProgress([this](TObject*, std::int64_t, std::int64_t AStop, std::int64_t ACurrent) {
      LastStop = AStop;
      LastCurrent = ACurrent;
    });
    Pacer = std::thread([this] {
      while (Pacing) {
        if (Time.NowMs() >= Limit) {
          std::this_thread::yield();
          continue;
        }
        Time.Advance(1);
        GraphClock->Advance(10'000 * GraphSpeed);
        Devices.Backend->Advance(milliseconds(1));
        if (!ALWaitUntil([this] { return Out.IsWaveThreadIdle(); })) PacerFailed = true;
      }
    });
  }
  ~TDSPlayChain() {
    // A stopped mixer never makes a producer wait, so the player's teardown cannot hang.
    Mixer.Stop();
    Pacing = false;
    Pacer.join();
    TSLMainThreadQueue::Instance().ProcessPending();
  }

  // As the application plays an entry: name, open, position 0, start, then the gate.
  void Play(const std::string& APath) {
    Player.SetFileName(APath);
    ASSERT_TRUE(Player.Open());
    Player.SetDSCurrentTime(0);
    Player.Start();
    Gate.SetEnabled(true);
    ASSERT_TRUE(Player.GetEnabled());
  }
  // Runs the queue until the player has stopped and the device has played ABytes.
  bool RunUntil(int AStops, std::uint64_t ABytes) {
    return ALWaitUntil(
        [&] {
          TSLMainThreadQueue::Instance().ProcessPending();
          return Stops >= AStops && Devices.Backend->PlayedBytes() >= ABytes;
        },
        std::chrono::seconds(60));
  }
  // The same, until what the device played so far satisfies ACheck (asked again only after
  // another buffer has been played).
  bool RunUntilPlayed(int AStops, const std::function<bool(const TBytes&)>& ACheck) {
    std::uint64_t asked = 0;
    return ALWaitUntil(
        [&] {
          TSLMainThreadQueue::Instance().ProcessPending();
          const std::uint64_t bytes = Devices.Backend->PlayedBytes();
          if (Stops < AStops || bytes < asked + kBuffer * 4) return false;
          asked = bytes;
          return ACheck(Devices.Backend->Played());
        },
        std::chrono::seconds(60));
  }

  const int GraphSpeed;
  std::shared_ptr<dshow::ManualClock> GraphClock = std::make_shared<dshow::ManualClock>(false);
  TGraphClockScope ClockScope{GraphClock};
  TScopedVirtualDevices Devices;
  TSLManualTickSource Time;
  TALAudioOut Out;
  TALGraphicEqualizer Equalizer;
  TALAudioMixer Mixer;
  TALSwitch Gate;
  TALDSAudioPlayer Player;
  std::atomic<int> Stops{0};
  std::int64_t LastStop = -1, LastCurrent = -1;
  std::atomic<bool> Pacing{true};
  // The pacer holds at this time (ms of the chain's clock) until it is raised.
  std::atomic<std::int64_t> Limit{0};
  std::atomic<bool> PacerFailed{false};
  std::thread Pacer;
};

// What the program's equalizer at its defaults makes of 16-bit stereo.
TBytes Equalized(TBytes APcm) {
  std::vector<TALEqualizerBand> bands;
  double f = 31.25;
  for (int i = 0; i < 10; ++i, f *= 2.0) bands.push_back({f, 1.0, true});
  TALEqualizerFilter filter;
  filter.Start({2, 16, kRate}, ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, kRate));
  filter.Process(APcm.data(), static_cast<std::uint32_t>(APcm.size() / 4));
  return APcm;
}

// Where AExpected begins in APlayed, on a frame boundary after nothing but silence; -1 when it
// is not there.
long FindAfterSilence(const TBytes& APlayed, const TBytes& AExpected) {
  const std::size_t probe = std::min<std::size_t>(AExpected.size(), 256 * 4);
  for (std::size_t at = 0; at + probe <= APlayed.size(); at += 4) {
    if (std::equal(AExpected.begin(), AExpected.begin() + probe, APlayed.begin() + at)) return static_cast<long>(at);
    if (APlayed[at] || APlayed[at + 1] || APlayed[at + 2] || APlayed[at + 3]) return -1;
  }
  return -1;
}

bool AllZero(TBytes::const_iterator ABegin, TBytes::const_iterator AEnd) {
  return std::all_of(ABegin, AEnd, [](std::uint8_t b) { return b == 0; });
}

struct TFileCase {
  const char* Name;
  // The command that makes the file from a WAV ({in}, {out}); empty: the WAV itself.
  const char* Command;
  long Tolerance;  // frames the codec may add or drop at the ends
};

class DSPlayerChain : public ::testing::TestWithParam<TFileCase> {
 protected:
  void SetUp() override {
    TSLMainThreadQueue::Instance().SetMainThread();
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  void TearDown() override { TSLMainThreadQueue::Instance().ProcessPending(); }
};

// The file as the player decodes it, straight into a sink.
TBytes DecodedByThePlayer(const std::string& APath) {
  auto clock = std::make_shared<dshow::ManualClock>(true);
  TGraphClockScope scope(clock);
  TALThreadSafeSink sink;
  TALDSAudioPlayer player;
  bool stopped = false;
  player.SetOnStop([&](TObject*) { stopped = true; });
  player.GetOutputPin().Connect(sink.Pin);
  player.SetFileName(APath);
  EXPECT_TRUE(player.Open());
  player.Start();
  EXPECT_TRUE(ALWaitUntil([&] {
    TSLMainThreadQueue::Instance().ProcessPending();
    return stopped;
  }));
  TBytes all;
  for (const auto& b : sink.Buffers()) all.insert(all.end(), b->Read(), b->Read() + b->GetByteSize());
  return all;
}

TEST_P(DSPlayerChain, AFilePlaysFromStartToEndToTheDevice) {
  const TFileCase& c = GetParam();
  constexpr unsigned kFrames = 2 * kRate;
  const TBytes wav = velmor_test::Wav(velmor_test::TonePcm(16, 2, kFrames, kRate), 16, 2, kRate);
  std::string path;
  velmor_test::TempDir dir;
  if (*c.Command == 0) {
    path = dir / "chain.wav";
    velmor_test::WriteFile(path, wav);
  } else {
    path = velmor_test::MadeByTool(std::string("chain.") + c.Name, c.Command, wav).string();
    ASSERT_FALSE(path.empty()) << "the tool could not make the file";
  }
  const TBytes decoded = *c.Command == 0 ? velmor_test::TonePcm(16, 2, kFrames, kRate) : DecodedByThePlayer(path);
  const long frames = static_cast<long>(decoded.size() / 4);
  EXPECT_NEAR(frames, long(kFrames), c.Tolerance);
  const TBytes expected = Equalized(decoded);

  TDSPlayChain chain(true);
  chain.Play(path);
  chain.Limit = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(chain.RunUntil(1, expected.size()));
  const TBytes played0 = chain.Devices.Backend->Played();
  const long at = FindAfterSilence(played0, expected);
  ASSERT_GE(at, 0) << "the file's start is not at the device";
  ASSERT_TRUE(chain.RunUntil(1, static_cast<std::uint64_t>(at) + expected.size()));
  const TBytes played = chain.Devices.Backend->Played();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin() + at)) << "bit-exact to the device";
  EXPECT_FALSE(chain.PacerFailed);
  EXPECT_EQ(chain.Stops, 1);
  EXPECT_EQ(chain.LastStop, frames);
  EXPECT_EQ(chain.LastCurrent, frames);
  EXPECT_EQ(chain.Player.GetCurrentSample(), chain.Player.GetSamplesCount());
  EXPECT_EQ(chain.Player.GetSamplesCount(), frames);
  EXPECT_FALSE(chain.Player.GetEnabled());
  RecordProperty("lead_frames", std::to_string(at / 4));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DSPlayerChain,
    ::testing::Values(TFileCase{"wav", "", 0}, TFileCase{"mp3", kMp3Command, 2400},
                      TFileCase{"wma", "ffmpeg -nostdin -y -loglevel error -i {in} -c:a wmav2 -b:a 128k {out}", 4200}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Raw extraction on a coded file: the media graph decodes only right behind its source, so
// the raw grabber cannot sit before the decoder; the file plays as without raw extraction.
TEST(DSPlayerRaw, AnMp3PlaysWholeWithRawExtractionAndTheRawPinStaysEmpty) {
  TSLMainThreadQueue::Instance().SetMainThread();
  TSLMainThreadQueue::Instance().ProcessPending();
  const TBytes wav = velmor_test::Wav(velmor_test::TonePcm(16, 2, kRate, kRate), 16, 2, kRate);
  const std::string path = velmor_test::MadeByTool("chain.mp3", kMp3Command, wav).string();
  ASSERT_FALSE(path.empty());
  const TBytes decoded = DecodedByThePlayer(path);

  auto clock = std::make_shared<dshow::ManualClock>(true);
  TGraphClockScope scope(clock);
  TALThreadSafeSink sink;
  std::mutex rawLock;
  TBytes raw;
  TSLOWBinarySinkPin rawPin(&sink, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOp) {
    if (const auto* data = AOp->As<TOWSuppliedBufferOperation>()) {
      const auto buffer = std::dynamic_pointer_cast<ISLDataBuffer>(data->GetValue());
      std::lock_guard guard(rawLock);
      if (buffer) raw.insert(raw.end(), buffer->ByteRead(), buffer->ByteRead() + buffer->GetByteSize());
    }
    return TOWNotifyResult{};
  });
  TALDSAudioPlayer player;
  bool stopped = false;
  player.SetOnStop([&](TObject*) { stopped = true; });
  player.GetOutputPin().Connect(sink.Pin);
  player.GetRawAudioOutputPin().Connect(rawPin);
  player.SetExtractRawAudio(true);
  player.SetFileName(path);
  ASSERT_TRUE(player.Open());
  EXPECT_EQ(player.GetAudioCodec(), 0x55u);
  EXPECT_EQ(player.GetAudioCodecName(), "MPEG Layer 3");
  EXPECT_NE(player.GetAudioFilterName(), "PCM");
  EXPECT_NE(player.GetAudioFilterName(), "Unknown");
  player.Start();
  ASSERT_TRUE(ALWaitUntil([&] {
    TSLMainThreadQueue::Instance().ProcessPending();
    return stopped;
  }));
  TBytes audio;
  for (const auto& b : sink.Buffers()) audio.insert(audio.end(), b->Read(), b->Read() + b->GetByteSize());
  EXPECT_TRUE(audio == decoded);
  std::lock_guard guard(rawLock);
  EXPECT_TRUE(raw.empty());
}

// Distinct frames: the first file counts up, the second down, so any frame says which file
// and where.
TBytes Counting(unsigned AFrames, bool AUp) {
  TBytes pcm(AFrames * 4);
  for (unsigned i = 0; i < AFrames; ++i) {
    const auto v = static_cast<std::uint16_t>(AUp ? 1 + i % 30000 : 0xFFFF - i % 30000);
    pcm[4 * i] = pcm[4 * i + 2] = static_cast<std::uint8_t>(v);
    pcm[4 * i + 1] = pcm[4 * i + 3] = static_cast<std::uint8_t>(v >> 8);
  }
  return pcm;
}

// The graph runs three times as fast as the chain takes its blocks, so the grabber holds far
// more than the mixer's queue takes when the first file is stopped early on. The stop hands
// those blocks on before its end of stream (after it the mixer's input would drop them, or,
// were it started again, play them at the start of the next file). Nothing of that file may follow the second one's
// start, and the second plays whole.
TEST(DSPlayerChainStop, NoBlockOfAStoppedFileFollowsTheNextOneWithASlowConsumer) {
  TSLMainThreadQueue::Instance().SetMainThread();
  TSLMainThreadQueue::Instance().ProcessPending();
  const TBytes first = Counting(4 * kRate, true), second = Counting(kRate, false);
  velmor_test::TempDir dir;
  velmor_test::WriteFile(dir / "first.wav", velmor_test::Wav(first, 16, 2, kRate));
  velmor_test::WriteFile(dir / "second.wav", velmor_test::Wav(second, 16, 2, kRate));

  TDSPlayChain chain(false, 3);
  chain.Play(dir / "first.wav");
  chain.Limit = 400;
  // At 400 ms the graph's clock is at 1.2 s. Once the graph has caught up, the mixer has taken
  // at most 400 ms and queued 10000 frames and a block; the grabber holds the rest, over
  // 20000 frames.
  ASSERT_TRUE(ALWaitUntil([&] { return chain.Player.GetCurrentSample() >= 52000; }));
  const std::int64_t presented = chain.Player.GetCurrentSample();
  chain.Limit = std::numeric_limits<std::int64_t>::max();
  chain.Player.Stop();
  ASSERT_FALSE(chain.Player.GetEnabled());
  ASSERT_TRUE(chain.RunUntil(1, 0));
  chain.Play(dir / "second.wav");
  // The second file's first frame, and all of it from there.
  long at = -1;
  ASSERT_TRUE(chain.RunUntilPlayed(2, [&](const TBytes& APlayed) {
    for (std::size_t i = 0; i + 4 <= APlayed.size(); i += 4) {
      if (std::equal(second.begin(), second.begin() + 4, APlayed.begin() + i)) {
        at = static_cast<long>(i);
        return true;
      }
    }
    return false;
  })) << "the second file never reached the device";
  ASSERT_TRUE(chain.RunUntil(2, static_cast<std::uint64_t>(at) + second.size()));
  const TBytes played = chain.Devices.Backend->Played();
  EXPECT_TRUE(std::equal(second.begin(), second.end(), played.begin() + at)) << "the second file whole";
  // Before it: the first file from its start, without a gap, then silence.
  std::size_t played1 = 0;
  while (played1 + 4 <= static_cast<std::size_t>(at) && played1 < first.size() &&
         std::equal(played.begin() + played1, played.begin() + played1 + 4, first.begin() + played1)) {
    played1 += 4;
  }
  // All the graph had presented went into the chain before the end of the stream, which
  // plays out what it holds.
  EXPECT_GE(static_cast<std::int64_t>(played1 / 4), presented);
  EXPECT_LT(played1, first.size() / 2) << "the stop came early on";
  EXPECT_TRUE(AllZero(played.begin() + played1, played.begin() + at)) << "a block of the first file after its end";
  EXPECT_FALSE(chain.PacerFailed);
  RecordProperty("first_frames_played", std::to_string(played1 / 4));
}

// As the application goes from one entry to the next at the end of a track: close, then the
// next file. Both reach the device whole, with nothing but silence between them (how much
// depends on when the second one comes).
TEST(DSPlayerChainStop, TwoFilesInARowReachTheDeviceWhole) {
  TSLMainThreadQueue::Instance().SetMainThread();
  TSLMainThreadQueue::Instance().ProcessPending();
  const TBytes first = Counting(kRate, true), second = Counting(kRate / 2, false);
  velmor_test::TempDir dir;
  velmor_test::WriteFile(dir / "first.wav", velmor_test::Wav(first, 16, 2, kRate));
  velmor_test::WriteFile(dir / "second.wav", velmor_test::Wav(second, 16, 2, kRate));
  TDSPlayChain chain(false);
  chain.Play(dir / "first.wav");
  chain.Limit = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(chain.RunUntil(1, 0));
  chain.Player.Close();
  chain.Play(dir / "second.wav");
  long at = -1;
  ASSERT_TRUE(chain.RunUntilPlayed(2, [&](const TBytes& APlayed) {
    for (std::size_t i = first.size(); i + 4 <= APlayed.size(); i += 4) {
      if (std::equal(second.begin(), second.begin() + 4, APlayed.begin() + i)) {
        at = static_cast<long>(i);
        return APlayed.size() >= i + second.size();
      }
    }
    return false;
  }));
  const TBytes played = chain.Devices.Backend->Played();
  EXPECT_TRUE(std::equal(first.begin(), first.end(), played.begin()));
  EXPECT_TRUE(AllZero(played.begin() + static_cast<std::ptrdiff_t>(first.size()), played.begin() + at));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), played.begin() + at));
  EXPECT_FALSE(chain.PacerFailed);
}

// The graph's clock runs three times as fast as the chain takes the blocks: its position
// reaches the end while the grabber still holds most of the file. The window closes the player
// at the report that shows the end; every frame still reaches the device, once.
TEST(DSPlayerChainStop, TheCloseAtTheEndReportDeliversTheWholeFileWhenTheGraphRunsAhead) {
  TSLMainThreadQueue::Instance().SetMainThread();
  TSLMainThreadQueue::Instance().ProcessPending();
  const TBytes file = Counting(kRate, true);
  velmor_test::TempDir dir;
  velmor_test::WriteFile(dir / "file.wav", velmor_test::Wav(file, 16, 2, kRate));
  TDSPlayChain chain(false, 3);
  bool closed = false;
  std::uint64_t playedAtClose = 0;
  chain.Player.SetOnProgress([&](TObject*, std::int64_t, std::int64_t AStop, std::int64_t ACurrent) {
    if (closed || ACurrent <= AStop - 5) return;
    closed = true;
    playedAtClose = chain.Devices.Backend->PlayedBytes();
    chain.Player.Close();
  });
  chain.Play(dir / "file.wav");
  chain.Limit = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(chain.RunUntilPlayed(
      0, [&](const TBytes& APlayed) { return closed && APlayed.size() >= file.size() + kBuffer * 16; }));
  const TBytes played = chain.Devices.Backend->Played();
  std::size_t at = 0;
  while (at < played.size() && played[at] == 0) ++at;
  at -= at % 4;
  ASSERT_LE(at + file.size(), played.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), played.begin() + static_cast<std::ptrdiff_t>(at)));
  EXPECT_TRUE(AllZero(played.begin() + static_cast<std::ptrdiff_t>(at + file.size()), played.end()));
  EXPECT_FALSE(chain.PacerFailed);
  RecordProperty("bytes_played_at_close", std::to_string(playedAtClose));
  // The pacer does not wait for this thread: one that ran late took the end report after the
  // device had played past the file, and the run never met the case it is about.
  if (playedAtClose >= file.size() / 2) GTEST_SKIP() << "the graph did not run ahead of the device in this run";
}

}  // namespace
