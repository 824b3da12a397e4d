// The sound-card output's processor cost per second of audio, on the virtual device in real
// time: 44100 Hz,
// 16 bits, stereo, 2048-frame buffers, fed as the device hands buffers back. The counter
// core_fraction is processor time over audio time for the whole process (feeder, output,
// wave thread and device thread); the aim is below 0.01.
#include <benchmark/benchmark.h>

#include <ctime>

#include "audio_chain/ALAudioOut.h"
#include "ClockPacedSource.h"
#include "audio_chain/ALStreamOperations.h"
#include "platform/winmm/VirtualWaveBackend.h"

namespace {

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_AudioOutRealTime(benchmark::State& state) {
  constexpr double speed = 1.0;
  constexpr std::int64_t frames = 44100 * 3;  // 3 s of audio per iteration
  constexpr std::int32_t block = 2048;
  double cpu = 0;
  double audio = 0;
  for (auto _ : state) {
    auto backend = std::make_shared<winmm::VirtualWaveBackend>(winmm::VirtualWaveBackend::Time::Real, speed);
    backend->KeepPlayed(false);
    winmm::SetWaveBackend(backend);
    {
      TALAudioOut out;
      out.SetPrefillInterval(200);
      TClockPacedSource feeder;
      feeder.Pin.Connect(out.GetInputPin());
      out.GetClockOutputPin().Connect(feeder.Clock);
      TALWaveFormatExtensible format{};
      ALFillWaveFormat(format, 44100, 16, 2, 3);
      const double start = ProcessSeconds();
      feeder.Pin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
      std::int64_t sent = 0;
      while (sent < frames) {
        feeder.WaitForRoom(sent, 6 * block);  // about 300 ms ahead of the device
        feeder.Pin.SubmitBuffer(TALAudioBuffer::CreateWaveFormat(&format, block));
        sent += block;
      }
      feeder.Pin.Stop();
      feeder.WaitForRoom(sent, 1);
      cpu += ProcessSeconds() - start;
      audio += static_cast<double>(frames) / 44100.0;
      out.Close();
    }
    winmm::SetWaveBackend(nullptr);
  }
  state.counters["core_fraction"] = cpu / audio;
}
BENCHMARK(BM_AudioOutRealTime)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
