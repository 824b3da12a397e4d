#include "audio_files/TagSource.h"

#include <cstring>

#include "audio_files/TagFile.h"

std::int64_t TAuHandleSource::Size() { return velmor::tags::FileSize(FFd); }

std::size_t TAuHandleSource::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count) {
  return velmor::tags::ReadAt(FFd, Offset, Buffer, Count);
}

std::size_t TAuMemorySource::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count) {
  if (Offset < 0 || static_cast<std::uint64_t>(Offset) >= FBytes) return 0;
  const std::size_t Start = static_cast<std::size_t>(Offset);
  const std::size_t N = Count < FBytes - Start ? Count : FBytes - Start;
  if (N > 0) std::memcpy(Buffer, FData + Start, N);
  return N;
}
