/*
 * Builds the inputs and reference decodes shared by the WAV tests. Fixtures lists each tool-made
 * file with its channel count and command, and Made has the tool build it from a one-second 22050
 * Hz tone. FfmpegS16 and SoxS16 decode a file to 16-bit samples through Decoded. MemoryReader and
 * ParseWave read an in-memory file through ScanRiffWave, while ReadAllData and RunToDone drive the
 * library's reader and writer objects until their work ends.
 */
#include "wave_fixtures.h"

#include "audio_files/ACS_Classes.h"
#include "audio_files/WaveRiffScan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace wave_test {

namespace fs = std::filesystem;

const fs::path& TempDir() { return velmor_test::ProcessTempDir(); }

// rfind(prefix, 0) == 0 tests only the start of a name. A full name such as "pcm-16.wav" therefore
// picks that single entry, and an empty prefix picks all of them.
std::vector<TToolFixture> Fixtures(const std::string& prefix) {
  // Built once, on the first call; MadeByTool fills in {in} and {out} for each command.
  static const std::vector<TToolFixture> all = {
      {"ima-ffmpeg-1.wav", 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}"},
      {"ima-ffmpeg-2.wav", 2, "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}"},
      {"ima-sox-1.wav", 1, "sox {in} -e ima-adpcm {out}"},
      {"ima-sox-2.wav", 2, "sox {in} -e ima-adpcm {out}"},
      {"ms-ffmpeg-1.wav", 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}"},
      {"ms-ffmpeg-2.wav", 2, "ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}"},
      {"ms-sox-1.wav", 1, "sox {in} -e ms-adpcm {out}"},
      {"ms-sox-2.wav", 2, "sox {in} -e ms-adpcm {out}"},
      {"ima-ffmpeg-8192.wav", 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav -block_size 8192 {out}"},
      {"mp3-1.wav", 1, "ffmpeg -v error -y -i {in} -c:a libmp3lame -f wav {out}"},
      {"mp3-2.wav", 2, "ffmpeg -v error -y -i {in} -c:a libmp3lame -f wav {out}"},
      {"pcm-8.wav", 2, "sox {in} -b 8 {out}"},
      {"pcm-16.wav", 2, "sox {in} {out}"},
      {"pcm-24.wav", 2, "sox {in} -b 24 -t wavpcm {out}"},
      {"pcm-32.wav", 1, "sox {in} -b 32 -t wavpcm {out}"},
      {"ext-24.wav", 2, "sox {in} -b 24 {out}"},
      {"ext-32.wav", 2, "ffmpeg -v error -y -i {in} -c:a pcm_s32le {out}"},
      {"ext-6ch.wav", 2, "sox {in} -c 6 {out}"},
      {"float-32.wav", 2, "sox {in} -e floating-point -b 32 {out}"},
      {"float-64.wav", 1, "sox {in} -e floating-point -b 64 {out}"},
      {"extfloat-32.wav", 2, "ffmpeg -v error -y -i {in} -c:a pcm_f32le {out}"},
  };
  std::vector<TToolFixture> found;
  for (const auto& f : all)
    if (f.Name.rfind(prefix, 0) == 0) found.push_back(f);
  return found;
}

// The tone has 22050 frames at 22050 Hz, so every fixture lasts one second; the tests' counts of
// 22050 samples and TotalTime of 1 rely on this.
fs::path Made(const TToolFixture& fixture) {
  return velmor_test::MadeByTool(fixture.Name, fixture.Command,
                                 PcmWav16(22050, fixture.Channels, Tone16(22050, fixture.Channels, 22050)));
}

namespace {

// Runs a decode of `file` into `suffix` beside it ({out} in the command): kept with the
// fixtures when the file is one of them.
std::vector<std::int16_t> Decoded(const fs::path& file, const std::string& suffix, const std::string& command) {
  // The output is named after the input plus the suffix, e.g. "mp3-1.wav.ffmpeg.s16".
  const std::string name = file.filename().string() + suffix;
  // A fixture's decode is made by MadeByTool under that name, the same way the fixtures themselves
  // are made.
  if (file.parent_path() == velmor_test::FixtureDir())
    return AsSamples(ReadFile(velmor_test::MadeByTool(name, command)));
  const fs::path raw = TempDir() / name;
  std::string cmd = command;
  // Replaces every "{out}", not just the first; each match is 5 characters long.
  for (std::size_t at; (at = cmd.find("{out}")) != std::string::npos;) cmd.replace(at, 5, raw.string());
  // Any earlier output is removed first, so a file read below was written by this run.
  fs::remove(raw);
  // An empty vector signals that the tool failed.
  if (!Tool(cmd)) return {};
  return AsSamples(ReadFile(raw));
}

}  // namespace

std::vector<std::int16_t> FfmpegS16(const fs::path& file) {
  return Decoded(file, ".ffmpeg.s16", "ffmpeg -v error -y -i " + file.string() + " -f s16le {out}");
}

// Sums the squares over the shorter length only. Example: a reference of 1000 with a test of 1100
// at every point gives signal/noise = 100, which is 20 dB. Identical inputs, or an empty one, give
// 1000.
double SnrDb(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& test) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < std::min(reference.size(), test.size()); ++i) {
    signal += double(reference[i]) * reference[i];
    noise += (double(reference[i]) - test[i]) * (double(reference[i]) - test[i]);
  }
  return noise == 0 ? 1000 : 10 * std::log10(signal / noise);
}

