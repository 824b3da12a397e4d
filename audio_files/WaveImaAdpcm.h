// IMA (DVI) ADPCM blocks as WAV files carry them: per channel a 4-byte header (first
// sample, step index, a reserved byte), then 4-bit codes, low nibble first; stereo codes
// come in groups of 4 bytes of the left channel then 4 of the right.
#pragma once

#include <cstddef>
#include <cstdint>

// Frames one block of `blockLength` bytes holds (the header sample included); 0 when the
// block has no room for its headers or there are not one or two channels. Stereo counts
// whole 8-byte groups only.
std::size_t ImaFramesPerBlock(std::size_t ABlockLength, unsigned AChannels);

// Decode a whole block into interleaved 16-bit frames; out has room for
// ImaFramesPerBlock(blockLength, channels) frames. Return the frames written.
std::size_t DecodeDVIADPCMMono(const std::uint8_t* ABlock, std::size_t ABlockLength, std::int16_t* AOut);
std::size_t DecodeDVIADPCMStereo(const std::uint8_t* ABlock, std::size_t ABlockLength, std::int16_t* AOut);

// The encoder's step indices, carried from block to block (0 at the start of a file).
struct TDVIADPCMEncodeState {
  std::uint8_t Index[2] = {0, 0};
};

// Encode ImaFramesPerBlock(blockAlign, channels) interleaved frames into one block of
// blockAlign bytes; the first frame becomes the block header's predictor.
void EncodeDVIADPCMMono(const std::int16_t* AFrames, std::size_t ABlockAlign, TDVIADPCMEncodeState& AState,
                        std::uint8_t* ABlock);
void EncodeDVIADPCMStereo(const std::int16_t* AFrames, std::size_t ABlockAlign, TDVIADPCMEncodeState& AState,
                          std::uint8_t* ABlock);
