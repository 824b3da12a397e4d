// Microsoft ADPCM blocks: a header per channel (predictor index, delta, two samples), then
// 4-bit signed codes, high nibble first (stereo: high nibble left, low nibble right).
#pragma once

#include <cstddef>
#include <cstdint>

struct TMS_ADPCM_INFO {
  std::uint16_t BlockLength = 0;
  std::uint16_t SamplesPerBlock = 0;
  std::uint32_t DataSize = 0;  // frames per channel, from the "fact" chunk
  std::uint16_t NumCoeff = 0;
  std::int16_t CoefSets[32][2] = {};
};

// Whether blocks of this layout can be decoded without reading past a block: one or two
// channels, 1..32 coefficient pairs, a block larger than its headers, and at least the two
// header frames, with the codes of SamplesPerBlock frames inside the block.
bool MSADPCMLayoutValid(const TMS_ADPCM_INFO& AInfo, unsigned AChannels);

// Frames a block decodes to (header frames included) for a valid layout.
std::size_t MSADPCMFramesPerBlock(const TMS_ADPCM_INFO& AInfo, unsigned AChannels);

// Decode one block of info.BlockLength bytes into interleaved 16-bit frames; return the
// frames written, or 0 when a predictor index is not below NumCoeff.
std::size_t DecodeMSADPCMMono(const std::uint8_t* ABlock, const TMS_ADPCM_INFO& AInfo, std::int16_t* AOut);
std::size_t DecodeMSADPCMStereo(const std::uint8_t* ABlock, const TMS_ADPCM_INFO& AInfo, std::int16_t* AOut);
