// The processor a tick wait takes: the process's waits (sleeping to their tick) side by side
// with the same waits read in a loop that yields between reads, as they were. "cpu_share" is
// the waiting thread's processor time over the wait's wall time; "wall_ms" the wait's length,
// the same for both. Run interleaved on one core:
//   taskset -c 3 bench_ticks --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "platform/forms/FormsTicks.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The system's count behind the generic waits, which read it until it passes.
class TPolledSystemTicks final : public TFTickSource {
 public:
  std::uint32_t GetTickCount() override { return FSystem.GetTickCount(); }

 private:
  TFSystemTicks FSystem;
};

template <typename ASource>
void BM_Wait(benchmark::State& state) {
  ASource ticks;
  const auto ms = static_cast<std::uint32_t>(state.range(0));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c = ThreadCpuSeconds();
    const auto w = std::chrono::steady_clock::now();
    ticks.WaitMoreThan(ms);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w).count();
    cpu += ThreadCpuSeconds() - c;
  }
  state.counters["cpu_share"] = cpu / wall;
  state.counters["wall_ms"] = 1000 * wall / static_cast<double>(state.iterations());
}
// The window's wait at a play or track change (350 ms in steps), and a short step.
BENCHMARK(BM_Wait<TFSystemTicks>)->Name("BM_Wait/sleeping")->Arg(50)->Arg(200)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Wait<TPolledSystemTicks>)->Name("BM_Wait/polled")->Arg(50)->Arg(200)->Iterations(5)->UseRealTime();

}  // namespace
