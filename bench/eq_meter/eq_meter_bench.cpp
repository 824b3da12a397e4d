// Per-buffer cost of the equalizer and the play meter on the playback format (16-bit stereo,
// 44100 Hz, 2048-frame buffers), through their pins as in the play chain. "x_realtime" is how
// many times faster than real time one buffer is processed. Goal for the play meter: at least
// 10000 times real time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALPPMMeter.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"

namespace {

constexpr int kFrames = 2048;
constexpr int kRate = 44100;

std::vector<std::int16_t> Music() {
  std::vector<std::int16_t> v(2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    v[2 * i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * t) +
                                         3000 * std::sin(2 * std::numbers::pi * 5000 * t));
    v[2 * i + 1] = static_cast<std::int16_t>(-v[2 * i] / 2);
  }
  return v;
}

void RealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void StartStream(TALOWAudioSourcePin& source) {
  const auto fmt = TALAudioBuffer::CreateSize(kRate, 16, 2, 0)->GetWaveFormat();
  source.Notify(std::make_shared<TOWStartWaveOperation>(&fmt, false));
}

// The program's equalizer (ten bands, sliders off the middle) feeding a sink that drops data.
void BM_Equalizer(benchmark::State& state) {
  TALGraphicEqualizer eq;
  for (int i = 0; i < 10; ++i) eq.GetChannels().Add().SetCoefficient((40 - 25 - i) * 0.1);
  TALOWAudioSourcePin source{nullptr, {}};
  TALOWAudioSinkPin sink{nullptr, [](auto*, auto, auto, const auto&) { return TOWNotifyResult{}; }};
  source.Connect(eq.GetInputPin());
  eq.GetOutputPin().Connect(sink);
  StartStream(source);
  const auto music = Music();
  for (auto _ : state) {
    source.SubmitBuffer(TALAudioBuffer::CreateData(music.data(), kRate, 16, 2, kFrames));
  }
  RealTime(state);
  source.DisconnectAll();
  eq.GetOutputPin().DisconnectAll();
}
BENCHMARK(BM_Equalizer);

// The play meter: period 50 ms, half-life 500 ms, values to the output pins only.
void BM_PPMMeter(benchmark::State& state) {
  TALPPMMeter meter;
  meter.SetPeriod(50);
  meter.SetHalfLife(500);
  TALOWAudioSourcePin source{nullptr, {}};
  source.Connect(meter.GetInputPin());
  StartStream(source);
  const auto buffer = TALAudioBuffer::CreateData(Music().data(), kRate, 16, 2, kFrames);
  for (auto _ : state) {
    source.SubmitBuffer(buffer);
  }
  RealTime(state);
  source.DisconnectAll();
}
BENCHMARK(BM_PPMMeter);

}  // namespace