// Copies at most the bytes left after at and advances at by that count, returning 0 at the end of
// the file. file and at are held by reference, so both must outlive the reader.
TRiffRead MemoryReader(const Bytes& file, std::size_t& at) {
  return [&file, &at](std::uint8_t* dst, std::size_t n) {
    n = std::min(n, file.size() - at);
    if (n) std::memcpy(dst, file.data() + at, n);
    at += n;
    return n;
  };
}

// needFact sets the action the scan takes for any fmt body. When no data chunk is found, the
// result stays empty. The data is cut to the bytes actually present after DataOffset, so an
// oversized data size yields only what the file holds.
TParsedWave ParseWave(const Bytes& file, bool needFact) {
  std::size_t at = 0;
  const TRiffRead read = MemoryReader(file, at);
  const TRiffWaveScan scan = ScanRiffWave(
      read, 65535, [&](const Bytes&) { return needFact ? TRiffFmtAction::NeedFact : TRiffFmtAction::NoFact; });
  TParsedWave w;
  if (!scan.Found) return w;
  w.Fmt = scan.Fmt;
  w.HasFact = scan.HasFact;
  w.Fact = scan.Fact;
  const std::size_t size = std::min<std::size_t>(scan.DataSize, file.size() - scan.DataOffset);
  w.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(scan.DataOffset),
                file.begin() + static_cast<std::ptrdiff_t>(scan.DataOffset + size));
  return w;
}

// Asks for 65536 bytes on each call; GetData sets data and replaces bytes with the count
// delivered, and a count of 0 ends the loop. Init must come before the loop and Flush after it.
Bytes ReadAllData(TAuInput& input) {
  Bytes out;
  input.Init();
  for (;;) {
    std::uint8_t* data = nullptr;
    std::uint32_t bytes = 65536;
    input.GetData(data, bytes);
    if (bytes == 0) break;
    out.insert(out.end(), data, data + bytes);
  }
  input.Flush();
  return out;
}

// done is atomic because OnDone comes from the writer's worker thread, while WaitUntil runs the
// main-thread queue until done is set. OnDone is cleared afterwards because the lambda refers to
// this function's local done.
std::string RunToDone(TAuOutput& output) {
  std::atomic<bool> done{false};
  output.OnDone = [&](TAuOutput*) { done = true; };
  output.Run();
  TAuMainThread::Instance().WaitUntil([&] { return done.load(); });
  output.OnDone = nullptr;
  return output.ExceptionMessage();
}

// stderr is merged into the pipe, so an error from sox becomes the returned text. A failed popen
// yields an empty string, and pclose runs when the unique_ptr goes out of scope.
std::string SoxInfo(const fs::path& file, const char* what) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("sox --i " + std::string(what) + " " + file.string() + " 2>&1").c_str(), "r"), pclose);
  std::string out;
  char line[256];
  while (pipe && fgets(line, sizeof line, pipe.get())) out += line;
  return out;
}

std::vector<std::int16_t> SoxS16(const fs::path& file) {
  return Decoded(file, ".sox.s16", "sox " + file.string() + " -t raw -e signed -b 16 {out}");
}

}  // namespace wave_test
