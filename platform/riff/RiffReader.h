// The layout of a RIFF WAVE file: its chunks, its format record and where its samples lie.
// Every size is checked against what the file still holds; nothing past that is read.
#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <vector>

#include "platform/riff/RiffFormat.h"

namespace riff {

struct RiffChunk {
  std::string id;            // four characters
  std::uint64_t offset = 0;  // of the body
  std::uint32_t size = 0;    // as declared
  std::uint64_t length = 0;  // what the file holds of the body (less than size only for the last chunk)
};

struct WaveLayout {
  std::uint64_t fileSize = 0;
  std::vector<RiffChunk> chunks;  // in file order, after the 12-byte RIFF header
  WaveFormat format;
  std::vector<std::uint8_t> formatRecord;  // the "fmt " body as stored
  std::uint64_t dataOffset = 0;
  std::uint64_t dataLength = 0;  // the data chunk's size, cut to what the file holds

  const RiffChunk* Find(const std::string& id) const;
};

// Whether a "data" chunk of `dataSize` bytes at `dataOffset`, with `held` bytes of the file
// after its header, is the file's last and runs to its end: it claims more than the file holds
// (0xFFFFFFFF included), or 0 while the RIFF size also is still as a writer left it before
// writing any sample (0, 0xFFFFFFFF, or ending at the data header).
bool DataRunsToEnd(std::uint32_t riffSize, std::uint32_t dataSize, std::uint64_t dataOffset, std::uint64_t held);

// Scans a RIFF WAVE file: chunks are stepped over with their pad byte, the first "fmt " and
// "data" chunks are taken; a chunk that runs past the end of the file is the last one (a cut
// data chunk keeps what the file has), and so is a data chunk that DataRunsToEnd says runs to
// the end. Throws RiffError for anything else: no RIFF WAVE
// header, a format record shorter than 16 bytes or cut, no format or no data chunk.
WaveLayout ReadWave(std::istream& in);
WaveLayout ReadWave(std::span<const std::uint8_t> bytes);
// As above; a file that cannot be opened throws RiffError too.
WaveLayout ReadWaveFile(const std::string& path);

}  // namespace riff
