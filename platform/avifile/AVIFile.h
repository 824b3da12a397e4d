// The file services the WAV recorder writes through: the classic AVI file interface reduced
// to what its ".wav" handler does. A file holds at most one audio stream, kept as a RIFF/WAVE
// file with a "fmt " chunk holding the format exactly as set (18 or 40 bytes, say) and one
// "data" chunk. Opening an existing file parses both chunks (other chunks are kept as they
// are); the stream's length is the data bytes divided by the block align. Writes go to a
// frame position, extending the data as needed. Releasing the file writes the RIFF and data
// sizes, which count the bytes actually written, and pads an odd data length.
//
// Unlike the system's services, failures are never silent: a write that does not reach the
// disk fails, and so does the release when the final sizes cannot be written. A write that
// would take the file past the 4 GiB a RIFF size can describe is refused (AVIERR_BADSIZE)
// and the file stays valid with what it holds. An existing stream's format can only be set
// to the one it has: another format would corrupt its data (AVIERR_BADFORMAT).
//
//   avifile::PAVIFILE file;
//   if (avifile::AVIFileOpenW(file, path, avifile::OF_CREATE | avifile::OF_WRITE) == AVIERR_OK) ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace avifile {

using HRESULT = std::int32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;

inline constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT MakeAviError(int ACode) { return static_cast<HRESULT>(0x80044000u + static_cast<unsigned>(ACode)); }
inline constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviError(101);
inline constexpr HRESULT AVIERR_BADFORMAT = MakeAviError(102);
inline constexpr HRESULT AVIERR_MEMORY = MakeAviError(103);
inline constexpr HRESULT AVIERR_BADPARAM = MakeAviError(106);
inline constexpr HRESULT AVIERR_BADSIZE = MakeAviError(107);
inline constexpr HRESULT AVIERR_BADHANDLE = MakeAviError(108);
inline constexpr HRESULT AVIERR_FILEREAD = MakeAviError(109);
inline constexpr HRESULT AVIERR_FILEWRITE = MakeAviError(110);
inline constexpr HRESULT AVIERR_FILEOPEN = MakeAviError(111);
inline constexpr HRESULT AVIERR_READONLY = MakeAviError(114);
inline constexpr HRESULT AVIERR_NODATA = MakeAviError(115);

// Open modes.
inline constexpr UINT OF_WRITE = 0x0001;
inline constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
inline constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD mmioFOURCC(char A, char B, char C, char D) {
  return static_cast<DWORD>(static_cast<unsigned char>(A)) | static_cast<DWORD>(static_cast<unsigned char>(B)) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(C)) << 16 |
         static_cast<DWORD>(static_cast<unsigned char>(D)) << 24;
}
inline constexpr DWORD streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
inline constexpr DWORD AVIIF_KEYFRAME = 0x10;

// The fields of the stream information record a WAVE stream uses.
struct AVISTREAMINFOA {
  DWORD fccType = 0;
  DWORD fccHandler = 0;
  DWORD dwFlags = 0;
  DWORD dwScale = 0;  // block align
  DWORD dwRate = 0;   // average bytes per second
  DWORD dwSampleSize = 0;
  DWORD dwSuggestedBufferSize = 0;
};

class TAVIFile;
class TAVIStream;
using PAVIFILE = std::shared_ptr<TAVIFile>;
using PAVISTREAM = std::shared_ptr<TAVIStream>;

// Counted; nothing needs setting up here.
void AVIFileInit();
void AVIFileExit();

// Without OF_CREATE the file must exist and be a RIFF/WAVE file this handler can extend
// (AVIERR_FILEOPEN when it does not exist, AVIERR_BADFORMAT when it is not such a file);
// with OF_CREATE it is created empty, replacing an existing one. OF_WRITE is needed to write.
HRESULT AVIFileOpenW(PAVIFILE& AFile, const std::string& APath, UINT AMode);
// The file's audio stream (only index 0); AVIERR_NODATA when it has none.
HRESULT AVIFileGetStream(const PAVIFILE& AFile, PAVISTREAM& AStream, DWORD AType, LONG AIndex);
// A new audio stream; AVIERR_UNSUPPORTED when the file already has one or the type is not audio.
HRESULT AVIFileCreateStream(const PAVIFILE& AFile, PAVISTREAM& AStream, const AVISTREAMINFOA& AInfo);
// The format record, kept verbatim. Only before the first write of a new stream; on an
// existing stream only an equal format is accepted.
HRESULT AVIStreamSetFormat(const PAVISTREAM& AStream, LONG APos, const void* AFormat, LONG ASize);
// The length in frames; -1 for a null stream.
std::int64_t AVIStreamLength(const PAVISTREAM& AStream);
// Writes ABytes at frame AStart (a gap before it is filled with silence); AFrames is what the
// caller counts in ABytes. The counts written may be null.
HRESULT AVIStreamWrite(const PAVISTREAM& AStream, std::int64_t AStart, std::int64_t AFrames, const void* AData,
                       LONG ABytes, DWORD AFlags, std::int64_t* AFramesWritten, LONG* ABytesWritten);
// Drop the reference (the pointer becomes null). Releasing the file completes it and gives
// the result of writing its sizes; a stream of a released file refuses further writes.
HRESULT AVIStreamRelease(PAVISTREAM& AStream);
HRESULT AVIFileRelease(PAVIFILE& AFile);

// The system's error number (errno) behind the last AVIFileOpenW, AVIStreamSetFormat,
// AVIStreamWrite or AVIFileRelease of this thread, when the disk refused it (a file that
// cannot be made, a write or release a full disk refuses, also one that repeats an earlier
// write's failure); 0 when that call did not fail at the disk.
int AVIFileLastError();

}  // namespace avifile
