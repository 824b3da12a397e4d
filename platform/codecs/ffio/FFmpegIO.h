#pragma once
// FFmpeg's demuxers and muxers over I/O that the stand-in libraries supply themselves (a
// file descriptor, or a caller's callbacks), so that no path or URL is ever handed to FFmpeg.
//
//   class MyIO : public velmor::ffio::IO { ... Read/Write/Seek/Size ... };
//   MyIO io;
//   velmor::ffio::Context ctx(io, /*writable=*/false);
//   AVFormatContext* fmt = avformat_alloc_context();
//   fmt->pb = ctx.Get();  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>

namespace velmor::ffio {

class IO {
 public:
  virtual ~IO() = default;
  // Bytes read (0 at the end), or a negative value on failure.
  virtual int Read(uint8_t* Buffer, int Size) = 0;
  // Bytes written, or a negative value on failure.
  virtual int Write(const uint8_t* Buffer, int Size) = 0;
  // The new absolute position, or a negative value.
  virtual int64_t Seek(int64_t Position) = 0;
  // The total size, or a negative value when it is not known.
  virtual int64_t Size() = 0;
  // The current absolute position.
  virtual int64_t Tell() = 0;
};

// Size bytes from Position on, whole; false when the IO cannot give them all.
bool ReadAt(IO& Io, int64_t Position, uint8_t* Buffer, int Size);

// A file descriptor read and written by offset, counted from Base, so the descriptor's own
// position never moves; closed at the end only when it was handed over (Owns).
class FdIO : public IO {
 public:
  explicit FdIO(int Fd, int64_t Base = 0, bool Owns = false) : FFd(Fd), FBase(Base), FOwns(Owns) {}
  ~FdIO() override;
  FdIO(const FdIO&) = delete;
  FdIO& operator=(const FdIO&) = delete;

  bool Usable() const { return FFd >= 0 && FBase >= 0; }
  int Read(uint8_t* Buffer, int Size) override;
  // All of Buffer, or -1 with Error() set (ENOSPC when the device took nothing).
  int Write(const uint8_t* Buffer, int Size) override;
  int64_t Seek(int64_t Position) override {
    FPos = Position;
    return FPos;
  }
  // The bytes after Base.
  int64_t Size() override;
  int64_t Tell() override { return FPos; }
  // The errno of the first failed write, or 0.
  int Error() const { return FError; }

 private:
  int FFd;
  int64_t FBase;
  bool FOwns;
  int64_t FPos = 0;
  int FError = 0;
};

// An AVIOContext over an IO; the IO must outlive it.
class Context {
 public:
  Context(IO& Io, bool Writable);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  AVIOContext* Get() const { return FContext; }

 private:
  static int ReadPacket(void* Opaque, uint8_t* Buffer, int Size);
  static int WritePacket(void* Opaque, uint8_t* Buffer, int Size);
  static int64_t SeekTo(void* Opaque, int64_t Offset, int Whence);

  AVIOContext* FContext = nullptr;
};

// Gives the demuxers that read other files (playlists, lists of files to join) none of them:
// what is opened is the one file the caller handed over, and the bounds of opening an MP4 file
// hold for that file alone. False when there was no memory for it.
bool OpenNoOtherFiles(AVFormatContext* Format);

// FFmpeg's text for an error code.
std::string ErrorText(int Code);

// Quiets FFmpeg's log messages about damaged input (the callers report failures themselves).
void QuietLog();

}  // namespace velmor::ffio
