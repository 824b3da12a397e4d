// Fixtures for the WAV tests, made at test time in C++ or with sox and ffmpeg.
#pragma once

#include "audio_files/WaveRiffScan.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

class TAuInput;
class TAuOutput;

namespace wave_test {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own for the running test program, removed when it ends.
const std::filesystem::path& TempDir();

Bytes ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const Bytes& data);

// Runs a shell command; false (with the output kept for the failure message) when it fails.
bool Tool(const std::string& command);

// Interleaved 16-bit frames of a tone at -6 dB: 440 Hz on the left, 660 Hz on the right.
std::vector<std::int16_t> Tone16(unsigned rate, unsigned channels, std::size_t frames);

// A 44-byte-header PCM file of the 16-bit tone.
Bytes PcmWav16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples);

// A file that sox or ffmpeg makes of the 16-bit tone (1 s, 22050 Hz, Channels): {in} in
// Command is the tone file and {out} the file to make.
struct TToolFixture {
    std::string Name;
    unsigned Channels;
    std::string Command;
};
// The fixtures whose names begin with `prefix` ("ima-", "ms-", "mp3-", "pcm-", ...).
std::vector<TToolFixture> Fixtures(const std::string& prefix);
// The fixture's file in TempDir(), made on first use; empty when the tool failed.
std::filesystem::path Made(const TToolFixture& fixture);

// Decodes a file with ffmpeg to interleaved 16-bit samples.
std::vector<std::int16_t> FfmpegS16(const std::filesystem::path& file);

// What `sox --i <what>` says of a file ("-s": samples, "-b": bits, ...).
std::string SoxInfo(const std::filesystem::path& file, const char* what);

// Decodes a file with sox to interleaved 16-bit samples.
std::vector<std::int16_t> SoxS16(const std::filesystem::path& file);

std::vector<std::int16_t> AsSamples(const Bytes& bytes);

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
Bytes Chunk(const char* id, const Bytes& body, bool pad = true);
Bytes LE(std::uint32_t v, int bytes);
Bytes FmtBody(std::uint16_t tag, unsigned channels, std::uint32_t rate, unsigned blockAlign, unsigned bits,
              const Bytes& extra = {});
Bytes Cat(std::initializer_list<Bytes> parts);

}  // namespace wave_test
