/*
 * Builds the fixed-size WAV headers the writer puts before its data, writing every field
 * little-endian at a fixed offset. Each header starts with the same RIFF, WAVE and "fmt " layout,
 * and PutFormat fills the 16 common format bytes. The extensible header then adds a channel mask
 * and the PCM sub-format GUID, and the IMA header adds samples per block and a "fact" chunk. The
 * RIFF size always counts the pad byte that follows odd-sized data.
 */
#include "audio_files/WaveHeaders.h"

#include "audio_files/WaveImaAdpcm.h"
#include "audio_files/WaveLittleEndian.h"

namespace {

// KSDATAFORMAT_SUBTYPE_PCM as stored in a file.
constexpr std::uint8_t kSubtypePCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The RIFF size excludes its own id and size field. For example, a 44-byte header with 1001 data
// bytes gives 44 - 8 + 1001 + 1 = 1038.
std::uint32_t RiffSize(std::uint32_t AHeaderSize, std::uint32_t ADataSize) {
  return AHeaderSize - 8 + ADataSize + (ADataSize & 1);
}

// "fmt " fields shared by every header, at offset 20.
void PutFormat(std::uint8_t* AP, std::uint16_t ATag, unsigned AChannels, std::uint32_t ARate, std::uint32_t AAvgBytes,
               unsigned ABlockAlign, unsigned ABits) {
  PutLE16(AP, ATag);
  PutLE16(AP + 2, AChannels);
  PutLE32(AP + 4, ARate);
  PutLE32(AP + 8, AAvgBytes);
  PutLE16(AP + 12, ABlockAlign);
  PutLE16(AP + 14, ABits);
}

}  // namespace

std::uint32_t WaveChannelMask(unsigned AChannels) {
  switch (AChannels) {
    case 1: return 0x1;
    case 2: return 0x3;
    case 6: return 0x3F;
    case 8: return 0xFF;
    // For example, 4 channels give 0xF. From 32 up, every bit is set, because shifting by 32 is
    // undefined.
    default: return AChannels >= 32 ? 0xFFFFFFFFu : (1u << AChannels) - 1;
  }
}

TWaveHeader FillHeaderPCM(unsigned AChannels, std::uint32_t ASampleRate, unsigned ABits, std::uint32_t ADataSize) {
  TWaveHeader h{};
  // For example, 16 bits × 2 channels gives 4 bytes, and 44100 Hz then averages 176400 bytes a
  // second.
  const unsigned blockAlign = ABits * AChannels / 8;
  PutId(&h[0], "RIFF");
  PutLE32(&h[4], RiffSize(kWaveHeaderSize, ADataSize));
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  PutLE32(&h[16], 16);
  PutFormat(&h[20], 1, AChannels, ASampleRate, ASampleRate * blockAlign, blockAlign, ABits);
  PutId(&h[36], "data");
  PutLE32(&h[40], ADataSize);
  return h;
}

TWaveHeaderExt FillHeaderExtPCM(unsigned AChannels, std::uint32_t ASampleRate, unsigned ABits,
                                std::uint32_t ADataSize) {
  TWaveHeaderExt h{};
  const unsigned blockAlign = ABits * AChannels / 8;
  PutId(&h[0], "RIFF");
  PutLE32(&h[4], RiffSize(kWaveHeaderExtSize, ADataSize));
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  PutLE32(&h[16], 40);
  PutFormat(&h[20], 0xFFFE, AChannels, ASampleRate, ASampleRate * blockAlign, blockAlign, ABits);
  // The extra size is 22, and the valid bits equal the container bits.
  PutLE16(&h[36], 22);
  PutLE16(&h[38], ABits);
  PutLE32(&h[40], WaveChannelMask(AChannels));
  for (int i = 0; i < 16; ++i) h[44 + i] = kSubtypePCM[i];
  PutId(&h[60], "data");
  PutLE32(&h[64], ADataSize);
  return h;
}

TDVIADPCMHeader FillHeaderDVIADPCM(unsigned AChannels, std::uint32_t ASampleRate, unsigned ABlockAlign,
                                   std::uint32_t AFrames, std::uint32_t ADataSize) {
  TDVIADPCMHeader h{};
  const auto samplesPerBlock = static_cast<std::uint32_t>(ImaFramesPerBlock(ABlockAlign, AChannels));
  // The division comes first and truncates. For example, 44100 Hz with mono 256-byte blocks of 505
  // samples gives 44100 / 505 = 87, and 87 × 256 = 22272. A layout with no frames gives 0.
  const std::uint32_t avgBytes = samplesPerBlock ? ASampleRate / samplesPerBlock * ABlockAlign : 0;
  PutId(&h[0], "RIFF");
  PutLE32(&h[4], RiffSize(kDVIADPCMHeaderSize, ADataSize));
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  PutLE32(&h[16], 20);
  PutFormat(&h[20], 0x11, AChannels, ASampleRate, avgBytes, ABlockAlign, 4);
  // The extra size is 2, covering the samples-per-block field.
  PutLE16(&h[36], 2);
  PutLE16(&h[38], samplesPerBlock);
  PutId(&h[40], "fact");
  PutLE32(&h[44], 4);
  // The "fact" value is the frame count.
  PutLE32(&h[48], AFrames);
  PutId(&h[52], "data");
  PutLE32(&h[56], ADataSize);
  return h;
}
