// APE encoding at every level beside FFmpeg decoding the file it made, in one run.
// Five minutes of music-like stereo at 44.1 kHz/16 and at 96 kHz/24. Each iteration is one pair,
// our encode then FFmpeg's decode (one thread), so that a passing load hits both alike; the
// reported time is the median of ours and "ratio" the median of ours over the median of theirs
// (below 1: we encode faster than FFmpeg decodes). Run it pinned: taskset -c N velmor_mac_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codecs/mac/MACDll.h"

extern char** environ;

namespace {

constexpr int kSeconds = 300;
constexpr int kPairs = 5;

struct Source {
  int rate;
  int bits;
};
constexpr Source kSources[] = {{44100, 16}, {96000, 24}};

// Music-like test audio: a few drifting partials, a slow beat and some noise, per channel.
const std::vector<uint8_t>& Audio(int which) {
  static std::vector<uint8_t> audio[std::size(kSources)];
  std::vector<uint8_t>& out = audio[which];
  if (!out.empty()) return out;
  const Source s = kSources[which];
  const size_t blocks = size_t(s.rate) * kSeconds;
  // 24-bit at the level of a recording with headroom (peaks near -20 dBFS): louder stereo is
  // written at extra high when insane is asked for, and would time that instead.
  const double scale = s.bits == 16 ? 1.0 : 64.0;
  out.reserve(blocks * 2 * (s.bits / 8));
  uint32_t noise = 1;
  for (size_t t = 0; t < blocks; ++t) {
    const double sec = static_cast<double>(t) / s.rate;
    const double beat = 0.5 + 0.5 * std::sin(2 * M_PI * 2 * sec);
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double v =
          6000 * std::sin(2 * M_PI * (220 + 3 * c) * sec) + 3000 * beat * std::sin(2 * M_PI * 1375 * sec + c) +
          1500 * std::sin(2 * M_PI * (4400 + 50 * std::sin(sec)) * sec) + static_cast<int32_t>(noise >> 20) - 2048;
      const auto q = static_cast<int32_t>(std::lround(v * scale));
      for (int k = 0; k < s.bits / 8; ++k) out.push_back(static_cast<uint8_t>(q >> (8 * k)));
    }
  }
  return out;
}

std::string FileFor(int which, int level) {
  return (std::filesystem::temp_directory_path() / ("velmor-mac-bench-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(which) + "-" + std::to_string(level) + ".ape"))
      .string();
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Timing {
  double wall = -1;
  double cpu = -1;
};

Timing Encode(const std::string& file, int which, int level) {
  const std::vector<uint8_t>& audio = Audio(which);
  const Source s = kSources[which];
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessCpu();
  int error = 0;
  APE_COMPRESS_HANDLE h = c_APECompress_Create(&error);
  MAC_WAVEFORMATEX format;
  FillWaveFormatEx(&format, s.rate, s.bits, 2);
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
  if (rc != 0) return {};
  return {Since(start), ProcessCpu() - cpu};
}

Timing FfmpegDecode(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"ffmpeg", "-nostdin", "-threads", "1", "-i", file.c_str(), "-f", "null", "-", nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
    ::wait4(pid, &status, 0, &usage);
  const double wall = Since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) return {};
  const auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + 1e-6 * tv.tv_usec; };
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The level in the file's header: loud 24-bit stereo asked for at 5000 is written at 4000.
int WrittenLevel(const std::string& file) {
  uint8_t header[54] = {};
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    if (std::fread(header, 1, sizeof header, f) != sizeof header) header[52] = header[53] = 0;
    std::fclose(f);
  }
  return header[52] | header[53] << 8;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// range(0): the source (0 = 44.1 kHz/16, 1 = 96 kHz/24); range(1): the level.
void BM_EncodeBesideFfmpegDecode(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const std::string file = FileFor(which, level);
  Audio(which);
  // One untimed pair first: the file exists and both sides start warm.
  if (Encode(file, which, level).wall < 0 || FfmpegDecode(file).wall < 0) {
    state.SkipWithError("encoding or decoding failed");
    return;
  }
  std::vector<double> ours, theirs, oursCpu, theirsCpu;
  for (auto _ : state) {
    const Timing o = Encode(file, which, level);
    const Timing t = FfmpegDecode(file);
    if (o.wall < 0 || t.wall < 0) {
      state.SkipWithError("encoding or decoding failed");
      break;
    }
    state.SetIterationTime(o.wall);
    ours.push_back(o.wall);
    theirs.push_back(t.wall);
    oursCpu.push_back(o.cpu);
    theirsCpu.push_back(t.cpu);
  }
  if (!ours.empty()) {
    const double mo = Median(ours), mt = Median(theirs);
    state.counters["ours_s"] = mo;
    state.counters["ffmpeg_s"] = mt;
    state.counters["ratio"] = mo / mt;
    state.counters["ratio_cpu"] = Median(oursCpu) / Median(theirsCpu);
    state.counters["x_realtime"] = kSeconds / mo;
    const Source s = kSources[which];
    state.counters["size_%"] = 100.0 * static_cast<double>(std::filesystem::file_size(file)) / Audio(which).size();
    state.counters["written_at"] = WrittenLevel(file);
    state.SetLabel(std::to_string(s.rate) + " Hz/" + std::to_string(s.bits));
  }
  std::filesystem::remove(file);
}

BENCHMARK(BM_EncodeBesideFfmpegDecode)
    ->ArgsProduct({{0, 1}, {1000, 2000, 3000, 4000, 5000}})
    ->ArgNames({"source", "level"})
    ->Iterations(kPairs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
