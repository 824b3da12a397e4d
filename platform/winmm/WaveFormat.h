// The PCM layouts a wave device accepts, read from a WAVEFORMATEX or WAVEFORMATEXTENSIBLE
// record, and the 8-bit crossover between the chain's codes and the usual unsigned codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winmm/WaveTypes.h"

namespace winmm {

struct WavePcmFormat {
  UINT sampleRate = 0;
  UINT channels = 0;
  UINT containerBits = 0;  // 8, 16, 24 (packed) or 32
  UINT validBits = 0;
  DWORD channelMask = 0;

  UINT BlockAlign() const { return channels * containerBits / 8; }
  std::string ToString() const;  // "44100/16/2"
  bool operator==(const WavePcmFormat&) const = default;
};

inline constexpr UINT kMaxChannels = 32;
inline constexpr UINT kMaxSampleRate = 768000;

// Accepts PCM (tag 1) and extensible PCM at 8, 16, 24 or 32 bits, 1 to 32 channels, with a
// consistent block align; anything else is WAVERR_BADFORMAT (MMSYSERR_INVALPARAM for null).
MMRESULT ParseWaveFormat(const WAVEFORMATEX* format, WavePcmFormat& out);

// 8-bit samples: the chain keeps silence at code 127 and a device at code 128, so a code
// moves up by one on its way out and down by one on its way in, held at the ends.
inline std::uint8_t ChainU8ToDevice(std::uint8_t code) { return code == 255 ? 255 : code + 1; }
inline std::uint8_t DeviceU8ToChain(std::uint8_t code) { return code == 0 ? 0 : code - 1; }
void ChainU8ToDevice(std::uint8_t* data, std::size_t count);
void DeviceU8ToChain(std::uint8_t* data, std::size_t count);

}  // namespace winmm
