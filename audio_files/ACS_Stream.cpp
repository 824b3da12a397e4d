#include "audio_files/ACS_Stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "audio_files/ACS_Exception.h"

int64_t TAuStream::GetSize() {
  int64_t here = GetPosition();
  if (here < 0) return -1;
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TAuStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EAuException("Stream read error");
}

void TAuStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EAuException("Stream write error");
}

int64_t TAuHandleStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TAuHandleStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TAuHandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TAuHandleStream::SetSize(int64_t size) {
  if (size < 0 || ::ftruncate(FHandle, static_cast<off_t>(size)) != 0) return false;
  if (GetPosition() > size) Seek(size, TSeekOrigin::soBeginning);
  return true;
}

namespace {

int OpenHandle(const std::string& fileName, uint16_t mode) {
  int flags = O_CLOEXEC;
  if ((mode & fmCreate) == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (mode & 0x3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  int fd;
  do fd = ::open(fileName.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EAuException(std::strerror(errno));
  return fd;
}

}  // namespace

TAuFileStream::TAuFileStream(const std::string& fileName, uint16_t mode)
    : TAuHandleStream(OpenHandle(fileName, mode)) {}

TAuFileStream::TAuFileStream(const std::string& fileName, uint16_t mode, uint32_t /*rights*/)
    : TAuFileStream(fileName, mode) {}

TAuFileStream::~TAuFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TAuMemoryStream::Read(void* buffer, int64_t count) {
  int64_t left = static_cast<int64_t>(FBytes.size()) - FPos;
  int64_t n = count < left ? count : left;
  if (n <= 0) return 0;
  std::memcpy(buffer, FBytes.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

int64_t TAuMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FPos + count > static_cast<int64_t>(FBytes.size())) FBytes.resize(static_cast<size_t>(FPos + count));
  std::memcpy(FBytes.data() + FPos, buffer, static_cast<size_t>(count));
  FPos += count;
  return count;
}

int64_t TAuMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? FPos
                                                    : static_cast<int64_t>(FBytes.size());
  int64_t to = base + offset;
  if (to < 0) return -1;
  FPos = to;
  return FPos;
}

bool TAuMemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  FBytes.resize(static_cast<size_t>(size));
  if (FPos > size) FPos = size;
  return true;
}
