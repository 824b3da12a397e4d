// The file player through the play chain on the virtual output in real time (the graph on its
// steady clock, the mixer on the 1 ms timer), 44100 Hz 16-bit stereo files of 3 s made here:
//   BM_StartToFirstBuffer: from Start to the first buffer the equalizer hands the output
//     (counter first_buffer_ms; the aim is below 50 ms);
//   BM_PlaybackCpu: processor time of the whole process over the audio played (counter
//     core_fraction; the aim is below 0.01).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

#include "PlayChain.h"
#include "audio_chain/ALAudioPins.h"
#include "platform/winmm/VirtualWaveBackend.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

// Used both to make the fixture and to turn played frames into seconds.
constexpr unsigned kRate = 44100;

// Written once per process, on first use: a 3 s, 16-bit stereo tone at kRate.
const std::string& Wav() {
  static const std::string path = [] {
    const std::string file = (velmor_test::ProcessTempDir() / "bench.wav").string();
    velmor_test::WriteFile(file, velmor_test::Wav(velmor_test::TonePcm(16, 2, 3 * kRate, kRate), 16, 2, kRate));
    return file;
  }();
  return path;
}

// Encoded by ffmpeg from the WAV's bytes. When this comes back empty, both benchmarks skip with
// "no fixture".
const std::string& Mp3() {
  static const std::string path =
      velmor_test::MadeByTool("bench-player.mp3",
                              "ffmpeg -nostdin -y -loglevel error -i {in} -c:a libmp3lame -b:a 192k {out}",
                              velmor_test::ReadFile(Wav()))
          .string();
  return path;
}

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Notes when the first buffer passes.
class TFirstBuffer : public TObject {
 public:
  // Only a supplied buffer counts. The compare-exchange stores the time only while FAt is still 0,
  // so a second buffer racing past the FSeen check cannot overwrite it. FSeen is set after FAt, so
  // a reader that sees it true also sees the stored time.
  TFirstBuffer()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          if (AOperation->Is<TOWSuppliedBufferOperation>() && !FSeen.load()) {
            std::chrono::steady_clock::rep none = 0;
            FAt.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
            FSeen.store(true);
          }
          return TOWNotifyResult{};
        }) {}
  bool Seen() const { return FSeen.load(); }
  // Rebuilds the time point from the tick count that FAt stores.
  std::chrono::steady_clock::time_point At() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(FAt.load()));
  }

  TALOWAudioSinkPin Pin;

 private:
  std::atomic<bool> FSeen{false};
  std::atomic<std::chrono::steady_clock::rep> FAt{0};
};

// Installs a real-time virtual device for its lifetime and removes it on destruction;
// KeepPlayed(false) is applied before the backend is installed. Each benchmark creates one, and it
// outlives every chain built inside the loop.
struct TVirtualOutput {
  TVirtualOutput() : Backend(std::make_shared<winmm::VirtualWaveBackend>(winmm::VirtualWaveBackend::Time::Real)) {
    Backend->KeepPlayed(false);
    winmm::SetWaveBackend(Backend);
  }
  ~TVirtualOutput() { winmm::SetWaveBackend(nullptr); }
  std::shared_ptr<winmm::VirtualWaveBackend> Backend;
};

void BM_StartToFirstBuffer(benchmark::State& state, const std::string& (*AFile)()) {
  const std::string& file = AFile();
  if (file.empty()) {
    state.SkipWithError("no fixture");
    return;
  }
  TVirtualOutput output;
  double total = 0;
  for (auto _ : state) {
    // A fresh chain each iteration; its destructor stops the mixer, closes both readers and drains
    // the main-thread queue before the next one is built.
    TPlayChain chain(winmm::VirtualWaveBackend::kOutputName);
    TFirstBuffer first;
    chain.Equalizer.GetOutputPin().Connect(first.Pin);
    if (!chain.Open(file)) {
      state.SkipWithError("cannot open");
      return;
    }
    // Timed from just before Start, so the cost of opening the file is left out.
    const auto start = std::chrono::steady_clock::now();
    chain.Start();
    while (!first.Seen()) TSLMainThreadQueue::Instance().ProcessPending();
    total += std::chrono::duration<double, std::milli>(first.At() - start).count();
    chain.Player.Stop();
  }
  // The mean over iterations, in milliseconds.
  state.counters["first_buffer_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_StartToFirstBuffer, wav, &Wav)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartToFirstBuffer, mp3, &Mp3)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaybackCpu(benchmark::State& state, const std::string& (*AFile)()) {
  const std::string& file = AFile();
  if (file.empty()) {
    state.SkipWithError("no fixture");
    return;
  }
  TVirtualOutput output;
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    TPlayChain chain(winmm::VirtualWaveBackend::kOutputName);
    if (!chain.Open(file)) {
      state.SkipWithError("cannot open");
      return;
    }
    // The wav and mp3 fixtures both take the file-player branch, so the player's count is the
    // length to wait for.
    const std::int64_t frames = chain.Player.GetSamplesCount();
    const double start = ProcessSeconds();
    chain.Start();
    // Ticks every 100 ms with no per-tick work. A timeout marks the run as skipped, but its time
    // is still added.
    if (!chain.Run(frames, std::chrono::milliseconds(100), {})) state.SkipWithError("the device did not play it all");
    cpu += ProcessSeconds() - start;
    // Audio time comes from the frames the device reported played, not from the file's length.
    audio += static_cast<double>(chain.PlayedFrames()) / kRate;
  }
  state.counters["core_fraction"] = cpu / audio;
}
BENCHMARK_CAPTURE(BM_PlaybackCpu, wav, &Wav)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaybackCpu, mp3, &Mp3)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
