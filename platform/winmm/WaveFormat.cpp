/*
 * Turns a caller's WAVEFORMATEX, either plain PCM or extensible with the PCM subformat, into a
 * checked WavePcmFormat. It renders one as text for logs and converts 8-bit samples in place
 * between chain and device codes.
 */
#include "platform/winmm/WaveFormat.h"

#include <cstring>

namespace winmm {

std::string WavePcmFormat::ToString() const {
  // Uses the valid bits, so an extensible 24-in-32 stereo stream at 48000 reads "48000/24/2".
  return std::to_string(sampleRate) + "/" + std::to_string(validBits) + "/" + std::to_string(channels);
}

MMRESULT ParseWaveFormat(const WAVEFORMATEX* format, WavePcmFormat& out) {
  if (format == nullptr) return MMSYSERR_INVALPARAM;
  WAVEFORMATEX base;
  // Only the base struct is copied at first; the extensible struct is read only after cbSize shows
  // the caller's block has the extra bytes.
  std::memcpy(&base, format, sizeof base);
  WavePcmFormat f;
  f.sampleRate = base.nSamplesPerSec;
  f.channels = base.nChannels;
  f.containerBits = base.wBitsPerSample;
  f.validBits = base.wBitsPerSample;
  if (base.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (base.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return WAVERR_BADFORMAT;
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, format, sizeof ext);
    if (std::memcmp(&ext.SubFormat, &KSDATAFORMAT_SUBTYPE_PCM, sizeof(GUID)) != 0) return WAVERR_BADFORMAT;
    // A zero wValidBitsPerSample leaves the valid bits at the container width.
    if (ext.wValidBitsPerSample != 0) f.validBits = ext.wValidBitsPerSample;
    f.channelMask = ext.dwChannelMask;
  } else if (base.wFormatTag != WAVE_FORMAT_PCM) {
    return WAVERR_BADFORMAT;
  }
  const bool widthOk = f.containerBits == 8 || f.containerBits == 16 || f.containerBits == 24 || f.containerBits == 32;
  // The container must be 8, 16, 24 or 32 bits, with 1 to containerBits valid bits.
  if (!widthOk || f.validBits == 0 || f.validBits > f.containerBits) return WAVERR_BADFORMAT;
  if (f.channels < 1 || f.channels > kMaxChannels) return WAVERR_BADFORMAT;
  if (f.sampleRate < 1 || f.sampleRate > kMaxSampleRate) return WAVERR_BADFORMAT;
  // The caller's nBlockAlign must equal the one WavePcmFormat derives from the parsed fields.
  if (base.nBlockAlign != f.BlockAlign()) return WAVERR_BADFORMAT;
  out = f;
  return MMSYSERR_NOERROR;
}

void ChainU8ToDevice(std::uint8_t* data, std::size_t count) {
  // Each of the `count` bytes goes through the single-byte conversion; a count of 0 changes
  // nothing.
  for (std::size_t i = 0; i < count; ++i) data[i] = ChainU8ToDevice(data[i]);
}

void DeviceU8ToChain(std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) data[i] = DeviceU8ToChain(data[i]);
}

}  // namespace winmm
