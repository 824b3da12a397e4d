// What opening an MP4 file through its helper process costs: a legitimate file's open through
// the .m4a reader's demuxer library and through the player's source, beside the same open made
// here without the helper (the time it adds), and the processor time of the whole open
// (program and helper) for each file that claims more than it holds (the goal: under a second).
//   bench_mp4_open [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codecs/ffio/DecoderOpen.h"
#include "platform/codecs/ffio/Mp4Index.h"
#include "platform/codecs/mp4ff/mp4ff.h"
#include "platform/dshow/DSAudioSource.h"
#include "tests/support/test_files.h"
#include "tests/support/test_mp4_shapes.h"

namespace {

namespace fs = std::filesystem;

// The legitimate files: ffmpeg's AAC of three minutes, and of twenty in fragments of 0.5 s.
const std::vector<std::pair<std::string, std::string>>& Legitimate() {
  static const std::vector<std::pair<std::string, std::string>> Files = [] {
    const std::string Tone = "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=";
    return std::vector<std::pair<std::string, std::string>>{
        {"aac 3 min", velmor_test::MadeByTool("bench-aac-3min.m4a", Tone + "180 -ac 2 -c:a aac {out}").string()},
        {"aac 20 min fragmented", velmor_test::MadeByTool("bench-aac-20min-frag.m4a",
                                                          Tone + "1200 -ac 2 -c:a aac -frag_duration 500000 "
                                                                 "-movflags frag_keyframe+empty_moov {out}")
                                      .string()}};
  }();
  return Files;
}

// The file through the callbacks of the .m4a reader's library.
class TFile {
 public:
  explicit TFile(const std::string& APath) : FFile(std::fopen(APath.c_str(), "rb")) {}
  ~TFile() {
    if (FFile) std::fclose(FFile);
  }
  mp4ff_callback_t Callbacks() {
    mp4ff_callback_t C{};
    C.read = [](void* U, void* B, uint32_t L) { return uint32_t(std::fread(B, 1, L, static_cast<TFile*>(U)->FFile)); };
    C.seek = [](void* U, uint64_t P) {
      return std::fseek(static_cast<TFile*>(U)->FFile, long(P), SEEK_SET) == 0 ? uint32_t(P) : 0u;
    };
    C.user_data = this;
    return C;
  }

 private:
  FILE* FFile;
};

bool OpenM4a(const std::string& APath, bool ABounded) {
  if (!ABounded) {
    velmor::ffio::FdIO Io(::open(APath.c_str(), O_RDONLY | O_CLOEXEC), 0, true);
    try {
      return !velmor::ffio::ReadMp4Index(Io).Tracks.empty();
    } catch (const std::string&) {
      return false;
    }
  }
  TFile File(APath);
  mp4ff_callback_t C = File.Callbacks();
  mp4ff_t* F = mp4ff_open_read(&C);
  if (F) mp4ff_close(F);
  return F != nullptr;
}

bool OpenSource(const std::string& APath, bool ABounded) {
  if (!ABounded) {
    const int Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    bool Opened = false;
    {
      velmor::ffio::TDecoderOpen Open(Fd, APath);
      Opened = Open.Open() == velmor::ffio::TDecoderOpen::Opened;
    }
    ::close(Fd);
    return Opened;
  }
  std::unique_ptr<dshow::AudioSource> Source;
  return dshow::OpenAudioSource(APath, Source) == dshow::S_OK;
}

void Open(benchmark::State& AState, int AFile, bool ASource, bool ABounded) {
  const std::string& Path = Legitimate()[size_t(AFile)].second;
  for (auto _ : AState)
    if (!(ASource ? OpenSource(Path, ABounded) : OpenM4a(Path, ABounded))) AState.SkipWithError("not opened");
}

double CpuSeconds() {
  double Sum = 0;
  for (const int Who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage U{};
    ::getrusage(Who, &U);
    Sum += double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + 1e-6 * double(U.ru_utime.tv_usec + U.ru_stime.tv_usec);
  }
  return Sum;
}

// The processor time of the program and its helpers for one open of a file that claims more
// than it holds; "opened" 1 when it opened (within the bounds), 0 when refused.
void Costly(benchmark::State& AState, std::string APath, bool ASource) {
  double Cpu = 0;
  bool Opened = false;
  for (auto _ : AState) {
    const double Before = CpuSeconds();
    Opened = ASource ? OpenSource(APath, true) : OpenM4a(APath, true);
    Cpu += CpuSeconds() - Before;
  }
  AState.counters["cpu_s"] = Cpu / double(AState.iterations());
  AState.counters["opened"] = Opened ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t I = 0; I < Legitimate().size(); ++I) {
    if (Legitimate()[I].second.empty()) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", Legitimate()[I].first.c_str());
      return 1;
    }
    for (const bool Source : {false, true})
      for (const bool Bounded : {false, true})
        benchmark::RegisterBenchmark(((Source ? "source open/" : "m4a open/") + Legitimate()[I].first +
                                      (Bounded ? "/helper" : "/in process"))
                                         .c_str(),
                                     Open, int(I), Source, Bounded)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
  }
  static const fs::path Dir = fs::temp_directory_path() / ("velmor-mp4-bench-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  std::vector<std::pair<std::string, std::string>> Costly;
  const fs::path Finds = fs::path(VELMOR_TEST_SOURCE_DIR) / "tests/audio_files/fuzz/regressions/mp4_in_fuzzer";
  for (const std::string& Name : velmor_test::Mp4CostlyFinds()) Costly.emplace_back(Name, (Finds / Name).string());
  for (const velmor_test::TMp4Shape& Shape : velmor_test::Mp4ClaimShapes(velmor_test::SmallAacM4a())) {
    const std::string Path = (Dir / (std::to_string(Costly.size()) + ".m4a")).string();
    velmor_test::WriteFile(Path, Shape.File);
    Costly.emplace_back(Shape.Name, Path);
  }
  for (const auto& File : Costly)
    for (const bool Source : {false, true})
      benchmark::RegisterBenchmark(((Source ? "claims/source/" : "claims/m4a/") + File.first).c_str(), ::Costly,
                                   File.second, Source)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code Error;
  fs::remove_all(Dir, Error);
  return 0;
}
