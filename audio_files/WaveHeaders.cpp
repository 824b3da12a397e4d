#include "audio_files/WaveHeaders.h"

#include "audio_files/WaveImaAdpcm.h"
#include "audio_files/WaveLittleEndian.h"

namespace {

// KSDATAFORMAT_SUBTYPE_PCM as stored in a file.
constexpr std::uint8_t kSubtypePCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint32_t RiffSize(std::uint32_t headerSize, std::uint32_t dataSize) {
  return headerSize - 8 + dataSize + (dataSize & 1);
}

// "fmt " fields shared by every header, at offset 20.
void PutFormat(std::uint8_t* p, std::uint16_t tag, unsigned channels, std::uint32_t rate, std::uint32_t avgBytes,
               unsigned blockAlign, unsigned bits) {
  PutLE16(p, tag);
  PutLE16(p + 2, channels);
  PutLE32(p + 4, rate);
  PutLE32(p + 8, avgBytes);
  PutLE16(p + 12, blockAlign);
  PutLE16(p + 14, bits);
}

}  // namespace

std::uint32_t WaveChannelMask(unsigned channels) {
  switch (channels) {
    case 1: return 0x1;
    case 2: return 0x3;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  }
}

TWaveHeader FillHeaderPCM(unsigned channels, std::uint32_t sampleRate, unsigned bits, std::uint32_t dataSize) {
  TWaveHeader h{};
  const unsigned blockAlign = bits * channels / 8;
  PutId(&h[0], "RIFF");
  PutLE32(&h[4], RiffSize(kWaveHeaderSize, dataSize));
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  PutLE32(&h[16], 16);
  PutFormat(&h[20], 1, channels, sampleRate, sampleRate * blockAlign, blockAlign, bits);
  PutId(&h[36], "data");
  PutLE32(&h[40], dataSize);
  return h;
}

TWaveHeaderExt FillHeaderExtPCM(unsigned channels, std::uint32_t sampleRate, unsigned bits, std::uint32_t dataSize) {
  TWaveHeaderExt h{};
  const unsigned blockAlign = bits * channels / 8;
  PutId(&h[0], "RIFF");
  PutLE32(&h[4], RiffSize(kWaveHeaderExtSize, dataSize));
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  PutLE32(&h[16], 40);
  PutFormat(&h[20], 0xFFFE, channels, sampleRate, sampleRate * blockAlign, blockAlign, bits);
  PutLE16(&h[36], 22);
  PutLE16(&h[38], bits);
  PutLE32(&h[40], WaveChannelMask(channels));
  for (int i = 0; i < 16; ++i) h[44 + i] = kSubtypePCM[i];
  PutId(&h[60], "data");
  PutLE32(&h[64], dataSize);
  return h;
}

TDVIADPCMHeader FillHeaderDVIADPCM(unsigned channels, std::uint32_t sampleRate, unsigned blockAlign,
                                   std::uint32_t frames, std::uint32_t dataSize) {
  TDVIADPCMHeader h{};
  const auto samplesPerBlock = static_cast<std::uint32_t>(ImaFramesPerBlock(blockAlign, channels));
  const std::uint32_t avgBytes = samplesPerBlock ? sampleRate / samplesPerBlock * blockAlign : 0;
  PutId(&h[0], "RIFF");
  PutLE32(&h[4], RiffSize(kDVIADPCMHeaderSize, dataSize));
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  PutLE32(&h[16], 20);
  PutFormat(&h[20], 0x11, channels, sampleRate, avgBytes, blockAlign, 4);
  PutLE16(&h[36], 2);
  PutLE16(&h[38], samplesPerBlock);
  PutId(&h[40], "fact");
  PutLE32(&h[44], 4);
  PutLE32(&h[48], frames);
  PutId(&h[52], "data");
  PutLE32(&h[56], dataSize);
  return h;
}
