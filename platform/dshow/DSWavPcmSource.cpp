// PCM WAV as stored: a chunk scan that checks every size against what remains of the file,
// then reads whole frames straight from the data chunk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dshow/DSAudioSource.h"

namespace dshow {
namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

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

  HRESULT Seek(std::int64_t AFrame) override {
    FPosition = std::clamp<std::int64_t>(AFrame, 0, FFrames);
    return S_OK;
  }

  HRESULT Read(std::uint8_t* ADest, std::uint32_t AMaxFrames, std::uint32_t& AFrames) override {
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

HRESULT OpenWavPcmSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut) {
  AOut.reset();
  auto fd = std::make_unique<TFd>(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd->Get() < 0) return HRESULT_FILE_NOT_FOUND;
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0) return E_FAIL;
  const std::int64_t fileSize = st.st_size;

  std::uint8_t head[12];
  if (fileSize < 12 || !ReadAt(fd->Get(), 0, head, 12)) return VFW_E_UNKNOWN_FILE_TYPE;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  // The RIFF size may be wrong in files cut short: the file's own end bounds the scan.
  const std::int64_t end = std::min<std::int64_t>(fileSize, 8 + static_cast<std::int64_t>(U32(head + 4)));

  std::vector<std::uint8_t> fmt;
  std::int64_t dataStart = -1;
  std::int64_t dataSize = 0;
  std::int64_t at = 12;
  while (at + 8 <= end) {
    std::uint8_t chunk[8];
    if (!ReadAt(fd->Get(), at, chunk, 8)) return VFW_E_UNKNOWN_FILE_TYPE;
    const std::int64_t size = U32(chunk + 4);
    const std::int64_t body = at + 8;
    const std::int64_t remaining = end - body;
    if (std::memcmp(chunk, "data", 4) == 0) {
      dataStart = body;
      dataSize = std::min(size, remaining);  // a data chunk cut short keeps what is there
      break;
    }
    if (size > remaining) return VFW_E_UNKNOWN_FILE_TYPE;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > 1024) return VFW_E_UNKNOWN_FILE_TYPE;
      fmt.resize(static_cast<std::size_t>(size));
      if (!ReadAt(fd->Get(), body, fmt.data(), fmt.size())) return VFW_E_UNKNOWN_FILE_TYPE;
    }
    at = body + size + (size & 1);
  }
  if (fmt.empty() || dataStart < 0) return VFW_E_UNKNOWN_FILE_TYPE;

  const std::uint16_t tag = U16(&fmt[0]);
  const std::uint16_t channels = U16(&fmt[2]);
  const std::uint32_t rate = U32(&fmt[4]);
  const std::uint16_t blockAlign = U16(&fmt[12]);
  const std::uint16_t bits = U16(&fmt[14]);
  std::vector<std::uint8_t> block;
  if (tag == WAVE_FORMAT_PCM) {
    block.assign(fmt.begin(), fmt.begin() + 16);
    block.push_back(0);  // cbSize
    block.push_back(0);
  } else if (tag == WAVE_FORMAT_EXTENSIBLE) {
    if (fmt.size() < 40 || U16(&fmt[16]) < 22) return VFW_E_UNKNOWN_FILE_TYPE;
    GUID sub;
    std::memcpy(&sub, &fmt[24], sizeof sub);
    if (!(sub == KSDATAFORMAT_SUBTYPE_PCM)) return VFW_E_UNKNOWN_FILE_TYPE;
    const std::uint16_t valid = U16(&fmt[18]);
    if (valid == 0 || valid > bits) return VFW_E_UNKNOWN_FILE_TYPE;
    block.assign(fmt.begin(), fmt.begin() + 40);
    block[16] = 22;
    block[17] = 0;
  } else {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  // Only the layouts the chain carries pass through; anything else goes to the decoder.
  const bool plainBits = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (!plainBits || channels == 0 || rate == 0 || blockAlign != channels * bits / 8) {
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  const std::int64_t frames = dataSize / blockAlign;
  AOut = std::make_unique<TWavPcmSource>(std::move(fd), std::move(block), dataStart, frames);
  return S_OK;
}

}  // namespace dshow
