/*
 * Wraps one file descriptor with positioned reads and writes that loop until every byte is moved.
 * Move copies a region inside the file through a bounded buffer, in an order that survives
 * overlapping ranges. A failing call records the system error number in the mutable error_, which
 * Error() reports.
 */
#include "platform/codecs/mac/APEFile.h"

#include "platform/codecs/tempfile/PrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velmor::mac {
namespace {

constexpr size_t kMoveChunk = 1 << 20;

// Repeats a positioned transfer until all bytes are done; false on an error or end of file,
// with the error in `error` (`atEnd` when the transfer moved nothing).
template <typename Op, typename Buffer>
bool Whole(Op op, int fd, Buffer data, size_t size, uint64_t at, int atEnd, int& error) {
  while (size > 0) {
    const ssize_t n = op(fd, data, size, static_cast<off_t>(at));
    // An interrupted call moved nothing and is simply retried.
    if (n < 0 && errno == EINTR) continue;
    // A transfer of zero bytes means end of file for a read or a write the device took nothing of,
    // reported as atEnd: EIO for reads and ENOSPC for writes.
    if (n <= 0) {
      error = n < 0 ? errno : atEnd;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

APEFile::~APEFile() { Close(); }

bool APEFile::Failed(int error) const {
  // Const so that const methods can record through the mutable error_; returning false lets
  // callers write `ok || Failed(errno)`.
  error_ = error;
  return false;
}

bool APEFile::Open(const std::string& path, int flags) {
  // Reusing an object closes its earlier descriptor first.
  Close();
  error_ = 0;
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  return fd_ >= 0 || Failed(errno);
}

bool APEFile::OpenTemporary(const std::string& folder) {
  Close();
  error_ = 0;
  fd_ = codecs::OpenNamelessFile(folder, "velmormini-ape");
  return fd_ >= 0;
}

bool APEFile::ReadAt(void* data, size_t size, uint64_t at) const {
  return Whole(::pread, fd_, static_cast<uint8_t*>(data), size, at, EIO, error_);
}

bool APEFile::WriteAt(const void* data, size_t size, uint64_t at) const {
  return Whole(::pwrite, fd_, static_cast<const uint8_t*>(data), size, at, ENOSPC, error_);
}

bool APEFile::Move(uint64_t from, uint64_t to, uint64_t size) const {
  if (from == to || size == 0) return true;
  // The buffer is at most 1 MiB, and smaller when the region is.
  std::vector<uint8_t> chunk(std::min<uint64_t>(size, kMoveChunk));
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
    // Front to back when moving down, back to front when moving up.
    const uint64_t offset = to < from ? done : size - done - n;
    if (!ReadAt(chunk.data(), n, from + offset) || !WriteAt(chunk.data(), n, to + offset)) return false;
    done += n;
  }
  return true;
}

bool APEFile::Truncate(uint64_t size) const { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Failed(errno); }

bool APEFile::Size(uint64_t& size) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool APEFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared before closing, so a failed close is not tried again by the destructor.
  fd_ = -1;
  return ::close(fd) == 0 || Failed(errno);
}

}  // namespace velmor::mac
