// Little-endian fields of RIFF/WAVE headers, read from and written to byte buffers.
#pragma once

#include <cstdint>

inline std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::int16_t GetLE16s(const std::uint8_t* p) { return static_cast<std::int16_t>(GetLE16(p)); }
inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void PutLE16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  PutLE16(p, v);
  PutLE16(p + 2, v >> 16);
}
inline void PutId(std::uint8_t* p, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(id[i]);
}
