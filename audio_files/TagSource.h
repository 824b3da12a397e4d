// A random-access byte source for the tag readers that work on streams: a file
// descriptor or bytes in memory (a stream of another kind needs only these two calls).
#pragma once

#include <cstddef>
#include <cstdint>

class TAuByteSource {
 public:
  virtual ~TAuByteSource() = default;
  // Bytes in the source; negative when unknown.
  virtual std::int64_t Size() = 0;
  // Reads up to Count bytes at Offset; returns how many were read.
  virtual std::size_t ReadAt(std::int64_t AOffset, void* ABuffer, std::size_t ACount) = 0;
};

// Reads a file descriptor without moving its offset.
class TAuHandleSource final : public TAuByteSource {
 public:
  explicit TAuHandleSource(int AFd) : FFd(AFd) {}
  std::int64_t Size() override;
  std::size_t ReadAt(std::int64_t AOffset, void* ABuffer, std::size_t ACount) override;

 private:
  int FFd;
};

class TAuStream;

// Reads a stream by seeking it: its position is left wherever the last read ended.
class TAuStreamSource final : public TAuByteSource {
 public:
  explicit TAuStreamSource(TAuStream& Stream) : FStream(Stream) {}
  std::int64_t Size() override;
  std::size_t ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count) override;

 private:
  TAuStream& FStream;
};

// Reads bytes the caller keeps alive.
class TAuMemorySource final : public TAuByteSource {
 public:
  TAuMemorySource(const void* AData, std::size_t ABytes)
      : FData(static_cast<const std::uint8_t*>(AData)), FBytes(ABytes) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(FBytes); }
  std::size_t ReadAt(std::int64_t AOffset, void* ABuffer, std::size_t ACount) override;

 private:
  const std::uint8_t* FData;
  std::size_t FBytes;
};
