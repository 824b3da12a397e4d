/*
 * Produces capture audio in the wave chain's sample codes. ToneSource computes a sine for each
 * frame. WavFileSource reads the file's data in cached blocks of up to 4096 frames, widens each
 * sample to a full-scale 32-bit value and writes it in the requested format with StoreSample. Both
 * keep a running frame position, so each Read carries on where the last one ended.
 */
#include "platform/winmm/CaptureSource.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "platform/riff/RiffBytes.h"
#include "platform/riff/RiffReader.h"

namespace winmm {
namespace {

constexpr std::uint64_t kBlockFrames = 4096;

}  // namespace

// Keeps the top bits of the full-scale value, low byte first: bits 16–31 for 16-bit, 8–31 for
// 24-bit. Example: 0x40000000 at 16 bits gives bytes 0x00 0x40. For 8 bits the top byte gets its
// sign bit flipped (0 becomes 0x80) and is then mapped to the chain's code.
void StoreSample(char* out, std::int32_t value, const WavePcmFormat& format) {
  const auto u = static_cast<std::uint32_t>(value);
  switch (format.containerBits) {
    case 8: out[0] = static_cast<char>(DeviceU8ToChain(static_cast<std::uint8_t>((u >> 24) ^ 0x80))); break;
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
    // The phase comes from the absolute frame count and the rate of this call's format, so the
    // sine runs on across calls: 1000 Hz at 48000 Hz is 48 frames per cycle.
    const double phase = 2.0 * std::numbers::pi * frequency_ * static_cast<double>(frame_) / format.sampleRate;
    const auto value = static_cast<std::int32_t>(std::lround(amplitude_ * std::sin(phase) * 2147483647.0));
    for (UINT c = 0; c < format.channels; ++c, out += width) StoreSample(out, value, format);
  }
}

WavFileSource::WavFileSource(const std::string& path) : file_(path, std::ios::binary) {
  if (!file_) throw std::runtime_error("Cannot open the capture file " + path + ".");
  riff::WaveLayout layout;
  try {
    layout = riff::ReadWave(file_);
  } catch (const riff::RiffError& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  // The device format parser reads the record as a WAVEFORMATEXTENSIBLE.
  WAVEFORMATEXTENSIBLE record{};
  // Copies no more than the structure holds; the rest of a shorter record stays zero.
  std::memcpy(&record, layout.formatRecord.data(), std::min(layout.formatRecord.size(), sizeof record));
  // A record shorter than WAVEFORMATEX has no complete cbSize, so it is forced to 0 and no stray
  // byte counts as extra size.
  if (layout.formatRecord.size() < sizeof(WAVEFORMATEX)) record.Format.cbSize = 0;
  if (ParseWaveFormat(&record.Format, format_) != MMSYSERR_NOERROR)
    throw std::runtime_error(path + ": not integer PCM of 8 to 32 bits.");
  dataOffset_ = layout.dataOffset;
  // Integer division drops a trailing partial frame.
  frames_ = layout.dataLength / format_.BlockAlign();  // a cut file plays what it has
}

bool WavFileSource::LoadBlock(std::uint64_t frame) {
  // Past the end it returns false, and Read writes silence.
  if (frame >= frames_) return false;
  if (frame >= blockFirst_ && frame < blockFirst_ + blockFrames_) return true;
  const UINT align = format_.BlockAlign();
  blockFirst_ = frame;
  // A block starts at the asked frame and stops at the end of the file: with 10000 frames, frame
  // 8192 loads 1808 frames.
  blockFrames_ = std::min(kBlockFrames, frames_ - frame);
  block_.resize(blockFrames_ * align);
  // Clears any eof or fail flags from an earlier read so the seek and read can work again.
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
  // The frame must be in the loaded block. Example: a 16-bit sample of 0x8000 becomes 0x80000000,
  // the most negative value.
  const auto* p = reinterpret_cast<const unsigned char*>(block_.data()) + (frame - blockFirst_) * format_.BlockAlign() +
                  channel * (format_.containerBits / 8);
  switch (format_.containerBits) {
    case 8: return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] ^ 0x80) << 24);
    case 16: return static_cast<std::int32_t>(static_cast<std::uint32_t>(riff::GetU16(p)) << 16);
    case 24: return static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t>(p[2]) << 24));
    default: return static_cast<std::int32_t>(riff::GetU32(p));
  }
}

void WavFileSource::Read(char* out, std::size_t frames, const WavePcmFormat& format) {
  const UINT width = format.containerBits / 8;
  for (std::size_t f = 0; f < frames; ++f, ++position_) {
    // Maps the device frame to a file frame, rounding down: a 44100 Hz file at 48000 Hz gives
    // device frame 48000 the file frame 44100, and some file frames are used twice.
    const std::uint64_t source = position_ * format_.sampleRate / format.sampleRate;
    const bool have = LoadBlock(source);
    for (UINT c = 0; c < format.channels; ++c, out += width) {
      std::int32_t value = 0;
      // A mono file fills every channel; device channels past the file's count stay silent, and
      // extra file channels are dropped.
      if (have && (format_.channels == 1 || c < format_.channels))
        value = Sample(source, format_.channels == 1 ? 0 : c);
      StoreSample(out, value, format);
    }
  }
}

}  // namespace winmm
