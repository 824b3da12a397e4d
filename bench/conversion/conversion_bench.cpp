// Conversions through the writers' workers beside the reference tools at the same settings.
// Each benchmark times one conversion of ours (the reported time) and the tool's, and
// reports "ratio" = our time over theirs and "size" = our file's size over theirs.
//
//   WAV -> FLAC   flac -b 1024 -l 0 -r 0 -m (the application's writer settings)
//   FLAC -> WAV   flac -d
//   WAV -> Ogg    oggenc -q 2 (quality 0.2 on vorbisenc's scale)
//   WAV -> WV     wavpack -f (fast mode)
//   WAV -> TTA    ffmpeg -c:a tta
//   WAV -> MPC    mpcenc --quality 5 (the application's writer setting)
//   APE -> WAV    ffmpeg decoding the same file (our writer's, at level 2000)
//   WAV -> APE    per level, beside ffmpeg decoding the file made (its "size" is 1)
//   MP3 -> WAV    mpg123 -w
//   WAV -> WMA    ffmpeg -c:a wmav2 -b:a 128k (the application's writer settings)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audio_files/ACS_Classes.h"
#include "audio_files/ACS_FLAC.h"
#include "audio_files/ACS_MAC.h"
#include "audio_files/ACS_MPC.h"
#include "audio_files/ACS_TTA.h"
#include "audio_files/ACS_Vorbis.h"
#include "audio_files/ACS_Wave.h"
#include "audio_files/ACS_WavPack.h"
#include "audio_files/ACS_WinMedia.h"
#include "tests/audio_files/codec_fixtures.h"

