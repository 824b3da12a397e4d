/*
 * Builds and compares the 40-byte extensible wave records. One routine fills every field from the
 * rate, valid bits, channel count and speaker mask, and another trims a mask to a channel count.
 * Four predicates decide whether two records describe the same audio or the same stream, or
 * whether a plain 18-byte PCM header can carry the format.
 */
#include "audio_chain/ALWaveFormat.h"

#include <cstring>

std::uint32_t ALTrimSpeakerMask(std::uint32_t AMask, std::uint32_t AChannels) {
  std::uint32_t remaining = AChannels;
  // Counts set bits from the lowest; once AChannels of them are found, every higher bit is cut.
  // Mask 0x3B with 3 channels counts bits 0, 1 and 3, and at bit 4 returns 0x3B & 0xF = 0xB. With
  // 0 channels the result is 0.
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (remaining == 0) return AMask & ((1u << bit) - 1);
    if ((AMask >> bit) & 1u) --remaining;
  }
  return AMask;
}

void ALFillWaveFormat(TALWaveFormatExtensible& AFormat, std::uint32_t ARate, std::uint32_t AValidBits,
                      std::uint32_t AChannels, std::uint32_t AChannelMask) {
  std::memset(&AFormat, 0, sizeof(AFormat));
  // Container and block size follow from the valid bits: 20 valid bits in stereo at 48000 Hz give
  // a 24-bit container, a 6-byte block and 288000 bytes per second.
  const std::uint32_t container = ALContainerBits(AValidBits);
  const std::uint32_t blockAlign = AChannels * (container / 8);
  AFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  AFormat.Format.nChannels = static_cast<std::uint16_t>(AChannels);
  AFormat.Format.nSamplesPerSec = ARate;
  AFormat.Format.nAvgBytesPerSec = ARate * blockAlign;
  AFormat.Format.nBlockAlign = static_cast<std::uint16_t>(blockAlign);
  AFormat.Format.wBitsPerSample = static_cast<std::uint16_t>(container);
  AFormat.Format.cbSize = AL_EXTENSIBLE_CB_SIZE;
  AFormat.wValidBitsPerSample = static_cast<std::uint16_t>(AValidBits);
  AFormat.dwChannelMask = AChannelMask;
  AFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

bool ALIsStandardFormat(const TALWaveFormatExtensible* AFormat) {
  if (AFormat == nullptr) return false;
  const auto& f = AFormat->Format;
  const bool rate =
      f.nSamplesPerSec == 44100 || f.nSamplesPerSec == 22050 || f.nSamplesPerSec == 11025 || f.nSamplesPerSec == 8000;
  const bool width = f.wBitsPerSample == 8 || f.wBitsPerSample == 16;
  const std::uint32_t front = TALSpeakers{spFrontLeft, spFrontRight}.Mask;
  const std::uint32_t left = TALSpeakers{spFrontLeft}.Mask;
  const std::uint32_t mask = AFormat->dwChannelMask;
  // A mono stream may carry the front pair mask as well as front-left alone; the valid bits and
  // the tag are not looked at.
  const bool layout = (f.nChannels == 2 && mask == front) || (f.nChannels == 1 && (mask == left || mask == front));
  return rate && width && layout;
}

bool ALIsEqualAudioFormat(const TALWaveFormatExtensible& A, const TALWaveFormatExtensible& B) {
  return A.Format.nChannels == B.Format.nChannels && A.Format.nSamplesPerSec == B.Format.nSamplesPerSec &&
         A.Format.nBlockAlign == B.Format.nBlockAlign && A.dwChannelMask == B.dwChannelMask;
}

bool ALSameStreamFormat(const TALWaveFormatExtensible& A, const TALWaveFormatExtensible& B) {
  return ALIsEqualAudioFormat(A, B) && A.Format.wBitsPerSample == B.Format.wBitsPerSample &&
         A.wValidBitsPerSample == B.wValidBitsPerSample;
}

bool ALIsEqualAudioFormatStd(const tWAVEFORMATEX& A, const tWAVEFORMATEX& B) {
  return A.nChannels == B.nChannels && A.nSamplesPerSec == B.nSamplesPerSec && A.nBlockAlign == B.nBlockAlign;
}
