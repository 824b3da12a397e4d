// A file opened by descriptor, with positioned reads and writes that finish or fail whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor::mac {

class APEFile {
 public:
  APEFile() = default;
  ~APEFile();
  APEFile(const APEFile&) = delete;
  APEFile& operator=(const APEFile&) = delete;

  // flags as for open(2); false when it cannot be opened.
  bool Open(const std::string& path, int flags);
  // A file without a name in `folder`, for reading and writing; it goes when closed.
  bool OpenTemporary(const std::string& folder);
  bool IsOpen() const { return fd_ >= 0; }
  bool ReadAt(void* data, size_t size, uint64_t at) const;
  bool WriteAt(const void* data, size_t size, uint64_t at) const;
  // Moves a region within the file; overlapping ranges survive.
  bool Move(uint64_t from, uint64_t to, uint64_t size) const;
  bool Truncate(uint64_t size) const;
  bool Size(uint64_t& size) const;
  // False when closing reports a failed write.
  bool Close();
  // The system's error number behind the last call that failed (ENOSPC for a write the
  // device took nothing of), 0 when none has.
  int Error() const { return error_; }

 private:
  bool Failed(int error) const;

  int fd_ = -1;
  mutable int error_ = 0;
};

}  // namespace velmor::mac
