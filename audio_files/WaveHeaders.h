// The three headers the WAV writer puts before its data: 44-byte PCM, 68-byte extensible
// PCM and 60-byte IMA ADPCM (with its "fact" chunk).
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint32_t kWaveHeaderSize = 44;
inline constexpr std::uint32_t kWaveHeaderExtSize = 68;
inline constexpr std::uint32_t kDVIADPCMHeaderSize = 60;

using TWaveHeader = std::array<std::uint8_t, kWaveHeaderSize>;
using TWaveHeaderExt = std::array<std::uint8_t, kWaveHeaderExtSize>;
using TDVIADPCMHeader = std::array<std::uint8_t, kDVIADPCMHeaderSize>;

// The channel mask an extensible header gives: the usual speaker sets for 1, 2, 6 and 8
// channels, otherwise the lowest `channels` speaker bits.
std::uint32_t WaveChannelMask(unsigned AChannels);

// dataSize is the data chunk's size; the RIFF size covers a pad byte after odd data.
TWaveHeader FillHeaderPCM(unsigned AChannels, std::uint32_t ASampleRate, unsigned ABits, std::uint32_t ADataSize);
TWaveHeaderExt FillHeaderExtPCM(unsigned AChannels, std::uint32_t ASampleRate, unsigned ABits, std::uint32_t ADataSize);
TDVIADPCMHeader FillHeaderDVIADPCM(unsigned AChannels, std::uint32_t ASampleRate, unsigned ABlockAlign,
                                   std::uint32_t AFrames, std::uint32_t ADataSize);
