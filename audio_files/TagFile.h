// File-descriptor access for the tag readers and writers: positioned reads and
// writes that never move the file offset, and making room at the start of a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::tags {

// Bytes in the file, or -1 when it cannot be told.
std::int64_t FileSize(int Fd);

// The file offset, or -1.
std::int64_t FilePosition(int Fd);
bool SetFilePosition(int Fd, std::int64_t Position);

// Reads up to Count bytes at Offset; returns how many were read (short at the end
// of the file or on an error).
std::size_t ReadAt(int Fd, std::int64_t Offset, void* Buffer, std::size_t Count);
bool ReadAllAt(int Fd, std::int64_t Offset, void* Buffer, std::size_t Count);
bool WriteAllAt(int Fd, std::int64_t Offset, const void* Buffer, std::size_t Count);

bool TruncateFile(int Fd, std::int64_t Size);

// Puts Count bytes in front of the file's contents. The new length is reserved
// first and the contents are moved from the end down, each block read before
// anything overwrites it; on any failure the file is put back as it was (as far
// as the failing device allows) and false is returned.
bool InsertAtStart(int Fd, const void* Bytes, std::size_t Count);

}  // namespace velmor::tags
