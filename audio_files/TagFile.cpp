#include "audio_files/TagFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace velmor::tags {

namespace {

constexpr std::size_t kMoveBlock = 1 << 16;

// Moves [From + Shift, End + Shift) down to [From, End), lowest block first.
bool MoveDown(int AFd, std::int64_t AFrom, std::int64_t AEnd, std::int64_t AShift, std::vector<std::uint8_t>& ABlock) {
  for (std::int64_t Pos = AFrom; Pos < AEnd;) {
    const auto N = static_cast<std::size_t>(std::min<std::int64_t>(AEnd - Pos, kMoveBlock));
    if (!ReadAllAt(AFd, Pos + AShift, ABlock.data(), N) || !WriteAllAt(AFd, Pos, ABlock.data(), N)) return false;
    Pos += static_cast<std::int64_t>(N);
  }
  return true;
}

// pwrite ignores the offset on a descriptor opened for appending.
class TNoAppend {
 public:
  explicit TNoAppend(int AFd) : FFd(AFd), FFlags(fcntl(AFd, F_GETFL)) {
    if (FFlags >= 0 && (FFlags & O_APPEND)) fcntl(FFd, F_SETFL, FFlags & ~O_APPEND);
  }
  ~TNoAppend() {
    if (FFlags >= 0 && (FFlags & O_APPEND)) fcntl(FFd, F_SETFL, FFlags);
  }
  TNoAppend(const TNoAppend&) = delete;
  TNoAppend& operator=(const TNoAppend&) = delete;

 private:
  int FFd;
  int FFlags;
};

}  // namespace

std::int64_t FileSize(int AFd) {
  struct stat St;
  if (AFd < 0 || fstat(AFd, &St) != 0) return -1;
  return static_cast<std::int64_t>(St.st_size);
}

std::int64_t FilePosition(int AFd) {
  if (AFd < 0) return -1;
  return static_cast<std::int64_t>(lseek(AFd, 0, SEEK_CUR));
}

bool SetFilePosition(int AFd, std::int64_t APosition) {
  return AFd >= 0 && APosition >= 0 && lseek(AFd, static_cast<off_t>(APosition), SEEK_SET) == APosition;
}

std::size_t ReadAt(int AFd, std::int64_t AOffset, void* ABuffer, std::size_t ACount) {
  if (AFd < 0 || AOffset < 0) return 0;
  auto* Out = static_cast<std::uint8_t*>(ABuffer);
  std::size_t Done = 0;
  while (Done < ACount) {
    const ssize_t N = pread(AFd, Out + Done, ACount - Done, static_cast<off_t>(AOffset + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += static_cast<std::size_t>(N);
  }
  return Done;
}

bool ReadAllAt(int AFd, std::int64_t AOffset, void* ABuffer, std::size_t ACount) {
  return ReadAt(AFd, AOffset, ABuffer, ACount) == ACount;
}

bool WriteAllAt(int AFd, std::int64_t AOffset, const void* ABuffer, std::size_t ACount) {
  if (AFd < 0 || AOffset < 0) return false;
  const auto* In = static_cast<const std::uint8_t*>(ABuffer);
  std::size_t Done = 0;
  while (Done < ACount) {
    const ssize_t N = pwrite(AFd, In + Done, ACount - Done, static_cast<off_t>(AOffset + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<std::size_t>(N);
  }
  return true;
}

bool TruncateFile(int AFd, std::int64_t ASize) {
  return AFd >= 0 && ASize >= 0 && ftruncate(AFd, static_cast<off_t>(ASize)) == 0;
}

bool InsertAtStart(int AFd, const void* ABytes, std::size_t ACount) {
  const std::int64_t OldSize = FileSize(AFd);
  if (OldSize < 0) return false;
  if (ACount == 0) return true;
  const auto Shift = static_cast<std::int64_t>(ACount);
  TNoAppend NoAppend(AFd);

  // Reserving the whole new length first leaves no room for running out of space
  // half-way through the move.
  if (posix_fallocate(AFd, 0, static_cast<off_t>(OldSize + Shift)) != 0) {
    if (FileSize(AFd) != OldSize) TruncateFile(AFd, OldSize);
    return false;
  }

  std::vector<std::uint8_t> Block(kMoveBlock);
  auto Undo = [&](std::int64_t AMovedFrom) {
    MoveDown(AFd, AMovedFrom, OldSize, Shift, Block);
    TruncateFile(AFd, OldSize);
    return false;
  };

  // Each block is read whole before it is written Shift bytes higher; the blocks
  // below it are not yet touched.
  for (std::int64_t Pos = OldSize; Pos > 0;) {
    const auto N = static_cast<std::size_t>(std::min<std::int64_t>(Pos, kMoveBlock));
    Pos -= static_cast<std::int64_t>(N);
    if (!ReadAllAt(AFd, Pos, Block.data(), N)) return Undo(Pos + static_cast<std::int64_t>(N));
    if (!WriteAllAt(AFd, Pos + Shift, Block.data(), N)) {
      // The write may have covered part of this block's own bytes: put them back first.
      WriteAllAt(AFd, Pos, Block.data(), N);
      return Undo(Pos + static_cast<std::int64_t>(N));
    }
  }
  if (!WriteAllAt(AFd, 0, ABytes, ACount)) return Undo(0);
  return true;
}

}  // namespace velmor::tags
