// WAV to WAV through the writer's worker, as a multiple of real time, beside `sox in out`
// on the same file in the same run. The counters give both and their ratio (ours / sox:
// above 1 is faster than sox).
#include "audio_files/ACS_Wave.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 60;
constexpr int kRate = 44100;

// A folder of the run's own, removed at exit.
struct TDir {
  fs::path Path = fs::temp_directory_path() / ("velmor-wave-bench-" + std::to_string(::getpid()));
  TDir() { fs::create_directories(Path); }
  ~TDir() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

const fs::path& Dir() {
  static const TDir dir;
  return dir.Path;
}

// A minute of 16-bit stereo tone.
fs::path Source() {
  static const fs::path path = [] {
    const fs::path p = Dir() / "in.wav";
    std::system(("sox -n -r 44100 -c 2 -b 16 " + p.string() + " synth " + std::to_string(kSeconds) +
                 " sine 440 sine 660 vol 0.5 2>/dev/null")
                    .c_str());
    return p;
  }();
  return path;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WaveToWave(benchmark::State& state) {
  const fs::path in = Source(), ours = Dir() / "ours.wav", theirs = Dir() / "sox.wav";
  TWaveIn reader;
  reader.SetFileName(in.string());
  TWaveOut writer;
  writer.SetFileName(ours.string());
  writer.SetCreateNonMsHeaders(false);
  writer.SetInput(&reader);
  std::atomic<bool> done{false};
  writer.OnDone = [&](TAuOutput*) { done = true; };
  double oursTotal = 0, soxTotal = 0;
  for (auto _ : state) {
    done = false;
    const auto start = std::chrono::steady_clock::now();
    writer.Run();
    TAuMainThread::Instance().WaitUntil([&] { return done.load(); });
    const double t = Seconds(start);
    oursTotal += t;
    state.SetIterationTime(t);
    const auto soxStart = std::chrono::steady_clock::now();
    if (std::system(("sox " + in.string() + " " + theirs.string()).c_str()) != 0) state.SkipWithError("sox failed");
    soxTotal += Seconds(soxStart);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_x_realtime"] = kSeconds / (oursTotal / n);
  state.counters["sox_x_realtime"] = kSeconds / (soxTotal / n);
  state.counters["ours_over_sox"] = soxTotal / oursTotal;
  state.SetBytesProcessed(static_cast<int64_t>(n * kSeconds * kRate * 4));
}
BENCHMARK(BM_WaveToWave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
