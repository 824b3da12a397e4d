// Per-buffer cost of the equalizer and the play meter on the playback format (16-bit stereo,
// 44100 Hz, 2048-frame buffers). "x_realtime" is how many times faster than real time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio_chain/ALEqualizerDesign.h"
#include "audio_chain/ALEqualizerFilter.h"
#include "audio_chain/ALMeterCore.h"

namespace {

constexpr std::size_t kFrames = 2048;
constexpr double kRate = 44100.0;

std::vector<std::int16_t> Music() {
  std::vector<std::int16_t> v(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    v[2 * i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * t) + 3000 * std::sin(2 * std::numbers::pi * 5000 * t));
    v[2 * i + 1] = static_cast<std::int16_t>(-v[2 * i] / 2);
  }
  return v;
}

void RealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Equalizer(benchmark::State& state) {
  std::vector<TALEqualizerBand> bands;
  double f = 31.25;
  for (int i = 0; i < 10; ++i, f *= 2) bands.push_back({f, (40 - 25 - i) * 0.1, true});
  TALEqualizerFilter eq;
  eq.Start({2, 16, 44100}, ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, kRate));
  const auto source = Music();
  auto buffer = source;
  for (auto _ : state) {
    buffer = source;
    eq.Process(reinterpret_cast<std::uint8_t*>(buffer.data()), kFrames);
    benchmark::DoNotOptimize(buffer.data());
  }
  RealTime(state);
}
BENCHMARK(BM_Equalizer);

void BM_PPMMeter(benchmark::State& state) {
  TALMeterSamples samples;
  TALPPMFollower ppm;
  samples.Reset(2, 16);
  ppm.Reset(2, 44100);
  const std::uint32_t period = ALMeterPeriodFrames(50, 44100);
  const auto source = Music();
  for (auto _ : state) {
    samples.Push(reinterpret_cast<const std::uint8_t*>(source.data()), kFrames, 4);
    while (period < samples.Unmeasured()) {
      float* ch[2] = {samples.Channel(0), samples.Channel(1)};
      ppm.Measure(ch, 2, period, 500);
      samples.Consume(period);
    }
    benchmark::DoNotOptimize(ppm.Values().data());
  }
  RealTime(state);
}
BENCHMARK(BM_PPMMeter);

}  // namespace
