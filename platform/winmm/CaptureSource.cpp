#include "platform/winmm/CaptureSource.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace winmm {
namespace {

std::uint32_t ReadU32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t ReadU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint64_t kBlockFrames = 4096;

}  // namespace

void StoreSample(char* out, std::int32_t value, const WavePcmFormat& format) {
  const auto u = static_cast<std::uint32_t>(value);
  switch (format.containerBits) {
    case 8:
      out[0] = static_cast<char>(DeviceU8ToChain(static_cast<std::uint8_t>((u >> 24) ^ 0x80)));
      break;
    case 16:
      out[0] = static_cast<char>(u >> 16);
      out[1] = static_cast<char>(u >> 24);
      break;
    case 24:
      out[0] = static_cast<char>(u >> 8);
      out[1] = static_cast<char>(u >> 16);
      out[2] = static_cast<char>(u >> 24);
      break;
    default:
      std::memcpy(out, &u, 4);  // little-endian hosts only, as the whole chain
      break;
  }
}

ToneSource::ToneSource(double frequency, double amplitude) : frequency_(frequency), amplitude_(amplitude) {}

void ToneSource::Read(char* out, std::size_t frames, const WavePcmFormat& format) {
  const UINT width = format.containerBits / 8;
  for (std::size_t f = 0; f < frames; ++f, ++frame_) {
    const double phase = 2.0 * std::numbers::pi * frequency_ * static_cast<double>(frame_) / format.sampleRate;
    const auto value = static_cast<std::int32_t>(std::lround(amplitude_ * std::sin(phase) * 2147483647.0));
    for (UINT c = 0; c < format.channels; ++c, out += width) StoreSample(out, value, format);
  }
}

WavFileSource::WavFileSource(const std::string& path) : file_(path, std::ios::binary) {
  if (!file_) throw std::runtime_error("Cannot open the capture file " + path + ".");
  file_.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(file_.tellg());
  file_.seekg(0);
  unsigned char head[12];
  if (size < 12 || !file_.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    throw std::runtime_error(path + " is not a WAV file.");
  std::uint64_t pos = 12;
  bool haveFormat = false;
  while (pos + 8 <= size) {
    unsigned char chunk[8];
    file_.seekg(static_cast<std::streamoff>(pos));
    if (!file_.read(reinterpret_cast<char*>(chunk), 8)) break;
    const std::uint64_t length = ReadU32(chunk + 4);
    const std::uint64_t body = pos + 8;
    const std::uint64_t remaining = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > remaining || length > 64) throw std::runtime_error(path + ": bad format chunk.");
      unsigned char fmt[64] = {};
      file_.read(reinterpret_cast<char*>(fmt), static_cast<std::streamsize>(length));
      WAVEFORMATEXTENSIBLE record{};
      std::memcpy(&record, fmt, std::min<std::size_t>(length, sizeof record));
      if (length < 18) record.Format.cbSize = 0;
      if (ReadU16(fmt) == WAVE_FORMAT_EXTENSIBLE && length < sizeof record)
        throw std::runtime_error(path + ": bad format chunk.");
      if (ParseWaveFormat(&record.Format, format_) != MMSYSERR_NOERROR)
        throw std::runtime_error(path + ": not integer PCM of 8 to 32 bits.");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) throw std::runtime_error(path + ": data before format.");
      dataOffset_ = body;
      frames_ = std::min(length, remaining) / format_.BlockAlign();  // a cut file plays what it has
      return;
    }
    pos = body + length + (length & 1);
  }
  throw std::runtime_error(path + ": no data chunk.");
}

bool WavFileSource::LoadBlock(std::uint64_t frame) {
  if (frame >= frames_) return false;
  if (frame >= blockFirst_ && frame < blockFirst_ + blockFrames_) return true;
  const UINT align = format_.BlockAlign();
  blockFirst_ = frame;
  blockFrames_ = std::min(kBlockFrames, frames_ - frame);
  block_.resize(blockFrames_ * align);
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(dataOffset_ + frame * align));
  if (!file_.read(block_.data(), static_cast<std::streamsize>(block_.size()))) {
    frames_ = frame;  // the file shrank under us: the rest is silence
    blockFrames_ = 0;
    return false;
  }
  return true;
}

std::int32_t WavFileSource::Sample(std::uint64_t frame, UINT channel) const {
  const auto* p = reinterpret_cast<const unsigned char*>(block_.data()) +
                  (frame - blockFirst_) * format_.BlockAlign() + channel * (format_.containerBits / 8);
  switch (format_.containerBits) {
    case 8:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] ^ 0x80) << 24);
    case 16:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadU16(p)) << 16);
    case 24:
      return static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t>(p[2]) << 24));
    default:
      return static_cast<std::int32_t>(ReadU32(p));
  }
}

void WavFileSource::Read(char* out, std::size_t frames, const WavePcmFormat& format) {
  const UINT width = format.containerBits / 8;
  for (std::size_t f = 0; f < frames; ++f, ++position_) {
    const std::uint64_t source = position_ * format_.sampleRate / format.sampleRate;
    const bool have = LoadBlock(source);
    for (UINT c = 0; c < format.channels; ++c, out += width) {
      std::int32_t value = 0;
      if (have && (format_.channels == 1 || c < format_.channels))
        value = Sample(source, format_.channels == 1 ? 0 : c);
      StoreSample(out, value, format);
    }
  }
}

}  // namespace winmm
