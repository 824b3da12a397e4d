// The mixer's per-buffer kernels on the chain's block (16-bit stereo, 2048 frames), each
// timed against memcpy of the same bytes. Goal: every kernel within 4x of memcpy. The gain is
// also timed on the narrower kernels, which the mixer runs only where the processor lacks the
// wider ones; the goal is for the widest.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/IPPExtraFunctions.h"

namespace {

constexpr int kFrames = 2048;
constexpr int kChannels = 2;

std::shared_ptr<TALAudioBuffer> Block(std::int16_t seed) {
  std::vector<std::int16_t> data(kFrames * kChannels);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int16_t>(seed + i * 7);
  return TALAudioBuffer::CreateData(data.data(), 44100, 16, kChannels, kFrames);
}

void BM_Memcpy(benchmark::State& state) {
  auto a = Block(1), b = Block(2);
  const std::size_t bytes = a->GetByteSize();
  for (auto _ : state) {
    std::memcpy(b->Modify(), a->Read(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Add(benchmark::State& state) {
  auto a = Block(1), b = Block(2);
  for (auto _ : state) {
    a->Add(*b);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a->GetByteSize()));
}

// A gain with a short significand (0.75) and a volume slider's gain (0.7), which needs the
// exact rounding of an inexact product; the second argument is the widest kernel allowed
// (0 scalar, 1 AVX2, 2 AVX-512), the last one being what the mixer runs.
void BM_MultiplyByReal(benchmark::State& state) {
  auto a = Block(1);
  const double gain = state.range(0) == 0 ? 0.75 : 0.7;
  const auto limit = static_cast<TGainVectors>(state.range(1));
  SetGainVectorLimit(limit);
  if (GainVectors() != limit) {
    SetGainVectorLimit(TGainVectors::Avx512);
    state.SkipWithError("this processor does not run these kernels");
    return;
  }
  for (auto _ : state) {
    a->MultiplyByReal(gain);
    benchmark::ClobberMemory();
  }
  SetGainVectorLimit(TGainVectors::Avx512);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a->GetByteSize()));
}

void BM_CopyTo(benchmark::State& state) {
  auto a = Block(1), b = Block(2);
  for (auto _ : state) {
    a->CopyTo(0, *b, 0, kFrames);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a->GetByteSize()));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Add);
BENCHMARK(BM_MultiplyByReal)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_CopyTo);

// Prints the usual table and remembers each run's time per iteration for the ratios (not of a
// skipped run).
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto base = reporter.Times.find("BM_Memcpy");
  if (base == reporter.Times.end() || base->second <= 0) return 0;
  std::printf("\nTime per call relative to memcpy of the same %d bytes (goal: at most 4x):\n", kFrames * kChannels * 2);
  for (const auto& [name, time] : reporter.Times)
    if (name != "BM_Memcpy") std::printf("  %-20s %6.2fx\n", name.c_str(), time / base->second);
  return 0;
}
