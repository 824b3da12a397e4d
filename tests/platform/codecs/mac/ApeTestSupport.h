// Shared by the APE tests: generated PCM, files in a scratch folder, and FFmpeg as the judge.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codecs/mac/APECompressor.h"
#include "platform/codecs/mac/MACDll.h"

namespace velmor::mac::test {

// Interleaved samples of `channels` channels, as internal values (8-bit centred on 0).
struct Pcm {
  int bits = 16;
  int channels = 2;
  std::vector<int32_t> samples;

  size_t Blocks() const { return samples.size() / channels; }
  std::vector<uint8_t> Bytes() const;  // WAV data-chunk layout
};

enum class Wave { Silence, Sine, Noise, Square, Sweep, TinyNoise };
const char* WaveName(Wave w);

// Appends `blocks` blocks of a wave at `level` (0...1 of full scale); stereo channels differ
// unless `sameChannels`.
void Append(Pcm& pcm, Wave wave, size_t blocks, double level = 0.8, bool sameChannels = false, uint32_t seed = 1);

struct ProgramRun {
  int status = -1;
  std::vector<uint8_t> out;
};
// Runs a program (no shell) and collects what it writes to stdout; stderr is dropped.
ProgramRun RunProgram(const std::vector<std::string>& argv);

// FFmpeg's decode of an APE file, checking each frame's CRC, as WAV-layout bytes.
ProgramRun DecodeWithFfmpeg(const std::filesystem::path& file, int bits);

// Decodes many files in one FFmpeg run (its start-up dominates short files) and expects each
// to give back its PCM exactly. A failed run is retried file by file to name the culprit.
class FfmpegBatch {
 public:
  void Add(const std::filesystem::path& file, const Pcm& expected, std::string label);
  void Add(const std::filesystem::path& file, int bits, std::vector<uint8_t> expected, std::string label);
  void ExpectAllExact();

 private:
  struct Entry {
    std::filesystem::path file;
    int bits;
    std::vector<uint8_t> expected;
    std::string label;
  };
  std::vector<Entry> entries_;
};

// One file through FfmpegBatch.
void ExpectFfmpegDecodes(const std::filesystem::path& file, int bits, const std::vector<uint8_t>& expected,
                         const std::string& label);

// Encodes through the C interface in pieces of `piece` bytes; returns the Finish result.
int EncodeFile(const std::filesystem::path& file, const Pcm& pcm, int level,
               int maxAudioBytes = MAX_AUDIO_BYTES_UNKNOWN, size_t piece = 65536);

// Encodes with frames of `blocksPerFrame` blocks; returns the Finish result, and the level
// the file was written at in *writtenLevel.
int EncodeFrames(const std::filesystem::path& file, const Pcm& pcm, int level, uint32_t blocksPerFrame,
                 int* writtenLevel = nullptr);

std::vector<uint8_t> ReadFile(const std::filesystem::path& file);

// A fresh scratch folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

}  // namespace velmor::mac::test
