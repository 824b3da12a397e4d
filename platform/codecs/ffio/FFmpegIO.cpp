/*
 * Adapts IO objects to FFmpeg's AVIOContext. Context hands the IO to static callbacks as the
 * opaque pointer, and those callbacks turn IO counts into FFmpeg error codes. FdIO reads and
 * writes at Base plus its own position. The helpers also keep demuxers from opening other files
 * and lower FFmpeg's default logging once.
 */
#include "platform/codecs/ffio/FFmpegIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>

namespace velmor::ffio {

namespace {
constexpr int kBufferSize = 64 * 1024;
IO& Of(void* Opaque) { return *static_cast<IO*>(Opaque); }
}  // namespace

// The seek must land exactly on Position. Reads repeat because a read may return fewer bytes than
// asked, and reaching the end early counts as failure.
bool ReadAt(IO& Io, int64_t Position, uint8_t* Buffer, int Size) {
  if (Io.Seek(Position) != Position) return false;
  int Done = 0;
  while (Done < Size) {
    const int N = Io.Read(Buffer + Done, Size - Done);
    if (N <= 0) return false;
    Done += N;
  }
  return true;
}

FdIO::~FdIO() {
  if (FOwns && FFd >= 0) ::close(FFd);
}

int FdIO::Read(uint8_t* Buffer, int Size) {
  for (;;) {
    const ssize_t N = ::pread(FFd, Buffer, size_t(Size), FBase + FPos);
    // A call interrupted by a signal is retried. A return of 0 at the end leaves FPos unchanged.
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return -1;
    FPos += N;
    return int(N);
  }
}

int FdIO::Write(const uint8_t* Buffer, int Size) {
  int Done = 0;
  while (Done < Size) {
    const ssize_t N = ::pwrite(FFd, Buffer + Done, size_t(Size - Done), FBase + FPos);
    if (N <= 0) {
      if (N < 0 && errno == EINTR) continue;
      // Only the first errno is kept. A write that takes nothing is recorded as ENOSPC.
      if (!FError) FError = N < 0 ? errno : ENOSPC;
      return -1;
    }
    Done += int(N);
    FPos += N;
  }
  return Done;
}

int64_t FdIO::Size() {
  struct stat St {};
  if (::fstat(FFd, &St) != 0) return -1;
  // For example, a 1000-byte file with Base 200 gives 800. A Base past the end gives 0.
  return St.st_size > FBase ? St.st_size - FBase : 0;
}

Context::Context(IO& Io, bool Writable) {
  // The buffer comes from av_malloc because FFmpeg may replace it inside the context.
  auto* Buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!Buffer) throw std::bad_alloc();
  FContext = avio_alloc_context(Buffer, kBufferSize, Writable ? 1 : 0, &Io, Writable ? nullptr : ReadPacket,
                                Writable ? WritePacket : nullptr, SeekTo);
  if (!FContext) {
    av_free(Buffer);
    throw std::bad_alloc();
  }
}

Context::~Context() {
  // avio_context_free does not free the buffer, so whichever buffer the context holds now is freed
  // first.
  if (FContext) av_freep(&FContext->buffer);
  avio_context_free(&FContext);
}

int Context::ReadPacket(void* Opaque, uint8_t* Buffer, int Size) {
  const int N = Of(Opaque).Read(Buffer, Size);
  if (N < 0) return AVERROR(EIO);
  // FFmpeg read callbacks signal the end with AVERROR_EOF, not 0.
  return N == 0 ? AVERROR_EOF : N;
}

int Context::WritePacket(void* Opaque, uint8_t* Buffer, int Size) {
  const int N = Of(Opaque).Write(Buffer, Size);
  // A partial write counts as a failure.
  return N == Size ? N : AVERROR(EIO);
}

int64_t Context::SeekTo(void* Opaque, int64_t Offset, int Whence) {
  IO& Io = Of(Opaque);
  // AVSEEK_FORCE is masked off. AVSEEK_SIZE asks for the size without moving, and an unknown size
  // returns ENOSYS. For SEEK_CUR, Offset -10 at Tell 100 seeks to 90.
  switch (Whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: {
      const int64_t N = Io.Size();
      return N < 0 ? AVERROR(ENOSYS) : N;
    }
    case SEEK_SET: break;
    case SEEK_CUR: Offset += Io.Tell(); break;
    case SEEK_END: {
      const int64_t N = Io.Size();
      if (N < 0) return AVERROR(ENOSYS);
      Offset += N;
      break;
    }
    default: return AVERROR(EINVAL);
  }
  if (Offset < 0) return AVERROR(EINVAL);
  const int64_t At = Io.Seek(Offset);
  return At < 0 ? AVERROR(EIO) : At;
}

bool OpenNoOtherFiles(AVFormatContext* Format) {
  // Any attempt to open a further file through this context fails with EPERM.
  Format->io_open = [](AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); };
  // Demuxers that open their files in contexts of their own pass the list of protocols on.
  av_freep(&Format->protocol_whitelist);
  Format->protocol_whitelist = av_strdup("none");
  return Format->protocol_whitelist != nullptr;
}

std::string ErrorText(int Code) {
  char Text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(Code, Text, sizeof Text);
  return Text;
}

void QuietLog() {
  static std::once_flag Once;
  // Only FFmpeg's default level is lowered: a program that chose a level keeps it.
  std::call_once(Once, [] {
    // call_once ensures the check and the change run only once, even when threads call at the same
    // time.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
  });
}

}  // namespace velmor::ffio
