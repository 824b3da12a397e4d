#include "audio_files/TagSource.h"

#include <cstring>

#include "audio_files/TagFile.h"

std::int64_t TAuHandleSource::Size() { return velmor::tags::FileSize(FFd); }

std::size_t TAuHandleSource::ReadAt(std::int64_t AOffset, void* ABuffer, std::size_t ACount) {
  return velmor::tags::ReadAt(FFd, AOffset, ABuffer, ACount);
}

std::size_t TAuMemorySource::ReadAt(std::int64_t AOffset, void* ABuffer, std::size_t ACount) {
  if (AOffset < 0 || static_cast<std::uint64_t>(AOffset) >= FBytes) return 0;
  const std::size_t Start = static_cast<std::size_t>(AOffset);
  const std::size_t N = ACount < FBytes - Start ? ACount : FBytes - Start;
  if (N > 0) std::memcpy(ABuffer, FData + Start, N);
  return N;
}
