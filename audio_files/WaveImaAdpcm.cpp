/*
 * Implements the IMA ADPCM step-table coder for WAV blocks. TChannel holds one channel's predictor
 * and step index, and Apply turns a 4-bit code into the next sample. Encode chooses a code and
 * then runs that same Apply, so the encoder's state follows exactly what a decoder will rebuild.
 * The block functions read or write the per-channel headers and walk the codes in the mono or
 * stereo byte order. The encoder carries each channel's step index from block to block through
 * TDVIADPCMEncodeState.
 */
#include "audio_files/WaveImaAdpcm.h"

#include "audio_files/WaveLittleEndian.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int16_t kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// One channel's decoder (and the encoder's model of it).
struct TChannel {
  int Predictor = 0;
  int Index = 0;

  // Applies one code, returning the new sample.
  std::int16_t Apply(unsigned ACode) {
    const int step = kStepTable[Index];
    // The difference is step/8 plus step, step/2 and step/4 for code bits 4, 2 and 1. For example,
    // step 7 with code 5 gives 0 + 7 + 1 = 8.
    int diff = step >> 3;
    if (ACode & 4) diff += step;
    if (ACode & 2) diff += step >> 1;
    if (ACode & 1) diff += step >> 2;
    // The clamp is symmetric, so -32768 is never produced.
    Predictor = std::clamp(ACode & 8 ? Predictor - diff : Predictor + diff, -32767, 32767);
    // The index stays within the 89-entry step table.
    Index = std::clamp(Index + kIndexTable[ACode & 15], 0, 88);
    return static_cast<std::int16_t>(Predictor);
  }

  // Sets the sign bit, then tests the magnitude against step, step/2 and step/4 in turn,
  // subtracting as it goes.
  unsigned Encode(int ASample) {
    int diff = ASample - Predictor;
    unsigned code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    const int step = kStepTable[Index];
    if (diff >= step) {
      code |= 4;
      diff -= step;
    }
    if (diff >= step >> 1) {
      code |= 2;
      diff -= step >> 1;
    }
    if (diff >= step >> 2) code |= 1;
    // Advances the predictor and index as a decoder would, so the next code is measured from the
    // decoded value and not from the true sample.
    Apply(code);
    return code;
  }
};

// Reads a channel header at p, returning its first sample.
std::int16_t StartChannel(TChannel& AC, const std::uint8_t* AP) {
  const std::int16_t first = GetLE16s(AP);
  AC.Predictor = first;
  // An out-of-range index byte in a file is clamped to 88 so the step lookup stays inside the
  // table.
  AC.Index = std::min<int>(AP[2], 88);
  return first;
}

void PutHeader(std::uint8_t* AP, std::int16_t AFirst, std::uint8_t AIndex) {
  PutLE16(AP, static_cast<std::uint16_t>(AFirst));
  AP[2] = AIndex;
  AP[3] = 0;
}

}  // namespace

std::size_t ImaFramesPerBlock(std::size_t ABlockLength, unsigned AChannels) {
  // Mono has a 4-byte header and two codes per byte, plus the header sample: 256 bytes give 2 ×
  // 252 + 1 = 505. Stereo has an 8-byte header and 8 frames per 8-byte group: 512 bytes give 504 /
  // 8 × 8 + 1 = 505.
  if (AChannels == 1) return ABlockLength > 4 ? 2 * (ABlockLength - 4) + 1 : 0;
  if (AChannels == 2) return ABlockLength >= 16 ? (ABlockLength - 8) / 8 * 8 + 1 : 0;
  return 0;
}

std::size_t DecodeDVIADPCMMono(const std::uint8_t* ABlock, std::size_t ABlockLength, std::int16_t* AOut) {
  const std::size_t frames = ImaFramesPerBlock(ABlockLength, 1);
  if (frames == 0) return 0;
  TChannel c;
  *AOut++ = StartChannel(c, ABlock);
  for (std::size_t i = 4; i < ABlockLength; ++i) {
    *AOut++ = c.Apply(ABlock[i] & 15);
    *AOut++ = c.Apply(ABlock[i] >> 4);
  }
  return frames;
}

std::size_t DecodeDVIADPCMStereo(const std::uint8_t* ABlock, std::size_t ABlockLength, std::int16_t* AOut) {
  const std::size_t frames = ImaFramesPerBlock(ABlockLength, 2);
  if (frames == 0) return 0;
  TChannel ch[2];
  AOut[0] = StartChannel(ch[0], ABlock);
  AOut[1] = StartChannel(ch[1], ABlock + 4);
  std::int16_t* frame = AOut + 2;
  // Each group holds 4 bytes of left codes and then 4 of right, which make 8 frames. A trailing
  // partial group is ignored.
  for (std::size_t group = 8; group + 8 <= ABlockLength; group += 8, frame += 16) {
    for (int c = 0; c < 2; ++c) {
      const std::uint8_t* codes = ABlock + group + 4 * c;
      // Code i is in byte i/2, with the low nibble first, and it lands in frame i of the group on
      // channel c.
      for (int i = 0; i < 8; ++i) frame[2 * i + c] = ch[c].Apply(codes[i / 2] >> (i % 2 * 4) & 15);
    }
  }
  return frames;
}

void EncodeDVIADPCMMono(const std::int16_t* AFrames, std::size_t ABlockAlign, TDVIADPCMEncodeState& AState,
                        std::uint8_t* ABlock) {
  std::memset(ABlock, 0, ABlockAlign);
  if (ImaFramesPerBlock(ABlockAlign, 1) == 0) return;
  // The first frame is both the header sample and the starting predictor, so the encoder and the
  // decoder start from the same value.
  TChannel c{AFrames[0], AState.Index[0]};
  PutHeader(ABlock, AFrames[0], AState.Index[0]);
  // This is one code per frame after the header frame.
  const std::size_t codes = 2 * (ABlockAlign - 4);
  for (std::size_t i = 0; i < codes; ++i)
    ABlock[4 + i / 2] |= static_cast<std::uint8_t>(c.Encode(AFrames[1 + i]) << (i % 2 * 4));
  // The final index seeds the next block's header.
  AState.Index[0] = static_cast<std::uint8_t>(c.Index);
}

void EncodeDVIADPCMStereo(const std::int16_t* AFrames, std::size_t ABlockAlign, TDVIADPCMEncodeState& AState,
                          std::uint8_t* ABlock) {
  std::memset(ABlock, 0, ABlockAlign);
  const std::size_t count = ImaFramesPerBlock(ABlockAlign, 2);
  if (count == 0) return;
  for (int ch = 0; ch < 2; ++ch) {
    TChannel c{AFrames[ch], AState.Index[ch]};
    PutHeader(ABlock + 4 * ch, AFrames[ch], AState.Index[ch]);
    for (std::size_t i = 0; i + 1 < count; ++i) {
      // Code i sits in the 8-byte group i & ~7, at byte (i/2) mod 4 within that channel's 4 bytes.
      // For example, i = 9 on the right channel gives 8 + 0 + 8 + 4 = 20, high nibble.
      const std::size_t byte = ((i & ~std::size_t{7}) | ((i >> 1) & 3)) + 8 + 4 * ch;
      ABlock[byte] |= static_cast<std::uint8_t>(c.Encode(AFrames[2 * (1 + i) + ch]) << (i % 2 * 4));
    }
    AState.Index[ch] = static_cast<std::uint8_t>(c.Index);
  }
}
