// PCM WAV as stored: the shared RIFF scan (every size checked against what remains of the
// file) finds the format and the data; whole frames are then read straight from the data.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dshow/DSAudioSource.h"
#include "platform/riff/RiffReader.h"

namespace dshow {
namespace {

// Sole owner of a descriptor, closed on destruction. A failed open (-1) is kept but never closed,
// and copying is deleted so the descriptor is closed at most once.
class TFd {
 public:
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// pread may return fewer bytes than asked, so the loop resumes at the advanced offset. End of file
// (0) or an error ends it with false, so a truncated data chunk fails the whole read rather than
// returning part of it.
bool ReadAt(int AFd, std::int64_t AOffset, void* ADest, std::size_t ASize) {
  auto* p = static_cast<std::uint8_t*>(ADest);
  while (ASize > 0) {
    const ssize_t n = ::pread(AFd, p, ASize, AOffset);
    if (n <= 0) return false;
    p += n;
    AOffset += n;
    ASize -= static_cast<std::size_t>(n);
  }
  return true;
}

class TWavPcmSource final : public AudioSource {
 public:
  TWavPcmSource(std::unique_ptr<TFd> AFd, std::vector<std::uint8_t> AFormat, std::int64_t ADataStart,
                std::int64_t AFrames)
      : FFd(std::move(AFd)), FDataStart(ADataStart), FFrames(AFrames) {
    FFormatBlock = std::move(AFormat);
  }

  // Clamps rather than fails: -5 becomes 0, and any frame past the end becomes FFrames, so the
  // next Read returns 0 frames.
  HRESULT Seek(std::int64_t AFrame) override {
    FPosition = std::clamp<std::int64_t>(AFrame, 0, FFrames);
    return S_OK;
  }

  HRESULT Read(std::uint8_t* ADest, std::uint32_t AMaxFrames, std::uint32_t& AFrames) override {
    // Returns at most what remains, so at the end it succeeds with 0 frames. The byte offset is
    // FDataStart + FPosition * blockAlign, and on a failed read FPosition is left unchanged.
    AFrames = static_cast<std::uint32_t>(std::min<std::int64_t>(AMaxFrames, FFrames - FPosition));
    if (AFrames == 0) return S_OK;
    const std::int64_t align = BlockAlign();
    if (!ReadAt(FFd->Get(), FDataStart + FPosition * align, ADest, AFrames * align)) {
      AFrames = 0;
      return E_FAIL;
    }
    FPosition += AFrames;
    return S_OK;
  }

  std::int64_t Duration() const override { return FFrames; }
  bool DurationIsExact() const override { return true; }
  std::uint32_t StoredTag() const override { return WAVE_FORMAT_PCM; }
  std::string DecoderName() const override { return {}; }

 private:
  std::unique_ptr<TFd> FFd;
  const std::int64_t FDataStart;
  const std::int64_t FFrames;
  std::int64_t FPosition = 0;
};

}  // namespace

// The file is opened first so a missing file gives HRESULT_FILE_NOT_FOUND. RIFF errors and any
// format other than plain PCM give VFW_E_UNKNOWN_FILE_TYPE, which leaves the file to another
// opener.
HRESULT OpenWavPcmSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut) {
  AOut.reset();
  auto fd = std::make_unique<TFd>(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd->Get() < 0) return HRESULT_FILE_NOT_FOUND;
  riff::WaveLayout layout;
  try {
    layout = riff::ReadWaveFile(APath);
  } catch (const riff::RiffError&) {
    return VFW_E_UNKNOWN_FILE_TYPE;  // the decoder may still know the file
  }
  riff::WaveFormat format = layout.format;
  if (format.SampleTag() != riff::kFormatPcm) return VFW_E_UNKNOWN_FILE_TYPE;
  if (format.Extensible() && (format.validBits == 0 || format.validBits > format.bitsPerSample)) {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  // Only the layouts the chain carries pass through; anything else goes to the decoder.
  const unsigned bits = format.bitsPerSample;
  const bool plainBits = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  // The frame must be packed exactly: 2 channels of 16 bits need blockAlign 4, and padded layouts
  // such as 24 bits in 4-byte slots are refused.
  if (!plainBits || format.channels == 0 || format.sampleRate == 0 || format.blockAlign != format.channels * bits / 8) {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  // A non-extensible format is encoded with no extra size, whatever cbSize the file stored.
  if (!format.Extensible()) format.extraSize = 0;
  // A trailing partial frame is dropped: 10 data bytes at blockAlign 4 give 2 frames.
  const std::int64_t frames = static_cast<std::int64_t>(layout.dataLength / format.blockAlign);
  AOut = std::make_unique<TWavPcmSource>(std::move(fd), riff::EncodeFormat(format),
                                         static_cast<std::int64_t>(layout.dataOffset), frames);
  return S_OK;
}

}  // namespace dshow
