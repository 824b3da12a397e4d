#pragma once
// Byte streams the readers and writers work on.
//
// TAuStream is the common base (a caller may hand any stream to a reader or writer);
// TAuHandleStream works on a POSIX file descriptor; TAuFileStream opens a file by name
// and owns its descriptor; TAuMemoryStream keeps its bytes in memory.

#include <cstdint>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TAuStream {
 public:
  virtual ~TAuStream() = default;
  TAuStream() = default;
  TAuStream(const TAuStream&) = delete;
  TAuStream& operator=(const TAuStream&) = delete;

  // Bytes read or written (fewer at the end, 0 on failure).
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  // The new position, or -1 when the stream cannot go there.
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual int64_t GetSize();
  virtual bool SetSize(int64_t ASize) = 0;

  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  bool SetPosition(int64_t APosition) { return Seek(APosition, TSeekOrigin::soBeginning) == APosition; }
  // As Read and Write, but anything short raises EAuException.
  void ReadBuffer(void* ABuffer, int64_t ACount);
  void WriteBuffer(const void* ABuffer, int64_t ACount);
  // The system's error number behind the last write that fell short (ENOSPC when the device
  // took nothing), 0 after one that did not or when the stream cannot tell.
  int WriteError() const { return FWriteError; }

 protected:
  int FWriteError = 0;
};

class TAuHandleStream : public TAuStream {
 public:
  // The descriptor stays the caller's.
  explicit TAuHandleStream(int AHandle) : FHandle(AHandle) {}
  int Handle() const { return FHandle; }

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  bool SetSize(int64_t ASize) override;

 protected:
  int FHandle;
};

// Open modes. The sharing bits are accepted and ignored: POSIX files have no share locks.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

class TAuFileStream : public TAuHandleStream {
 public:
  // Mode with the create bits: create or truncate, read and write. Otherwise open an
  // existing file for reading (0), writing (1) or both (2). A failure raises EAuException
  // with the system's text ("No such file or directory").
  TAuFileStream(const std::string& AFileName, uint16_t AMode);
  TAuFileStream(const std::string& AFileName, uint16_t AMode, uint32_t ARights);
  ~TAuFileStream() override;
};

class TAuMemoryStream : public TAuStream {
 public:
  TAuMemoryStream() = default;
  explicit TAuMemoryStream(std::vector<uint8_t> ABytes) : FBytes(std::move(ABytes)) {}

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  bool SetSize(int64_t ASize) override;

  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
  int64_t FPos = 0;
};
