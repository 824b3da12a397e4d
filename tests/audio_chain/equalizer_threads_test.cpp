// Settings moved on one thread while another streams through the equalizer and the meter, as
// sliders do during playback. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALPPMMeter.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLMainThread.h"

namespace {

// Runs both bodies on threads of their own; a deadlock ends the run instead of hanging it.
void RunTogether(const std::function<void()>& a, const std::function<void()>& b) {
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  // Each thread runs its body, then counts itself done under the mutex and wakes the waiter.
  auto wrap = [&](const std::function<void()>& f) {
    return std::thread([&, f] {
      f();
      std::lock_guard<std::mutex> g(m);
      ++done;
      cv.notify_all();
    });
  };
  std::thread ta = wrap(a), tb = wrap(b);
  {
    std::unique_lock<std::mutex> lock(m);
    // Waits up to two minutes for both. On a timeout it aborts, because joining would hang
    // forever.
    if (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return done == 2; })) {
      std::fprintf(stderr, "deadlock: the two threads did not finish\n");
      std::abort();
    }
  }
  // Joined only after both bodies have reported done.
  ta.join();
  tb.join();
}

TEST(EqualizerThreads, SlidersDuringPlaybackNeitherDeadlockNorRace) {
  TALGraphicEqualizer eq;
  TALPPMMeter meter;
  for (int i = 0; i < 10; ++i) eq.GetChannels().Add();
  TALOWAudioSourcePin source{nullptr, {}};
  source.Connect(eq.GetInputPin());
  eq.GetOutputPin().Connect(meter.GetInputPin());
  // Atomic, since the meter's callback and the final read need not run on the same thread.
  std::atomic<int> values{0};
  meter.SetSynchronizeType(stNone);
  meter.SetPeriod(5);
  meter.SetValueChange([&](TObject*, int, double, double, double) { ++values; });

  const auto fmt = TALAudioBuffer::CreateSize(44100, 16, 2, 0)->GetWaveFormat();
  std::vector<std::int16_t> samples(2 * 256);
  // A fixed pattern within −10000…9999, so every buffer carries the same signal.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 7919) % 20000 - 10000);

  RunTogether(
      [&] {
        // Four streams, each started, fed 100 buffers of 256 frames, and stopped.
        for (int round = 0; round < 4; ++round) {
          source.Notify(std::make_shared<TOWStartWaveOperation>(&fmt, false));
          for (int i = 0; i < 100; ++i)
            source.SubmitBuffer(TALAudioBuffer::CreateData(samples.data(), 44100, 16, 2, 256));
          source.Stop();
        }
      },
      [&] {
        for (int i = 0; i < 400; ++i) {
          // 400 slider moves cycle through the bands. The order switches between 61 and 41 every
          // 50 steps, and the meter's channel count changes every 70.
          eq.GetChannels()[static_cast<std::size_t>(i % 10)].SetCoefficient((i % 40) * 0.1);
          if (i % 50 == 0) eq.SetOrder(i % 100 == 0 ? 61 : 41);
          if (i % 70 == 0) meter.SetCountChannels(1 + i % 3);
          (void)eq.GetTapsCount();
        }
      });

  // A positive count shows buffers reached the meter through the equalizer while settings changed.
  EXPECT_GT(values.load(), 0);
  source.DisconnectAll();
  eq.GetOutputPin().DisconnectAll();
}

}  // namespace
