#include "platform/avifile/AVIFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/riff/RiffWriter.h"

namespace avifile {

// One open file and its stream; every call locks it, so a stream and its file may be used
// from different threads.
class TAVIFile {
 public:
  std::mutex Mutex;
  std::string Path;
  bool Writable = false;
  bool Closed = false;
  riff::WaveWriter Writer;
  // The stream: present when the file had one or one was created.
  bool HasStream = false;
  bool Existing = false;             // the stream came with the file
  std::vector<std::uint8_t> Format;  // empty until set
  std::uint32_t BlockAlign = 0;
  std::uint8_t Silence = 0;
  HRESULT Failure = AVIERR_OK;  // the first failed write; reported again at release
  int FailureError = 0;         // its errno
  bool Written = false;         // a write went to the file (an existing one is rewritten at release only then)

  std::int64_t Length() const {
    return BlockAlign == 0 ? 0 : static_cast<std::int64_t>(Writer.DataBytes() / BlockAlign);
  }
};

class TAVIStream {
 public:
  explicit TAVIStream(PAVIFILE AFile) : File(std::move(AFile)) {}
  PAVIFILE File;
};

namespace {

std::atomic<int> GInitCount{0};
thread_local int GLastError = 0;

// A failure at the disk: its errno is the thread's last error.
HRESULT DiskFailure(HRESULT AResult, int AError) {
  GLastError = AError;
  return AResult;
}

// The file's first failed write, kept for the calls that repeat it.
HRESULT WriteFailure(TAVIFile& AFile) {
  AFile.FailureError = errno;
  AFile.Failure = AVIERR_FILEWRITE;
  return DiskFailure(AVIERR_FILEWRITE, AFile.FailureError);
}

// Equal when the first 16 bytes match and what follows matches once both are padded with
// zeros (a 16-byte record equals an 18-byte one with no extra bytes).
bool SameFormat(const std::vector<std::uint8_t>& A, const std::uint8_t* B, std::size_t ASize) {
  const std::size_t n = std::max(A.size(), ASize);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t a = i < A.size() ? A[i] : 0;
    const std::uint8_t b = i < ASize ? B[i] : 0;
    if (a != b) return false;
  }
  return A.size() >= 16 && ASize >= 16;
}

void TakeFormat(TAVIFile& AFile, const std::uint8_t* AFormat, std::size_t ASize) {
  AFile.Format.assign(AFormat, AFormat + ASize);
  AFile.BlockAlign = static_cast<std::uint32_t>(AFormat[12] | (AFormat[13] << 8));
  const unsigned bits = AFormat[14] | (AFormat[15] << 8);
  AFile.Silence = bits == 8 ? 0x80 : 0;
}

}  // namespace

void AVIFileInit() { ++GInitCount; }
void AVIFileExit() { --GInitCount; }

int AVIFileLastError() { return GLastError; }

HRESULT AVIFileOpenW(PAVIFILE& AFile, const std::string& APath, UINT AMode) {
  GLastError = 0;
  AFile.reset();
  if (APath.empty()) return AVIERR_BADPARAM;
  auto file = std::make_shared<TAVIFile>();
  file->Path = APath;
  file->Writable = (AMode & OF_WRITE) != 0 || (AMode & OF_CREATE) != 0;
  std::error_code error;
  if (AMode & OF_CREATE) {
    // The header is written once the format is known; the file exists (empty) from now on.
    std::ofstream create(APath, std::ios::binary | std::ios::trunc);
    if (!create) return DiskFailure(AVIERR_FILEOPEN, errno);
  } else {
    if (!std::filesystem::exists(APath, error)) return DiskFailure(AVIERR_FILEOPEN, error ? error.value() : ENOENT);
    // Frames of no bytes cannot be placed; looked at before the writer touches the file.
    try {
      if (riff::ReadWaveFile(APath).format.blockAlign == 0) return AVIERR_BADFORMAT;
    } catch (const riff::RiffError&) {
      // not a WAVE file: the writer refuses it below
    }
    riff::WaveLayout layout;
    if (!file->Writer.Open(APath, &layout)) {
      std::ifstream readable(APath, std::ios::binary);
      return readable ? AVIERR_BADFORMAT : AVIERR_FILEREAD;
    }
    file->HasStream = true;
    file->Existing = true;
    TakeFormat(*file, layout.formatRecord.data(), layout.formatRecord.size());
  }
  AFile = std::move(file);
  return AVIERR_OK;
}

HRESULT AVIFileGetStream(const PAVIFILE& AFile, PAVISTREAM& AStream, DWORD AType, LONG AIndex) {
  AStream.reset();
  if (!AFile) return AVIERR_BADHANDLE;
  std::lock_guard<std::mutex> guard(AFile->Mutex);
  if (AFile->Closed) return AVIERR_BADHANDLE;
  if (!AFile->HasStream || (AType != 0 && AType != streamtypeAUDIO) || AIndex != 0) return AVIERR_NODATA;
  AStream = std::make_shared<TAVIStream>(AFile);
  return AVIERR_OK;
}

