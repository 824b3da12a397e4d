// The window's wiring end to end: a generated tone played by the file player goes through the
// play switch, the mixer at the volume slider's gain, the equalizer, to the virtual output and
// to both play gauges; its progress moves the position slider. Devices, the mixer's clock and
// the media graph's clock run on manual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppFixtures.h"
#include "platform/dshow/DSClocks.h"
#include "platform/pack/SLClock.h"
#include "tests/audio_chain/AudioDeviceFixtures.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/test_graph_clock.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

using std::chrono::milliseconds;

double Rms(const std::int16_t* ASamples, std::size_t ACount) {
  double sum = 0;
  for (std::size_t i = 0; i < ACount; ++i) sum += static_cast<double>(ASamples[i]) * ASamples[i];
  return std::sqrt(sum / static_cast<double>(ACount));
}

TEST(Wiring, AToneFromTheFilePlayerReachesTheOutputAndBothPlayGauges) {
  TAppEnvironment env;
  TScopedVirtualDevices devices;
  auto graphClock = std::make_shared<dshow::ManualClock>();
  velmor_test::TClockScope clock(graphClock);
  TSLManualTickSource time;
  constexpr unsigned kFrames = 44100;  // one second
  const auto pcm = velmor_test::TonePcm(16, 2, kFrames, 44100);
  velmor_test::WriteFile(env.Dir / "tone.wav", velmor_test::Wav(pcm, 16, 2, 44100));

  TWatchedForm form;
  form.ALAudioMixer.SetTickSource(time);
  form.show();
  ASSERT_DOUBLE_EQ(form.ALAudioMixer.GetChannels()[0].GetCoefficient(), 0.8);
  int gauge1 = 0, gauge2 = 0, maxSeen = 0;
  form.ALDSAudioPlayer.SetFileName(env.Dir / "tone.wav");
  ASSERT_TRUE(form.ALDSAudioPlayer.Open());
  form.ALDSAudioPlayer.SetDSCurrentTime(0);
  form.ALDSAudioPlayer.Start();
  // The clocks move on together on a thread of their own, a millisecond at a time: each step
  // once the output has handled the last and the window's thread has handled its events. That
  // thread may be held inside a component call (the player's end of stream waits for the mixer
  // to take its last block), so the clocks wait for it only so long.
  std::mutex stepMutex;
  std::condition_variable stepChanged;
  int stepDone = 0, stepSeen = 0;
  std::atomic<bool> timeUp{false}, stuck{false}, enough{false};
  std::atomic<std::uint64_t> steadySince{0};  // manual ms since the output last grew
  std::thread clocks([&] {
    std::uint64_t lastBytes = 0;
    for (int ms = 1; ms <= 10000 && !stuck && !enough; ++ms) {
      time.Advance(1);
      graphClock->Advance(10000);  // 100 ns units
      devices.Backend->Advance(milliseconds(1));
      if (!ALWaitUntil([&] { return form.ALAudioOut.IsWaveThreadIdle(); })) stuck = true;
      const auto bytes = devices.Backend->PlayedBytes();
      steadySince = bytes == lastBytes ? steadySince + 1 : 0;
      lastBytes = bytes;
      std::unique_lock lock(stepMutex);
      stepDone = ms;
      stepChanged.notify_all();
      stepChanged.wait_for(lock, milliseconds(50), [&] { return stepSeen >= ms || enough; });
    }
    timeUp = true;
    stepChanged.notify_all();
  });
  while (!timeUp) {
    TSLMainThreadQueue::Instance().ProcessPending();
    QCoreApplication::processEvents();
    gauge1 = std::max(gauge1, form.GaugeAVol1->GetValue());
    gauge2 = std::max(gauge2, form.GaugeAVol2->GetValue());
    // Until the end of the track was handled and the whole tone has been played (after the
    // output's own start, and the filter's delay), or nothing more comes.
    maxSeen = std::max(maxSeen, form.TrackBarPos->GetMax());
    const bool ended = std::find(form.Calls.begin(), form.Calls.end(), "SpBtnStopClick") != form.Calls.end();
    if (ended && (devices.Backend->PlayedBytes() >= 4u * (kFrames + 8192) || steadySince > 500)) enough = true;
    std::unique_lock lock(stepMutex);
    stepSeen = stepDone;
    stepChanged.notify_all();
    stepChanged.wait_for(lock, milliseconds(5), [&] { return stepDone > stepSeen || timeUp; });
  }
  clocks.join();
  ASSERT_FALSE(stuck);
  TSLMainThreadQueue::Instance().ProcessPending();
  QCoreApplication::processEvents();
  // The end of the file closed the player and, the list being empty, stopped (end of track).
  EXPECT_NE(std::find(form.Calls.begin(), form.Calls.end(), "SpBtnStopClick"), form.Calls.end());
  EXPECT_FALSE(form.NextOrPrev);
  EXPECT_EQ(maxSeen, static_cast<int>(kFrames));

  const auto bytes = devices.Backend->Played();
  const auto* played = reinterpret_cast<const std::int16_t*>(bytes.data());
  const std::size_t frames = bytes.size() / 4;
  std::size_t start = 0;  // where the tone begins in what was played
  while (start < frames && played[2 * start] == 0 && played[2 * start + 1] == 0) ++start;
  ASSERT_GE(frames - start, kFrames);
  // The tone at the slider's gain of 0.8: the middle half, away from the filter's edges.
  const auto* source = reinterpret_cast<const std::int16_t*>(pcm.data());
  const std::size_t from = kFrames / 4 * 2, count = kFrames / 2 * 2;
  EXPECT_NEAR(Rms(played + 2 * start + from, count), 0.8 * Rms(source + from, count), 0.03 * Rms(source + from, count));
  // Both gauges moved with the meter, up to the tone's peak at that gain.
  EXPECT_GT(form.MeterValues, 0);
  EXPECT_GT(gauge1, 0);
  EXPECT_GT(gauge2, 0);
  EXPECT_GT(form.GaugeAVol1->GetMax(), 0);
  RecordProperty("gauge1_peak", gauge1);
  RecordProperty("gauge2_peak", gauge2);
}

}  // namespace
