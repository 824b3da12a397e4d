/*
 * WaveWriter writes samples into the data chunk of a WAVE file through one read-write fstream. It
 * tracks header_ (the offset of the first sample byte), data_ (the sample bytes present) and
 * failed_. Create writes a fresh header, and Open adopts an existing file whose data chunk is
 * last. Either one must succeed before writes are taken. WriteAt flushes every write, and
 * PatchSizes rewrites the RIFF size at offset 4 and the data size just before header_. Close adds
 * the pad byte and, after a failed write, first truncates the file to the bytes counted.
 */
#include "platform/riff/RiffWriter.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/riff/RiffBytes.h"

namespace riff {
namespace {

// The largest value the 32-bit RIFF size field can hold.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFu;

// Writes a little-endian 32-bit value at an absolute offset; the caller checks the stream state
// afterwards.
void PutAt(std::fstream& f, std::uint64_t offset, std::uint32_t value) {
  std::uint8_t b[4];
  SetU32(b, value);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(b), 4);
}

}  // namespace

std::uint64_t WaveWriter::MaxDataBytes(std::uint64_t header) {
  // The RIFF size counts everything after its own field, a pad byte included.
  const std::uint64_t room = kMaxRiffSize - (header - 8);
  // Rounding down to even leaves room for the pad byte after any odd length below it. E.g. a
  // 44-byte header gives 4294967295 − 36 = 4294967259, and rounding gives 4294967258.
  return room & ~std::uint64_t{1};
}

WaveWriter::~WaveWriter() { Close(); }

bool WaveWriter::Create(const std::string& path, std::span<const std::uint8_t> formatRecord) {
  Close();
  // The record must be at least 16 bytes and at most 18 + 0xFFFF, the most a 16-bit extra size can
  // describe.
  if (formatRecord.size() < kBaseRecordSize || formatRecord.size() > 0xFFFF + kExRecordSize) return false;
  // Opened for reading as well as writing so that the same stream can seek back and patch the
  // sizes.
  file_.open(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!file_) return false;
  path_ = path;
  failed_ = false;
  data_ = 0;
  const std::size_t record = formatRecord.size();
  // The header is 12 bytes for RIFF, 8 for the fmt chunk header, the record and its pad byte, and
  // 8 for the data chunk header: a 16-byte record gives 44 bytes, a 40-byte record gives 68, and a
  // 17-byte record gives 46.
  std::vector<std::uint8_t> h(12 + 8 + record + (record & 1u) + 8);
  // The literal holds four zero bytes after "RIFF", so the 16 bytes copied are the tag, a zero
  // size, "WAVE" and "fmt ".
  std::copy_n("RIFF\0\0\0\0WAVEfmt ", 16, h.begin());
  SetU32(&h[16], static_cast<std::uint32_t>(record));
  std::copy(formatRecord.begin(), formatRecord.end(), h.begin() + 20);
  // "data" goes into the last 8 bytes, and its size stays zero until PatchSizes.
  std::copy_n("data", 4, h.end() - 8);
  header_ = h.size();
  file_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  // Writes the real sizes for empty data (a RIFF size of header_ − 8 and a data size of 0) and
  // reports whether the header write succeeded.
  if (!PatchSizes(false)) {
    file_.close();
    return false;
  }
  return true;
}

bool WaveWriter::Open(const std::string& path, WaveLayout* layout) {
  Close();
  file_.open(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!file_) return false;
  WaveLayout found;
  try {
    // ReadWave clears and seeks the shared stream itself, so the stream can be used again
    // afterwards.
    found = ReadWave(file_);
  } catch (const RiffError&) {
    file_.close();
    return false;
  }
  const RiffChunk& last = found.chunks.back();
  // Writes extend the data chunk, so it must be the file's last chunk and the same one the layout
  // chose; otherwise chunks after it would be overwritten.
  if (last.id != "data" || last.offset != found.dataOffset) {
    file_.close();
    return false;
  }
  file_.clear();
  path_ = path;
  header_ = found.dataOffset;
  // Taken from the length cut to what the file holds, so appends begin right after the bytes that
  // are actually present.
  data_ = found.dataLength;
  failed_ = false;
  if (layout != nullptr) *layout = std::move(found);
  return true;
}

bool WaveWriter::Append(const void* data, std::size_t bytes) { return WriteAt(data_, data, bytes); }

bool WaveWriter::WriteAt(std::uint64_t position, const void* data, std::size_t bytes) {
  // A write may start anywhere up to the current end but not past it, so the data never has a gap.
  if (!file_.is_open() || failed_ || position > data_) return false;
  // Both tests avoid computing position + bytes, which could wrap; the end of the write must stay
  // within MaxDataBytes.
  if (bytes > MaxDataBytes(header_) || position > MaxDataBytes(header_) - bytes) return false;
  file_.seekp(static_cast<std::streamoff>(header_ + position));
  file_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  // Flushing each write makes a failure show up here, so data_ never counts bytes that did not
  // reach the file.
  file_.flush();
  if (!file_) {
    // Once set, every later write is refused, and Close trims the file back to header_ + data_.
    failed_ = true;
    return false;
  }
  // Rewriting inside the data keeps the length: with data_ 100, 20 bytes at 40 leave 100, and 20
  // bytes at 90 make 110.
  data_ = std::max(data_, position + bytes);
  return true;
}

bool WaveWriter::PatchSizes(bool pad) {
  // The pad byte is written only when pad is set; an odd length then gets one zero byte after the
  // data.
  if (pad && (data_ & 1u)) {
    file_.seekp(static_cast<std::streamoff>(header_ + data_));
    file_.put(0);
  }
  // E.g. a 44-byte header with 101 data bytes and pad set gives a RIFF size of 36 + 102 = 138 and
  // a data size of 101.
  const std::uint64_t padded = data_ + (pad ? (data_ & 1u) : 0);
  PutAt(file_, 4, static_cast<std::uint32_t>(header_ - 8 + padded));
  PutAt(file_, header_ - 4, static_cast<std::uint32_t>(data_));
  // The put position returns to the end of the data so the stream is left where the next append
  // goes.
  file_.seekp(static_cast<std::streamoff>(header_ + data_));
  file_.flush();
  return static_cast<bool>(file_);
}

bool WaveWriter::Flush() {
  if (!file_.is_open()) return false;
  // Sizes are patched even after a failed write, but the earlier failure still makes the result
  // false.
  return PatchSizes(false) && !failed_;
}

bool WaveWriter::Close() {
  if (!file_.is_open()) return false;
  bool ok = !failed_;
  // The file is closed, then truncated to the counted length with any error ignored, then reopened
  // to patch the sizes; if reopening fails, the writer stays closed.
  if (failed_) {
    // Keep what the earlier writes put there; drop the part of the failed one.
    file_.close();
    std::error_code error;
    std::filesystem::resize_file(path_, header_ + data_, error);
    file_.open(path_, std::ios::binary | std::ios::in | std::ios::out);
    if (!file_) return false;
  }
  // The final patch adds the pad byte, and the result is false if either the earlier writes or
  // this patch failed.
  ok = PatchSizes(true) && ok;
  file_.close();
  return ok;
}

}  // namespace riff