HRESULT AVIFileCreateStream(const PAVIFILE& AFile, PAVISTREAM& AStream, const AVISTREAMINFOA& AInfo) {
  AStream.reset();
  if (!AFile) return AVIERR_BADHANDLE;
  std::lock_guard<std::mutex> guard(AFile->Mutex);
  if (AFile->Closed) return AVIERR_BADHANDLE;
  if (AFile->HasStream || AInfo.fccType != streamtypeAUDIO) return AVIERR_UNSUPPORTED;
  if (!AFile->Writable) return AVIERR_READONLY;
  AFile->HasStream = true;
  AStream = std::make_shared<TAVIStream>(AFile);
  return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(const PAVISTREAM& AStream, LONG, const void* AFormat, LONG ASize) {
  GLastError = 0;
  if (!AStream) return AVIERR_BADHANDLE;
  if (AFormat == nullptr || ASize < 16) return AVIERR_BADFORMAT;
  TAVIFile& file = *AStream->File;
  std::lock_guard<std::mutex> guard(file.Mutex);
  if (file.Closed) return AVIERR_BADHANDLE;
  const auto* bytes = static_cast<const std::uint8_t*>(AFormat);
  const auto size = static_cast<std::size_t>(ASize);
  if (!file.Format.empty()) return SameFormat(file.Format, bytes, size) ? AVIERR_OK : AVIERR_BADFORMAT;
  const std::uint32_t align = bytes[12] | (bytes[13] << 8);
  if (align == 0) return AVIERR_BADFORMAT;
  if (!file.Writer.Create(file.Path, std::span<const std::uint8_t>(bytes, size)))
    return DiskFailure(AVIERR_FILEWRITE, errno);
  TakeFormat(file, bytes, size);
  return AVIERR_OK;
}

std::int64_t AVIStreamLength(const PAVISTREAM& AStream) {
  if (!AStream) return -1;
  TAVIFile& file = *AStream->File;
  std::lock_guard<std::mutex> guard(file.Mutex);
  return file.Length();
}

HRESULT AVIStreamWrite(const PAVISTREAM& AStream, std::int64_t AStart, std::int64_t, const void* AData, LONG ABytes,
                       DWORD, std::int64_t* AFramesWritten, LONG* ABytesWritten) {
  GLastError = 0;
  if (AFramesWritten) *AFramesWritten = 0;
  if (ABytesWritten) *ABytesWritten = 0;
  if (!AStream) return AVIERR_BADHANDLE;
  TAVIFile& file = *AStream->File;
  std::lock_guard<std::mutex> guard(file.Mutex);
  if (file.Closed) return AVIERR_BADHANDLE;
  if (!file.Writable) return AVIERR_READONLY;
  if (file.Format.empty() || !file.Writer.IsOpen()) return AVIERR_BADFORMAT;
  if (AStart < 0 || ABytes < 0 || (ABytes > 0 && AData == nullptr)) return AVIERR_BADPARAM;
  if (file.Failure != AVIERR_OK) return DiskFailure(file.Failure, file.FailureError);
  const std::uint64_t bytes = static_cast<std::uint64_t>(ABytes);
  const std::uint64_t limit = riff::WaveWriter::MaxDataBytes(file.Writer.DataOffset());
  if (static_cast<std::uint64_t>(AStart) > limit / file.BlockAlign) return AVIERR_BADSIZE;
  const std::uint64_t position = static_cast<std::uint64_t>(AStart) * file.BlockAlign;
  if (bytes > limit - position) return AVIERR_BADSIZE;
  file.Written = true;
  // A gap before the position is silence.
  if (position > file.Writer.DataBytes()) {
    const std::vector<std::uint8_t> silence(64 * 1024, file.Silence);
    while (file.Writer.DataBytes() < position) {
      const std::uint64_t n = std::min<std::uint64_t>(silence.size(), position - file.Writer.DataBytes());
      if (!file.Writer.Append(silence.data(), static_cast<std::size_t>(n))) return WriteFailure(file);
    }
  }
  if (bytes > 0 && !file.Writer.WriteAt(position, AData, static_cast<std::size_t>(bytes))) return WriteFailure(file);
  if (AFramesWritten) *AFramesWritten = static_cast<std::int64_t>(bytes / file.BlockAlign);
  if (ABytesWritten) *ABytesWritten = ABytes;
  return AVIERR_OK;
}

HRESULT AVIStreamRelease(PAVISTREAM& AStream) {
  AStream.reset();
  return AVIERR_OK;
}

HRESULT AVIFileRelease(PAVIFILE& AFile) {
  GLastError = 0;
  if (!AFile) return AVIERR_BADHANDLE;
  HRESULT result = AVIERR_OK;
  {
    std::lock_guard<std::mutex> guard(AFile->Mutex);
    if (!AFile->Closed) {
      AFile->Closed = true;
      if (AFile->Existing && !AFile->Written)
        AFile->Writer.Abandon();  // a refused continuation leaves the file as it was
      else if (AFile->Writer.IsOpen() && !AFile->Writer.Close())
        result = DiskFailure(AVIERR_FILEWRITE, AFile->FailureError ? AFile->FailureError : errno);
      if (result == AVIERR_OK && AFile->Failure != AVIERR_OK) result = DiskFailure(AFile->Failure, AFile->FailureError);
    }
  }
  AFile.reset();
  return result;
}

}  // namespace avifile