namespace {

constexpr unsigned kRate = 44100, kChannels = 2, kSeconds = 60;

const std::filesystem::path& Folder() {
  static const std::filesystem::path Dir = [] {
    std::string Pattern = (std::filesystem::temp_directory_path() / "velmor-bench-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(Pattern);
  }();
  return Dir;
}

std::string In(const std::string& Name) { return (Folder() / Name).string(); }

// A minute of stereo: two tones and a little noise.
const std::string& SourceWav() {
  static const std::string Path = [] {
    const std::string P = In("source.wav");
    codec_test::WriteBytes(P, codec_test::Wav(codec_test::Tone(16, kChannels, kRate * kSeconds), 16, kChannels, kRate));
    return P;
  }();
  return Path;
}

double Seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Runs a writer on its worker thread until its OnDone arrives; the seconds it took.
double RunWriter(TAuOutput& Out, TAuInput& Source) {
  std::atomic<bool> Done{false};
  Out.OnDone = [&](TAuOutput*) { Done = true; };
  Out.SetInput(&Source);
  const auto Start = std::chrono::steady_clock::now();
  Out.Run();
  TAuMainThread::Instance().WaitUntil([&] { return Done.load(); });
  const double S = Seconds(Start);
  if (!Out.ExceptionMessage().empty()) {
    std::fprintf(stderr, "conversion failed: %s\n", Out.ExceptionMessage().c_str());
    std::abort();
  }
  return S;
}

double RunTool(const std::string& Command) {
  const auto Start = std::chrono::steady_clock::now();
  if (std::system((Command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "tool failed: %s\n", Command.c_str());
    std::abort();
  }
  return Seconds(Start);
}

void Report(benchmark::State& State, double Ours, double Theirs, double& SumOurs, double& SumTheirs) {
  State.SetIterationTime(Ours);
  SumOurs += Ours;
  SumTheirs += Theirs;
  State.counters["tool_s"] = benchmark::Counter(SumTheirs, benchmark::Counter::kAvgIterations);
  State.counters["ratio"] = SumOurs / SumTheirs;
}

// One untimed round first, so that the libraries are loaded and the files cached for both.
// "size" compares the two files made, to show that both did the same work.
template <class F>
void Measure(benchmark::State& State, const std::string& OurFile, const std::string& ToolFile, F Round) {
  Round();
  double A = 0, B = 0;
  for (auto _ : State) {
    const auto [Ours, Theirs] = Round();
    Report(State, Ours, Theirs, A, B);
  }
  State.counters["size"] = double(std::filesystem::file_size(OurFile)) / double(std::filesystem::file_size(ToolFile));
}

void WavToFlac(benchmark::State& State) {
  Measure(State, In("ours.flac"), In("tool.flac"), [] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TFLACOut Out;
    Out.SetBlockSize(1024);
    Out.SetCompressionLevel(-1);
    Out.SetMaxLPCOrder(0);
    Out.SetEnableMidSideStereo(true);
    Out.SetFileName(In("ours.flac"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("flac -s -f -b 1024 -l 0 -q 0 -r 0 -m --no-padding --no-seektable -o " +
                                  In("tool.flac") + " " + SourceWav());
    return std::pair(Ours, Theirs);
  });
}

void FlacToWav(benchmark::State& State) {
  RunTool("flac -s -f -b 1024 -l 0 -r 0 -m -o " + In("source.flac") + " " + SourceWav());
  Measure(State, In("ours.wav"), In("tool.wav"), [] {
    TFLACIn Source;
    Source.SetFileName(In("source.flac"));
    TWaveOut Out;
    Out.SetFileName(In("ours.wav"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("flac -s -f -d -o " + In("tool.wav") + " " + In("source.flac"));
    return std::pair(Ours, Theirs);
  });
}

void WavToOgg(benchmark::State& State) {
  Measure(State, In("ours.ogg"), In("tool.ogg"), [] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TVorbisOut Out;
    Out.SetCompression(0.2f);
    Out.SetFileName(In("ours.ogg"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("oggenc -Q -q 2 -o " + In("tool.ogg") + " " + SourceWav());
    return std::pair(Ours, Theirs);
  });
}

void WavToWv(benchmark::State& State) {
  Measure(State, In("ours.wv"), In("tool.wv"), [] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TWVOut Out;
    Out.SetFileName(In("ours.wv"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("wavpack -q -y -f -o " + In("tool.wv") + " " + SourceWav());
    return std::pair(Ours, Theirs);
  });
}

void WavToTta(benchmark::State& State) {
  Measure(State, In("ours.tta"), In("tool.tta"), [] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TTTAOut Out;
    Out.SetFileName(In("ours.tta"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("ffmpeg -v error -y -i " + SourceWav() + " -c:a tta " + In("tool.tta"));
    return std::pair(Ours, Theirs);
  });
}

void WavToMpc(benchmark::State& State) {
  Measure(State, In("ours.mpc"), In("tool.mpc"), [] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TMPCOut Out;
    Out.SetQuality(5);
    Out.SetFileName(In("ours.mpc"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("mpcenc --silent --overwrite --quality 5 " + SourceWav() + " " + In("tool.mpc"));
    return std::pair(Ours, Theirs);
  });
}

// The source APE file, made by our writer at level 2000.
const std::string& SourceApe() {
  static const std::string Path = [] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TMACOut Out;
    Out.SetFileName(In("source.ape"));
    RunWriter(Out, Source);
    return In("source.ape");
  }();
  return Path;
}

void ApeToWav(benchmark::State& State) {
  Measure(State, In("ours-ape.wav"), In("tool-ape.wav"), [] {
    TMACIn Source;
    Source.SetFileName(SourceApe());
    TWaveOut Out;
    Out.SetFileName(In("ours-ape.wav"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("ffmpeg -v error -y -i " + SourceApe() + " -c:a pcm_s16le " + In("tool-ape.wav"));
    return std::pair(Ours, Theirs);
  });
}

// Encoding at a level beside ffmpeg's decoding of the file made: the aim is at least that speed.
void WavToApe(benchmark::State& State) {
  const int Level = int(State.range(0));
  const std::string File = In("ours-" + std::to_string(Level) + ".ape");
  Measure(State, File, File, [&] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TMACOut Out;
    Out.SetCompressionLevel(Level);
    Out.SetFileName(File);
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("ffmpeg -v error -i " + File + " -f null -");
    return std::pair(Ours, Theirs);
  });
}

void Mp3ToWav(benchmark::State& State) {
  RunTool("lame --quiet " + SourceWav() + " " + In("source.mp3"));
  Measure(State, In("ours-mp3.wav"), In("tool-mp3.wav"), [] {
    TMP3In Source;
    Source.SetFileName(In("source.mp3"));
    TWaveOut Out;
    Out.SetFileName(In("ours-mp3.wav"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("mpg123 -q -w " + In("tool-mp3.wav") + " " + In("source.mp3"));
    return std::pair(Ours, Theirs);
  });
}

void WavToWma(benchmark::State& State) {
  Measure(State, In("ours.wma"), In("tool.wma"), [] {
    TWaveIn Source;
    Source.SetFileName(SourceWav());
    TWMAOut Out;
    Out.SetDesiredBitrate(128);
    Out.SetFileName(In("ours.wma"));
    const double Ours = RunWriter(Out, Source);
    const double Theirs = RunTool("ffmpeg -v error -y -i " + SourceWav() + " -c:a wmav2 -b:a 128k " + In("tool.wma"));
    return std::pair(Ours, Theirs);
  });
}

}  // namespace

BENCHMARK(WavToFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FlacToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WavToOgg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(WavToWv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WavToTta)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WavToMpc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ApeToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WavToApe)->DenseRange(1000, 5000, 1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Mp3ToWav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WavToWma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code Ignored;
  std::filesystem::remove_all(Folder(), Ignored);
  return 0;
}
