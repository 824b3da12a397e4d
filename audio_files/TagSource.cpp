/*
 * Implements the three byte sources. Each ReadAt returns a count and never fails loudly: a
 * negative offset or a failure gives 0.
 */
#include "audio_files/TagSource.h"

#include <cstring>

#include "audio_files/ACS_Stream.h"
#include "audio_files/TagFile.h"

std::int64_t TAuHandleSource::Size() { return velmor::tags::FileSize(FFd); }

std::size_t TAuHandleSource::ReadAt(std::int64_t AOffset, void* ABuffer, std::size_t ACount) {
  return velmor::tags::ReadAt(FFd, AOffset, ABuffer, ACount);
}

std::size_t TAuMemorySource::ReadAt(std::int64_t AOffset, void* ABuffer, std::size_t ACount) {
  // An offset at or past the end gives 0. Otherwise the count is clipped: with 10 bytes, offset 8
  // and count 5 copy 2.
  if (AOffset < 0 || static_cast<std::uint64_t>(AOffset) >= FBytes) return 0;
  const std::size_t Start = static_cast<std::size_t>(AOffset);
  const std::size_t N = ACount < FBytes - Start ? ACount : FBytes - Start;
  if (N > 0) std::memcpy(ABuffer, FData + Start, N);
  return N;
}

std::int64_t TAuStreamSource::Size() { return FStream.GetSize(); }

std::size_t TAuStreamSource::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count) {
  if (Offset < 0 || !FStream.SetPosition(Offset)) return 0;
  const std::int64_t N = FStream.Read(Buffer, static_cast<std::int64_t>(Count));
  // A negative result from the stream is reported as 0 bytes read.
  return N > 0 ? static_cast<std::size_t>(N) : 0;
}
