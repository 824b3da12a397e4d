// Per-buffer cost of the equalizer and the play meter on the playback format (16-bit stereo,
// 44100 Hz, 2048-frame buffers), through their pins as in the play chain. "x_realtime" is how
// many times faster than real time one buffer is processed. Goal for the play meter: at least
// 10000 times real time.
//
// Side by side in one run, each iteration taking one buffer through each of a pair in turn:
//   BM_EqualizerFilterKernels  the filter alone (41 taps, the program's sliders) with the
//                              portable and the 256-bit kernels: x_realtime of each, and
//                              wide_speedup (goal: the wide one at or above 2400 x real time)
//   BM_EqualizerPinShare/k     the same buffer through the filter alone and through the pins,
//                              k = 0 with the portable kernels, 1 with the wide ones: pin_share
//                              is the part of a buffer's time spent outside the filter
// Run on one core, interleaved, medians:
//   taskset -c 3 bench_eq_meter --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALEqualizerDesign.h"
#include "audio_chain/ALEqualizerFilter.h"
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

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration ADuration) { return std::chrono::duration<double>(ADuration).count(); }

// The taps of the program's equalizer with the sliders as BM_Equalizer sets them.
std::vector<double> ProgramTaps() {
  std::vector<TALEqualizerBand> bands;
  double f = 31.25;
  for (int i = 0; i < 10; ++i, f *= 2.0) bands.push_back({f, (40 - 25 - i) * 0.1, true});
  return ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, kRate);
}

// Seconds of one buffer's processing over its play time.
double TimesRealTime(double ASeconds, benchmark::IterationCount AIterations) {
  return static_cast<double>(kFrames) / kRate * static_cast<double>(AIterations) / ASeconds;
}

// The filter alone on one buffer, by each kernel in turn (the same taps, the same data).
void BM_EqualizerFilterKernels(benchmark::State& state) {
  const auto music = Music();
  const auto taps = ProgramTaps();
  TALEqualizerFilter portable, wide;
  portable.Start({2, 16, kRate}, taps);
  wide.Start({2, 16, kRate}, taps);
  std::vector<std::int16_t> a(music.size()), b(music.size());
  double tp = 0, tw = 0;
  for (auto _ : state) {
    std::memcpy(a.data(), music.data(), 2 * music.size());
    std::memcpy(b.data(), music.data(), 2 * music.size());
    SetFIRVectorLimit(TFIRVectors::Portable);
    auto t = TClock::now();
    portable.Process(reinterpret_cast<std::uint8_t*>(a.data()), kFrames);
    tp += Seconds(TClock::now() - t);
    SetFIRVectorLimit(TFIRVectors::Avx2);
    t = TClock::now();
    wide.Process(reinterpret_cast<std::uint8_t*>(b.data()), kFrames);
    tw += Seconds(TClock::now() - t);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  if (a != b) state.SkipWithError("the kernels differ");
  state.counters["portable_x_realtime"] = TimesRealTime(tp, state.iterations());
  state.counters["wide_x_realtime"] = TimesRealTime(tw, state.iterations());
  state.counters["wide_speedup"] = tp / tw;
  state.counters["wide_kernel"] = FIRVectors() == TFIRVectors::Avx2 ? 1 : 0;
}
BENCHMARK(BM_EqualizerFilterKernels);

void StartStream(TALOWAudioSourcePin& source) {
  const auto fmt = TALAudioBuffer::CreateSize(kRate, 16, 2, 0)->GetWaveFormat();
  source.Notify(std::make_shared<TOWStartWaveOperation>(&fmt, false));
}

// The program's equalizer (ten bands, sliders off the middle) feeding a sink that drops data.
struct TEqualizerRig {
  TALGraphicEqualizer Eq;
  TALOWAudioSourcePin Source{nullptr, {}};
  TALOWAudioSinkPin Sink{nullptr, [](auto*, auto, auto, const auto&) { return TOWNotifyResult{}; }};

  TEqualizerRig() {
    for (int i = 0; i < 10; ++i) Eq.GetChannels().Add().SetCoefficient((40 - 25 - i) * 0.1);
    Source.Connect(Eq.GetInputPin());
    Eq.GetOutputPin().Connect(Sink);
    StartStream(Source);
  }
  ~TEqualizerRig() {
    Source.DisconnectAll();
    Eq.GetOutputPin().DisconnectAll();
  }
};

void BM_Equalizer(benchmark::State& state) {
  TEqualizerRig rig;
  const auto music = Music();
  for (auto _ : state) {
    rig.Source.SubmitBuffer(TALAudioBuffer::CreateData(music.data(), kRate, 16, 2, kFrames));
  }
  RealTime(state);
}
BENCHMARK(BM_Equalizer);

// One buffer through the filter alone, then through the equalizer's pins (the chain's
// component, the filter inside it): what the pins add is the difference.
// The argument picks the filter's kernels: 0 portable, 1 the widest the processor runs.
void BM_EqualizerPinShare(benchmark::State& state) {
  SetFIRVectorLimit(state.range(0) == 0 ? TFIRVectors::Portable : TFIRVectors::Avx2);
  TEqualizerRig rig;
  const auto music = Music();
  TALEqualizerFilter filter;
  filter.Start({2, 16, kRate}, ProgramTaps());
  std::vector<std::int16_t> work(music.size());
  double tf = 0, tc = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), music.data(), 2 * music.size());
    auto t = TClock::now();
    filter.Process(reinterpret_cast<std::uint8_t*>(work.data()), kFrames);
    tf += Seconds(TClock::now() - t);
    benchmark::DoNotOptimize(work.data());
    auto buffer = TALAudioBuffer::CreateData(music.data(), kRate, 16, 2, kFrames);  // the source's work
    t = TClock::now();
    rig.Source.SubmitBuffer(buffer);
    tc += Seconds(TClock::now() - t);
    buffer.reset();
  }
  state.counters["filter_x_realtime"] = TimesRealTime(tf, state.iterations());
  state.counters["chain_x_realtime"] = TimesRealTime(tc, state.iterations());
  state.counters["pin_share"] = (tc - tf) / tc;
  SetFIRVectorLimit(TFIRVectors::Avx2);
}
BENCHMARK(BM_EqualizerPinShare)->Arg(0)->Arg(1);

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
