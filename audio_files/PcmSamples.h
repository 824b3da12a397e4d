#pragma once
// Integer PCM samples as the readers hand them out and the writers take them in:
// little-endian, 8-bit unsigned (zero at 128), 16-bit, packed 24-bit and 32-bit signed.

#include <cstdint>

namespace pcm {

// Bytes of the container a width is handed out in: 12 bits go out as 16, 20 as 24.
inline unsigned ContainerBytes(unsigned ABits) { return ABits <= 8 ? 1 : ABits <= 16 ? 2 : ABits <= 24 ? 3 : 4; }

// One sample of a container of Bytes bytes as a signed value.
inline int32_t Read(const uint8_t* AP, unsigned ABytes) {
  switch (ABytes) {
    case 1: return static_cast<int32_t>(AP[0]) - 128;
    case 2: return static_cast<int16_t>(static_cast<uint16_t>(AP[0] | (AP[1] << 8)));
    case 3:
      return static_cast<int32_t>(static_cast<uint32_t>(AP[0]) << 8 | static_cast<uint32_t>(AP[1]) << 16 |
                                  static_cast<uint32_t>(AP[2]) << 24) >>
             8;
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(AP[0]) | static_cast<uint32_t>(AP[1]) << 8 |
                                  static_cast<uint32_t>(AP[2]) << 16 | static_cast<uint32_t>(AP[3]) << 24);
  }
}

// Stores the low Bytes bytes of V (8-bit: V + 128).
inline void Write(uint8_t* AP, unsigned ABytes, int32_t AV) {
  const auto U = static_cast<uint32_t>(AV);
  switch (ABytes) {
    case 1: AP[0] = static_cast<uint8_t>(U + 128); return;
    case 2:
      AP[0] = static_cast<uint8_t>(U);
      AP[1] = static_cast<uint8_t>(U >> 8);
      return;
    case 3:
      AP[0] = static_cast<uint8_t>(U);
      AP[1] = static_cast<uint8_t>(U >> 8);
      AP[2] = static_cast<uint8_t>(U >> 16);
      return;
    default:
      AP[0] = static_cast<uint8_t>(U);
      AP[1] = static_cast<uint8_t>(U >> 8);
      AP[2] = static_cast<uint8_t>(U >> 16);
      AP[3] = static_cast<uint8_t>(U >> 24);
  }
}

}  // namespace pcm
