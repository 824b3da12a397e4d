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
bool MoveDown(int Fd, std::int64_t From, std::int64_t End, std::int64_t Shift, std::vector<std::uint8_t>& Block) {
  for (std::int64_t Pos = From; Pos < End;) {
    const auto N = static_cast<std::size_t>(std::min<std::int64_t>(End - Pos, kMoveBlock));
    if (!ReadAllAt(Fd, Pos + Shift, Block.data(), N) || !WriteAllAt(Fd, Pos, Block.data(), N)) return false;
    Pos += static_cast<std::int64_t>(N);
  }
  return true;
}

// pwrite ignores the offset on a descriptor opened for appending.
class TNoAppend {
 public:
  explicit TNoAppend(int Fd) : FFd(Fd), FFlags(fcntl(Fd, F_GETFL)) {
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

std::int64_t FileSize(int Fd) {
  struct stat St;
  if (Fd < 0 || fstat(Fd, &St) != 0) return -1;
  return static_cast<std::int64_t>(St.st_size);
}

std::int64_t FilePosition(int Fd) {
  if (Fd < 0) return -1;
  return static_cast<std::int64_t>(lseek(Fd, 0, SEEK_CUR));
}

bool SetFilePosition(int Fd, std::int64_t Position) {
  return Fd >= 0 && Position >= 0 && lseek(Fd, static_cast<off_t>(Position), SEEK_SET) == Position;
}

std::size_t ReadAt(int Fd, std::int64_t Offset, void* Buffer, std::size_t Count) {
  if (Fd < 0 || Offset < 0) return 0;
  auto* Out = static_cast<std::uint8_t*>(Buffer);
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = pread(Fd, Out + Done, Count - Done, static_cast<off_t>(Offset + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += static_cast<std::size_t>(N);
  }
  return Done;
}

bool ReadAllAt(int Fd, std::int64_t Offset, void* Buffer, std::size_t Count) {
  return ReadAt(Fd, Offset, Buffer, Count) == Count;
}

bool WriteAllAt(int Fd, std::int64_t Offset, const void* Buffer, std::size_t Count) {
  if (Fd < 0 || Offset < 0) return false;
  const auto* In = static_cast<const std::uint8_t*>(Buffer);
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = pwrite(Fd, In + Done, Count - Done, static_cast<off_t>(Offset + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<std::size_t>(N);
  }
  return true;
}

bool TruncateFile(int Fd, std::int64_t Size) {
  return Fd >= 0 && Size >= 0 && ftruncate(Fd, static_cast<off_t>(Size)) == 0;
}

bool InsertAtStart(int Fd, const void* Bytes, std::size_t Count) {
  const std::int64_t OldSize = FileSize(Fd);
  if (OldSize < 0) return false;
  if (Count == 0) return true;
  const auto Shift = static_cast<std::int64_t>(Count);
  TNoAppend NoAppend(Fd);

  // Reserving the whole new length first leaves no room for running out of space
  // half-way through the move.
  if (posix_fallocate(Fd, 0, static_cast<off_t>(OldSize + Shift)) != 0) {
    if (FileSize(Fd) != OldSize) TruncateFile(Fd, OldSize);
    return false;
  }

  std::vector<std::uint8_t> Block(kMoveBlock);
  auto Undo = [&](std::int64_t MovedFrom) {
    MoveDown(Fd, MovedFrom, OldSize, Shift, Block);
    TruncateFile(Fd, OldSize);
    return false;
  };

  // Each block is read whole before it is written Shift bytes higher; the blocks
  // below it are not yet touched.
  for (std::int64_t Pos = OldSize; Pos > 0;) {
    const auto N = static_cast<std::size_t>(std::min<std::int64_t>(Pos, kMoveBlock));
    Pos -= static_cast<std::int64_t>(N);
    if (!ReadAllAt(Fd, Pos, Block.data(), N)) return Undo(Pos + static_cast<std::int64_t>(N));
    if (!WriteAllAt(Fd, Pos + Shift, Block.data(), N)) {
      // The write may have covered part of this block's own bytes: put them back first.
      WriteAllAt(Fd, Pos, Block.data(), N);
      return Undo(Pos + static_cast<std::int64_t>(N));
    }
  }
  if (!WriteAllAt(Fd, 0, Bytes, Count)) return Undo(0);
  return true;
}

}  // namespace velmor::tags
