// File-descriptor access for the tag readers and writers: positioned reads and
// writes that never move the file offset, and making room at the start of a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::tags {

// Bytes in the file, or -1 when it cannot be told.
std::int64_t FileSize(int AFd);

// The file offset, or -1.
std::int64_t FilePosition(int AFd);
bool SetFilePosition(int AFd, std::int64_t APosition);

// Reads up to Count bytes at Offset; returns how many were read (short at the end
// of the file or on an error).
std::size_t ReadAt(int AFd, std::int64_t AOffset, void* ABuffer, std::size_t ACount);
bool ReadAllAt(int AFd, std::int64_t AOffset, void* ABuffer, std::size_t ACount);
bool WriteAllAt(int AFd, std::int64_t AOffset, const void* ABuffer, std::size_t ACount);

bool TruncateFile(int AFd, std::int64_t ASize);

// Puts Count bytes in front of the file's contents. The new length is reserved
// first and the contents are moved from the end down, each block read before
// anything overwrites it; on any failure the file is put back as it was (as far
// as the failing device allows) and false is returned.
bool InsertAtStart(int AFd, const void* ABytes, std::size_t ACount);

}  // namespace velmor::tags
