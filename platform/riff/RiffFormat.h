// The "fmt " record of a RIFF WAVE file as plain values: the 16-byte base, the 18-byte
// WAVEFORMATEX with its extra size, and the 40-byte extensible record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace riff {

class RiffError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatFloat = 3;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;
inline constexpr std::size_t kBaseRecordSize = 16;
inline constexpr std::size_t kExRecordSize = 18;
inline constexpr std::size_t kExtensibleRecordSize = 40;

// A sub-format GUID as stored: a format tag in the first two bytes, then this fixed tail.
std::array<std::uint8_t, 16> SubFormatFor(std::uint16_t tag);

struct WaveFormat {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t bytesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;  // cbSize; 0 for a 16-byte record
  // Extensible only; a plain record has its bits per sample, no mask and the tag's sub-format.
  std::uint16_t validBits = 0;
  std::uint32_t channelMask = 0;
  std::array<std::uint8_t, 16> subFormat{};

  bool Extensible() const { return tag == kFormatExtensible; }
  // The tag the samples are coded in: the sub-format's for an extensible record whose GUID
  // has the usual tail, else the record's own (0 for an unknown sub-format).
  std::uint16_t SampleTag() const;
  bool operator==(const WaveFormat&) const = default;
};

// Plain PCM (or extensible when more than 2 channels, or more than 16 bits, or valid bits
// short of the container), with the derived fields filled in; a plain record drops the mask.
WaveFormat PcmFormat(std::uint32_t sampleRate, std::uint16_t bits, std::uint16_t channels, std::uint16_t validBits = 0,
                     std::uint32_t channelMask = 0);

// Reads a record of at least 16 bytes; the extensible fields need 40 (and an extra size of
// at least 22). Throws RiffError.
WaveFormat ParseFormat(std::span<const std::uint8_t> record);

// The record to store: `size` 16, 18 or 40 (40 only for an extensible format).
std::vector<std::uint8_t> EncodeFormat(const WaveFormat& format, std::size_t size);
// 40 bytes for an extensible format, else 18.
std::vector<std::uint8_t> EncodeFormat(const WaveFormat& format);

}  // namespace riff
