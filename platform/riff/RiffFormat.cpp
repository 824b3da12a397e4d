/*
 * Converts between the bytes of a WAVE "fmt " record and WaveFormat values. ParseFormat reads the
 * 16-, 18- or 40-byte layouts little-endian, and EncodeFormat writes them back. PcmFormat fills a
 * WaveFormat from sample parameters and picks a plain or an extensible tag. SubFormatFor builds
 * the 16-byte sub-format from a tag; ParseFormat and PcmFormat use it to fill the sub-format, and
 * SampleTag uses it to check an extensible record's sub-format.
 */
#include "platform/riff/RiffFormat.h"

#include <algorithm>

#include "platform/riff/RiffBytes.h"

namespace riff {

std::array<std::uint8_t, 16> SubFormatFor(std::uint16_t tag) {
  // xxxx0000-0000-0010-8000-00AA00389B71
  return {static_cast<std::uint8_t>(tag),
          static_cast<std::uint8_t>(tag >> 8),
          0,
          0,
          0,
          0,
          0x10,
          0,
          0x80,
          0,
          0,
          0xAA,
          0,
          0x38,
          0x9B,
          0x71};
}

// The candidate tag is read from the sub-format's first two bytes, and the whole GUID is then
// rebuilt from it and compared; e.g. a sub-format beginning 03 00 followed by the usual tail gives
// 3, and any other tail gives 0.
std::uint16_t WaveFormat::SampleTag() const {
  if (!Extensible()) return tag;
  const std::uint16_t sub = GetU16(subFormat.data());
  return SubFormatFor(sub) == subFormat ? sub : 0;
}

WaveFormat PcmFormat(std::uint32_t sampleRate, std::uint16_t bits, std::uint16_t channels, std::uint16_t validBits,
                     std::uint32_t channelMask) {
  WaveFormat f;
  f.channels = channels;
  f.sampleRate = sampleRate;
  f.bitsPerSample = bits;
  // Bytes per sample are rounded up to whole bytes and then multiplied by the channel count: 24
  // bits in stereo gives (24+7)/8 = 3 and 3 × 2 = 6, so 44100 Hz gives 264600 bytes per second.
  f.blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  f.bytesPerSecond = sampleRate * f.blockAlign;
  f.validBits = validBits != 0 ? validBits : bits;
  f.channelMask = channelMask;
  // Set for plain records too, so that a plain PCM record read back by ParseFormat has the same
  // sub-format.
  f.subFormat = SubFormatFor(kFormatPcm);
  // E.g. 24-bit stereo becomes extensible with an extra size of 22 (40 − 18), while 16-bit stereo
  // with validBits 0 stays plain PCM with an extra size of 0.
  const bool extensible = channels > 2 || bits > 16 || f.validBits != bits;
  f.tag = extensible ? kFormatExtensible : kFormatPcm;
  f.extraSize = extensible ? 22 : 0;
  return f;
}

WaveFormat ParseFormat(std::span<const std::uint8_t> record) {
  if (record.size() < kBaseRecordSize) throw RiffError("The format record is shorter than 16 bytes.");
  const std::uint8_t* p = record.data();
  WaveFormat f;
  f.tag = GetU16(p);
  f.channels = GetU16(p + 2);
  f.sampleRate = GetU32(p + 4);
  f.bytesPerSecond = GetU32(p + 8);
  f.blockAlign = GetU16(p + 12);
  f.bitsPerSample = GetU16(p + 14);
  // A 16-byte record has no extra-size field, so extraSize keeps its default 0.
  if (record.size() >= kExRecordSize) f.extraSize = GetU16(p + 16);
  if (f.Extensible()) {
    // The extensible fields run from byte 18 to byte 40, so both the record and its declared extra
    // size must cover those 22 bytes.
    if (record.size() < kExtensibleRecordSize || f.extraSize < kExtensibleRecordSize - kExRecordSize)
      throw RiffError("The extensible format record is shorter than 40 bytes.");
    f.validBits = GetU16(p + 18);
    f.channelMask = GetU32(p + 20);
    std::copy(p + 24, p + 40, f.subFormat.begin());
  } else {
    // A plain record stores none of these fields, so they are derived: every bit counts as valid,
    // and the sub-format comes from the tag.
    f.validBits = f.bitsPerSample;
    f.subFormat = SubFormatFor(f.tag);
  }
  return f;
}

std::vector<std::uint8_t> EncodeFormat(const WaveFormat& format, std::size_t size) {
  if (size != kBaseRecordSize && size != kExRecordSize && size != kExtensibleRecordSize)
    throw RiffError("A format record has 16, 18 or 40 bytes.");
  // Only extensible formats go to 40 bytes, and an extensible format cannot be stored in 16 or 18
  // bytes.
  if ((size == kExtensibleRecordSize) != format.Extensible())
    throw RiffError("Only an extensible format has a 40-byte record.");
  // The vector is zero-filled, so an 18-byte record stores an extra size of 0 whatever
  // format.extraSize holds.
  std::vector<std::uint8_t> r(size);
  std::uint8_t* p = r.data();
  SetU16(p, format.tag);
  SetU16(p + 2, format.channels);
  SetU32(p + 4, format.sampleRate);
  SetU32(p + 8, format.bytesPerSecond);
  SetU16(p + 12, format.blockAlign);
  SetU16(p + 14, format.bitsPerSample);
  if (size == kExtensibleRecordSize) {
    // Always 22, whatever format.extraSize holds, because exactly those bytes follow.
    SetU16(p + 16, static_cast<std::uint16_t>(kExtensibleRecordSize - kExRecordSize));
    SetU16(p + 18, format.validBits);
    SetU32(p + 20, format.channelMask);
    std::copy(format.subFormat.begin(), format.subFormat.end(), p + 24);
  }
  return r;
}

std::vector<std::uint8_t> EncodeFormat(const WaveFormat& format) {
  // A plain format gets the 18-byte layout with an extra size of 0, never the 16-byte one.
  return EncodeFormat(format, format.Extensible() ? kExtensibleRecordSize : kExRecordSize);
}

}  // namespace riff
