// Fixtures for the WAV tests, made at test time in C++ or with sox and ffmpeg.
#pragma once

#include "audio_files/WaveRiffScan.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

class TAuInput;
class TAuOutput;

namespace wave_test {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own for the running test program, removed when it ends.
const std::filesystem::path& TempDir();

using velmor_test::ReadFile;
using velmor_test::WriteFile;

// Runs a shell command; false (with the output kept for the failure message) when it fails.
inline bool Tool(const std::string& command) { return velmor_test::RunQuiet(command); }

// Interleaved 16-bit frames of a tone at -6 dB: 440 Hz on the left, 660 Hz on the right.
using velmor_test::Tone16;

// A 44-byte-header PCM file of the 16-bit tone.
inline Bytes PcmWav16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples) {
  return velmor_test::Wav16(rate, channels, samples);
}

// A file that sox or ffmpeg makes of the 16-bit tone (1 s, 22050 Hz, Channels): {in} in
// Command is the tone file and {out} the file to make.
struct TToolFixture {
  std::string Name;
  unsigned Channels;
  std::string Command;
};
// The fixtures whose names begin with `prefix` ("ima-", "ms-", "mp3-", "pcm-", ...).
std::vector<TToolFixture> Fixtures(const std::string& prefix);
// The fixture's file, made once (velmor_test::MadeByTool); empty when the tool failed.
std::filesystem::path Made(const TToolFixture& fixture);

// Decodes a file with ffmpeg to interleaved 16-bit samples.
std::vector<std::int16_t> FfmpegS16(const std::filesystem::path& file);

// What `sox --i <what>` says of a file ("-s": samples, "-b": bits, ...).
std::string SoxInfo(const std::filesystem::path& file, const char* what);

// Decodes a file with sox to interleaved 16-bit samples.
std::vector<std::int16_t> SoxS16(const std::filesystem::path& file);

using velmor_test::AsSamples;

// Signal-to-noise ratio in dB of `test` against `reference` over their common length.
double SnrDb(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& test);

// A whole file in memory, scanned: its format body, fact count and data bytes.
struct TParsedWave {
  Bytes Fmt;
  bool HasFact = false;
  std::uint32_t Fact = 0;
  Bytes Data;
};
TParsedWave ParseWave(const Bytes& file, bool needFact);

// A reader over `file` that advances `at`.
TRiffRead MemoryReader(const Bytes& file, std::size_t& at);

// Everything a reader delivers from Init to the end (then Flush), as bytes.
Bytes ReadAllData(TAuInput& input);

// Runs a writer on its worker thread until its OnDone arrives (the UI-thread queue runs
// meanwhile); returns its ExceptionMessage.
std::string RunToDone(TAuOutput& output);

// Hand-made RIFF pieces: a chunk (with a pad byte after an odd body when `pad`), a
// little-endian field, and a "fmt " body of the 16 common bytes plus `extra`.
using velmor_test::Cat;
using velmor_test::Chunk;
using velmor_test::FmtBody;
using velmor_test::LE;

}  // namespace wave_test
