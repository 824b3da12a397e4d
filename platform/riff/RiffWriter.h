// Writes a RIFF WAVE file: the header with the format record as given, then the samples.
// The sizes are patched to the bytes actually written by Flush (the file stays valid while
// it grows) and by Close, which also adds the pad byte after odd data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/riff/RiffFormat.h"
#include "platform/riff/RiffReader.h"

namespace riff {

class WaveWriter {
 public:
  // The largest data length whose sizes fit the 32-bit fields after `header` bytes of header.
  static std::uint64_t MaxDataBytes(std::uint64_t header);

  WaveWriter() = default;
  WaveWriter(const WaveWriter&) = delete;
  WaveWriter& operator=(const WaveWriter&) = delete;
  ~WaveWriter();  // closes

  // Creates or truncates `path` and writes the header with `formatRecord` (a 16-byte base, an
  // 18-byte WAVEFORMATEX or a 40-byte extensible record, stored as given). False when the
  // file cannot be written or the record is shorter than 16 bytes.
  bool Create(const std::string& path, std::span<const std::uint8_t> formatRecord);
  bool Create(const std::string& path, const WaveFormat& format) { return Create(path, EncodeFormat(format)); }

  // Continues an existing RIFF WAVE file whose "data" chunk is its last chunk: writes go into
  // that chunk and the sizes are patched as for a created file; the other chunks stay as they
  // are. False when the file cannot be opened for writing, is not such a file, or has chunks
  // after its data (they would be overwritten). `layout` receives what was read.
  bool Open(const std::string& path, WaveLayout* layout = nullptr);

  // Each write reaches the file before it returns, so after a refused write the data length
  // counts exactly what the file holds; Close then cuts what a failed write left behind.
  // Adds to the end of the data. False, with nothing written, when the file is not open or
  // the sizes would no longer fit 32 bits; false too when the file refuses the bytes.
  bool Append(const void* data, std::size_t bytes);
  // Writes at `position` bytes into the data (at most its present length), extending it when
  // the write runs past the end; the same refusals as Append.
  bool WriteAt(std::uint64_t position, const void* data, std::size_t bytes);
  bool Flush();
  bool Close();
  // Closes without writing the sizes: a file opened by Open and not written since stays as it was.
  void Abandon() { file_.close(); }

  bool IsOpen() const { return file_.is_open(); }
  std::uint64_t DataBytes() const { return data_; }
  std::uint64_t DataOffset() const { return header_; }

 private:
  bool PatchSizes(bool pad);

  std::fstream file_;
  std::uint64_t header_ = 0;  // bytes before the samples
  std::uint64_t data_ = 0;
  bool failed_ = false;
  std::string path_;
};

}  // namespace riff
