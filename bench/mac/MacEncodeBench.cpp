// APE encoding speed as a multiple of real time, beside FFmpeg decoding the same file.
// 300 s of 44.1 kHz 16-bit stereo, one core.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codecs/mac/MACDll.h"

extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 300;

// Music-like test audio: a few drifting partials, a slow beat and some noise, per channel.
const std::vector<uint8_t>& Audio() {
  static const std::vector<uint8_t> audio = [] {
    std::vector<uint8_t> out;
    const size_t blocks = size_t{kRate} * kSeconds;
    out.reserve(blocks * 4);
    uint32_t noise = 1;
    for (size_t t = 0; t < blocks; ++t) {
      const double s = static_cast<double>(t) / kRate;
      const double beat = 0.5 + 0.5 * std::sin(2 * M_PI * 2 * s);
      for (int c = 0; c < 2; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double v =
            6000 * std::sin(2 * M_PI * (220 + 3 * c) * s) + 3000 * beat * std::sin(2 * M_PI * 1375 * s + c) +
            1500 * std::sin(2 * M_PI * (4400 + 50 * std::sin(s)) * s) + static_cast<int32_t>(noise >> 20) - 2048;
        const auto q = static_cast<int16_t>(std::lround(v));
        out.push_back(static_cast<uint8_t>(q));
        out.push_back(static_cast<uint8_t>(q >> 8));
      }
    }
    return out;
  }();
  return audio;
}

std::string FileFor(int level) {
  return (std::filesystem::temp_directory_path() /
          ("velmor-mac-bench-" + std::to_string(::getpid()) + "-" + std::to_string(level) + ".ape"))
      .string();
}

bool Encode(const std::string& file, int level) {
  const std::vector<uint8_t>& audio = Audio();
  int error = 0;
  APE_COMPRESS_HANDLE h = c_APECompress_Create(&error);
  MAC_WAVEFORMATEX format;
  FillWaveFormatEx(&format, kRate, 16, 2);
  int rc = c_APECompress_Start(h, file.c_str(), &format, MAX_AUDIO_BYTES_UNKNOWN, level, nullptr, 0);
  // The writer hands over 64 KiB at a time.
  for (size_t at = 0; rc == 0 && at < audio.size();) {
    int available = 0;
    unsigned char* p = c_APECompress_LockBuffer(h, &available);
    const size_t n = std::min({static_cast<size_t>(available), size_t{65536}, audio.size() - at});
    std::memcpy(p, audio.data() + at, n);
    rc = c_APECompress_UnlockBuffer(h, static_cast<int>(n), 1);
    at += n;
  }
  if (rc == 0) rc = c_APECompress_Finish(h, nullptr, 0);
  c_APECompress_Destroy(h);
  return rc == 0;
}

void BM_Encode(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string file = FileFor(level);
  Audio();
  for (auto _ : state)
    if (!Encode(file, level)) state.SkipWithError("encoding failed");
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["ratio_%"] = 100.0 * static_cast<double>(std::filesystem::file_size(file)) / Audio().size();
}

void BM_FfmpegDecode(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string file = FileFor(level);
  if (!std::filesystem::exists(file) && !Encode(file, level)) {
    state.SkipWithError("encoding failed");
    return;
  }
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"ffmpeg", "-nostdin", "-threads", "1", "-i", file.c_str(), "-f", "null", "-", nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
      ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  std::filesystem::remove(file);
}

BENCHMARK(BM_Encode)->Arg(1000)->Arg(2000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegDecode)->Arg(1000)->Arg(2000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
