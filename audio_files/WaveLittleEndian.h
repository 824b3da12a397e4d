// Little-endian fields of RIFF/WAVE headers, read from and written to byte buffers.
#pragma once

#include <cstdint>

// The bytes are combined low first; the int promotion keeps the shift by 8 defined.
inline std::uint16_t GetLE16(const std::uint8_t* AP) { return static_cast<std::uint16_t>(AP[0] | AP[1] << 8); }
// The same bits are read as two's complement, so FF FF gives -1.
inline std::int16_t GetLE16s(const std::uint8_t* AP) { return static_cast<std::int16_t>(GetLE16(AP)); }
inline std::uint32_t GetLE32(const std::uint8_t* AP) {
  return static_cast<std::uint32_t>(AP[0]) | static_cast<std::uint32_t>(AP[1]) << 8 |
         static_cast<std::uint32_t>(AP[2]) << 16 | static_cast<std::uint32_t>(AP[3]) << 24;
}
// Only the low 16 bits of the value are stored, which PutLE32 relies on for each half.
inline void PutLE16(std::uint8_t* AP, std::uint32_t AV) {
  AP[0] = static_cast<std::uint8_t>(AV);
  AP[1] = static_cast<std::uint8_t>(AV >> 8);
}
inline void PutLE32(std::uint8_t* AP, std::uint32_t AV) {
  PutLE16(AP, AV);
  PutLE16(AP + 2, AV >> 16);
}
// Only the four characters are written; the terminating null is not.
inline void PutId(std::uint8_t* AP, const char (&AId)[5]) {
  for (int i = 0; i < 4; ++i) AP[i] = static_cast<std::uint8_t>(AId[i]);
}
