/*
 * TAuStream builds the size and the all-or-nothing ReadBuffer and WriteBuffer on three virtual
 * calls. TAuHandleStream loops over POSIX read, write and lseek, retrying on EINTR. TAuFileStream
 * opens a descriptor by name and closes it on destruction. TAuMemoryStream keeps a byte vector and
 * a position that may lie past the vector's end.
 */
#include "audio_files/ACS_Stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "audio_files/ACS_Exception.h"

// Seeks to the end and back, and returns -1 when the position is unknown. Otherwise the result is
// whatever the seek to the end returned, -1 included.
int64_t TAuStream::GetSize() {
  int64_t here = GetPosition();
  if (here < 0) return -1;
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

// A count of 0 or less does nothing.
void TAuStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount > 0 && Read(ABuffer, ACount) != ACount) throw EAuException("Stream read error");
}

void TAuStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount > 0 && Write(ABuffer, ACount) != ACount)
    throw EAuException(AuWithReason("Stream write error", FWriteError));
}

// A read may return fewer bytes than asked, so this loops. End of file (0) or an error stops the
// loop, and only the count done so far is returned.
int64_t TAuHandleStream::Read(void* ABuffer, int64_t ACount) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(ABuffer);
  while (done < ACount) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(ACount - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// FWriteError is cleared on each call. A write that takes nothing without an error number is
// recorded as ENOSPC.
int64_t TAuHandleStream::Write(const void* ABuffer, int64_t ACount) {
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(ABuffer);
  FWriteError = 0;
  while (done < ACount) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(ACount - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FWriteError = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

int64_t TAuHandleStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

// The position follows a shrink: it moves to the new end when it lay beyond it.
bool TAuHandleStream::SetSize(int64_t ASize) {
  if (ASize < 0 || ::ftruncate(FHandle, static_cast<off_t>(ASize)) != 0) return false;
  if (GetPosition() > ASize) Seek(ASize, TSeekOrigin::soBeginning);
  return true;
}

namespace {

// fmCreate counts only when all its bits are set. Otherwise the low two bits choose the access,
// and 3 falls back to read-only. Sharing bits are dropped, and an open interrupted by a signal is
// retried.
int OpenHandle(const std::string& AFileName, uint16_t AMode) {
  int flags = O_CLOEXEC;
  if ((AMode & fmCreate) == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (AMode & 0x3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  int fd;
  do fd = ::open(AFileName.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EAuException(std::strerror(errno));
  return fd;
}

}  // namespace

TAuFileStream::TAuFileStream(const std::string& AFileName, uint16_t AMode)
    : TAuHandleStream(OpenHandle(AFileName, AMode)) {}

// The rights argument is ignored; a created file gets mode 0666, less the umask.
TAuFileStream::TAuFileStream(const std::string& AFileName, uint16_t AMode, uint32_t /*rights*/)
    : TAuFileStream(AFileName, AMode) {}

TAuFileStream::~TAuFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// A position at or past the end, where Seek may leave it, reads 0 bytes.
int64_t TAuMemoryStream::Read(void* ABuffer, int64_t ACount) {
  int64_t left = static_cast<int64_t>(FBytes.size()) - FPos;
  int64_t n = ACount < left ? ACount : left;
  if (n <= 0) return 0;
  std::memcpy(ABuffer, FBytes.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

int64_t TAuMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  // Writing past the end grows the vector and zero-fills the gap: at FPos 10 on 4 bytes, writing 2
  // bytes gives 12 bytes, with bytes 4 to 9 zero.
  if (FPos + ACount > static_cast<int64_t>(FBytes.size())) FBytes.resize(static_cast<size_t>(FPos + ACount));
  std::memcpy(FBytes.data() + FPos, ABuffer, static_cast<size_t>(ACount));
  FPos += ACount;
  return ACount;
}

// Positions past the end are allowed; a negative target returns -1 and keeps the current position.
int64_t TAuMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                 : AOrigin == TSeekOrigin::soCurrent ? FPos
                                                     : static_cast<int64_t>(FBytes.size());
  int64_t to = base + AOffset;
  if (to < 0) return -1;
  FPos = to;
  return FPos;
}

bool TAuMemoryStream::SetSize(int64_t ASize) {
  if (ASize < 0) return false;
  FBytes.resize(static_cast<size_t>(ASize));
  if (FPos > ASize) FPos = ASize;
  return true;
}
