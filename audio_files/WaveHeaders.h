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
std::uint32_t WaveChannelMask(unsigned channels);

// dataSize is the data chunk's size; the RIFF size covers a pad byte after odd data.
TWaveHeader FillHeaderPCM(unsigned channels, std::uint32_t sampleRate, unsigned bits, std::uint32_t dataSize);
TWaveHeaderExt FillHeaderExtPCM(unsigned channels, std::uint32_t sampleRate, unsigned bits, std::uint32_t dataSize);
TDVIADPCMHeader FillHeaderDVIADPCM(unsigned channels, std::uint32_t sampleRate, unsigned blockAlign,
                                   std::uint32_t frames, std::uint32_t dataSize);
