// Little-endian fields of RIFF headers.
#pragma once

#include <cstdint>

namespace riff {

inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Stores into bytes the caller has sized: GCC 12 at -O3 warns falsely (-Wstringop-overflow)
// when many small inserts grow a vector.
inline void SetU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void SetU32(std::uint8_t* p, std::uint32_t v) {
  SetU16(p, static_cast<std::uint16_t>(v));
  SetU16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace riff
