/*
 * Finds the chunk layout of a RIFF WAVE file through a read-at-offset callback, so one scanner
 * serves both streams and byte spans. Scan checks the 12-byte header and steps chunk by chunk,
 * recording each one. It parses the first "fmt " body and takes the first "data" chunk, and it
 * stops at a chunk that reaches the end of the file. DataRunsToEnd decides when a data chunk's
 * declared size is ignored and its samples are taken to run to the end of the file.
 */
#include "platform/riff/RiffReader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/riff/RiffBytes.h"

namespace riff {
namespace {

// A format record has at most 18 bytes and a 16-bit extra size.
constexpr std::uint64_t kMaxFormatRecord = 18 + 0xFFFF;

using ReadAt = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t bytes)>;

WaveLayout Scan(std::uint64_t size, const ReadAt& read) {
  std::uint8_t head[12];
  // The size is checked first so that the 12-byte read cannot fail on a tiny file; "RIFF" must be
  // at offset 0 and "WAVE" at offset 8.
  if (size < 12 || !read(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    throw RiffError("Not a RIFF WAVE file.");
  // Used only to judge whether a zero-sized data chunk was left by an unfinished writer.
  const std::uint32_t riffSize = GetU32(head + 4);
  WaveLayout layout;
  layout.fileSize = size;
  bool haveFormat = false;
  bool haveData = false;
  std::uint64_t pos = 12;
  // The loop runs only while a whole 8-byte chunk header fits; pos never passes size here, so the
  // subtraction cannot wrap. E.g. a 44-byte file with pos 36 still reads one header.
  while (size - pos >= 8) {
    std::uint8_t header[8];
    // A failed read ends the scan, and the missing-format and missing-data checks below then
    // decide the result.
    if (!read(pos, header, 8)) break;
    RiffChunk chunk;
    chunk.id.assign(reinterpret_cast<const char*>(header), 4);
    chunk.size = GetU32(header + 4);
    chunk.offset = pos + 8;
    const std::uint64_t remaining = size - chunk.offset;
    chunk.length = std::min<std::uint64_t>(chunk.size, remaining);
    // Every chunk is recorded, including later duplicates of "fmt " or "data" that are not used.
    layout.chunks.push_back(chunk);
    if (chunk.id == "fmt " && !haveFormat) {
      if (chunk.size < kBaseRecordSize) throw RiffError("The format chunk is shorter than 16 bytes.");
      if (chunk.size > remaining) throw RiffError("The format chunk runs past the end of the file.");
      // The limit is 18 + 0xFFFF = 65553 bytes, the most an extra size of 16 bits allows.
      if (chunk.size > kMaxFormatRecord) throw RiffError("The format chunk is too long.");
      layout.formatRecord.resize(chunk.size);
      if (!read(chunk.offset, layout.formatRecord.data(), chunk.size))
        throw RiffError("The format chunk cannot be read.");
      layout.format = ParseFormat(layout.formatRecord);
      haveFormat = true;
    } else if (chunk.id == "data" && !haveData) {
      // A data chunk that runs to the end ends the scan, so no chunk after it is examined. E.g. a
      // data chunk declaring 1000 bytes with 600 held gets a length of 600.
      if (DataRunsToEnd(riffSize, chunk.size, chunk.offset, remaining)) {
        // Both the recorded copy and the local value get the full remaining length.
        layout.chunks.back().length = chunk.length = remaining;
        layout.dataOffset = chunk.offset;
        layout.dataLength = remaining;
        haveData = true;
        break;
      }
      layout.dataOffset = chunk.offset;
      layout.dataLength = chunk.length;
      haveData = true;
    }
    // A chunk that claims the rest of the file, or more, is the last one.
    if (chunk.size >= remaining) break;
    // Odd bodies are followed by a pad byte: a 5-byte body at offset 100 puts the next header at
    // 106.
    pos = chunk.offset + chunk.size + (chunk.size & 1u);
    if (pos > size) break;
  }
  if (!haveFormat) throw RiffError("The file has no format chunk.");
  if (!haveData) throw RiffError("The file has no data chunk.");
  return layout;
}

}  // namespace

bool DataRunsToEnd(std::uint32_t riffSize, std::uint32_t dataSize, std::uint64_t dataOffset, std::uint64_t held) {
  // A size of 0xFFFFFFFF, or one larger than the bytes held, means the data runs to the end.
  if (dataSize == 0xFFFFFFFFu || dataSize > held) return true;
  // A writer that never finished leaves both sizes as they were when the header was written.
  return dataSize == 0 && (riffSize == 0 || riffSize == 0xFFFFFFFFu || riffSize + std::uint64_t{8} <= dataOffset);
}

// Returns the first chunk with that id; the pointer is into chunks and stays valid only while that
// vector is unchanged.
const RiffChunk* WaveLayout::Find(const std::string& id) const {
  const auto it = std::find_if(chunks.begin(), chunks.end(), [&](const RiffChunk& c) { return c.id == id; });
  return it == chunks.end() ? nullptr : &*it;
}

WaveLayout ReadWave(std::istream& in) {
  // Flags are cleared so that a stream already at its end can still seek; a negative tellg means
  // the size is unknown.
  in.clear();
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) throw RiffError("The file cannot be read.");
  return Scan(static_cast<std::uint64_t>(end), [&in](std::uint64_t offset, std::uint8_t* out, std::size_t bytes) {
    // Flags are cleared before each seek so that an earlier short read, which sets eof and fail,
    // does not block later reads.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    // A short read makes this false, which Scan treats as the end of the chunks or as an
    // unreadable format chunk.
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(bytes)));
  });
}

WaveLayout ReadWave(std::span<const std::uint8_t> bytes) {
  return Scan(bytes.size(), [bytes](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    // The bounds are checked without adding offset and n, so huge values cannot wrap past the
    // span's size.
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, n);
    return true;
  });
}

WaveLayout ReadWaveFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RiffError("Cannot open " + path + ".");
  return ReadWave(in);
}

}  // namespace riff
