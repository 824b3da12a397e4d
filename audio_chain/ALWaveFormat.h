#pragma once
// The 40-byte extensible wave format record that heads every audio buffer and travels with
// every start of stream, the speaker positions that name its channels, and the predicates
// that compare formats.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

static_assert(std::endian::native == std::endian::little, "the record and the samples are little-endian");

#pragma pack(push, 1)
struct TALGuid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const TALGuid&, const TALGuid&) = default;
};

// The first 18 bytes of the record.
struct tWAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;  // container width
  std::uint16_t cbSize;
};

struct TALWaveFormatExtensible {
  tWAVEFORMATEX Format;
  union {
    std::uint16_t wValidBitsPerSample;
    std::uint16_t wSamplesPerBlock;
    std::uint16_t wReserved;
  };
  std::uint32_t dwChannelMask;
  TALGuid SubFormat;
};
#pragma pack(pop)

using PALWaveFormatExtensible = TALWaveFormatExtensible*;

static_assert(sizeof(tWAVEFORMATEX) == 18);
static_assert(sizeof(TALWaveFormatExtensible) == 40);
static_assert(offsetof(TALWaveFormatExtensible, Format.nChannels) == 2);
static_assert(offsetof(TALWaveFormatExtensible, Format.nSamplesPerSec) == 4);
static_assert(offsetof(TALWaveFormatExtensible, Format.nAvgBytesPerSec) == 8);
static_assert(offsetof(TALWaveFormatExtensible, Format.nBlockAlign) == 12);
static_assert(offsetof(TALWaveFormatExtensible, Format.wBitsPerSample) == 14);
static_assert(offsetof(TALWaveFormatExtensible, Format.cbSize) == 16);
static_assert(offsetof(TALWaveFormatExtensible, wValidBitsPerSample) == 18);
static_assert(offsetof(TALWaveFormatExtensible, dwChannelMask) == 20);
static_assert(offsetof(TALWaveFormatExtensible, SubFormat) == 24);

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
inline constexpr std::uint16_t AL_EXTENSIBLE_CB_SIZE = 22;
// {00000001-0000-0010-8000-00AA00389B71}
inline constexpr TALGuid KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Speaker positions; the ordinal is the position's bit in dwChannelMask.
enum TALSpeaker : std::uint8_t {
  spFrontLeft,
  spFrontRight,
  spFrontCenter,
  spSubwoofer,
  spBackLeft,
  spBackRight,
  spFrontLeftOfCenter,
  spFrontRightOfCenter,
  spBackCenter,
  spSideLeft,
  spSideRight,
  spTopCenter,
  spTopFrontLeft,
  spTopFrontCenter,
  spTopFrontRight,
  spTopBackLeft,
  spTopBackCenter,
  spTopBackRight,
};
inline constexpr unsigned AL_SPEAKER_COUNT = 18;

// A set of speakers, stored as the 32-bit channel mask.
struct TALSpeakers {
  std::uint32_t Mask = 0;

  constexpr TALSpeakers() = default;
  constexpr TALSpeakers(std::initializer_list<TALSpeaker> ASpeakers) {
    for (TALSpeaker s : ASpeakers) Mask |= 1u << s;
  }
  static constexpr TALSpeakers FromMask(std::uint32_t AMask) {
    TALSpeakers s;
    s.Mask = AMask;
    return s;
  }
  constexpr bool Contains(TALSpeaker ASpeaker) const { return (Mask >> ASpeaker) & 1u; }
  constexpr bool Empty() const { return Mask == 0; }
  constexpr unsigned Count() const { return static_cast<unsigned>(std::popcount(Mask)); }
  friend constexpr bool operator==(TALSpeakers, TALSpeakers) = default;
};

// The container width for a number of valid bits: the bits rounded up to a multiple of 8.
constexpr std::uint32_t ALContainerBits(std::uint32_t AValidBits) {
  return AValidBits % 8 == 0 ? AValidBits : (AValidBits / 8 + 1) * 8;
}

// The mask of the AChannels lowest speaker positions.
constexpr std::uint32_t ALLowestSpeakersMask(std::uint32_t AChannels) {
  return AChannels >= AL_SPEAKER_COUNT ? (1u << AL_SPEAKER_COUNT) - 1 : (1u << AChannels) - 1;
}

// Keeps the lowest set bits of AMask, as many as AChannels; a mask with fewer set bits stays
// whole. Every position is scanned, so the result never names more speakers than channels.
std::uint32_t ALTrimSpeakerMask(std::uint32_t AMask, std::uint32_t AChannels);

// Fills a complete extensible PCM record (tag, sizes, cbSize, sub-format) for the format.
void ALFillWaveFormat(TALWaveFormatExtensible& AFormat, std::uint32_t ARate, std::uint32_t AValidBits,
                      std::uint32_t AChannels, std::uint32_t AChannelMask);

// 44100, 22050, 11025 or 8000 Hz, 8 or 16 bits container, stereo front pair or mono with the
// front-left (or front pair) mask: formats a plain PCM header describes.
bool ALIsStandardFormat(const TALWaveFormatExtensible* AFormat);
// Equal channels, rate, block align and channel mask.
bool ALIsEqualAudioFormat(const TALWaveFormatExtensible& A, const TALWaveFormatExtensible& B);
// As ALIsEqualAudioFormat, and equal container and valid bits: one stream may follow the other
// on the same device without a re-open.
bool ALSameStreamFormat(const TALWaveFormatExtensible& A, const TALWaveFormatExtensible& B);
// Equal channels, rate and block align.
bool ALIsEqualAudioFormatStd(const tWAVEFORMATEX& A, const tWAVEFORMATEX& B);
