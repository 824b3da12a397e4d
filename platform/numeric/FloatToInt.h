// A float sample (full scale ±1) as an integer sample of 1 to 4 bytes, clipped at full
// scale. Header-only, so audio_files can use it without linking the vector kit.
#pragma once

#include <cmath>
#include <cstdint>

namespace numeric {

// Rounds down after scaling: 8-bit by 128, 16-bit by 32767, 24-bit takes the top bits of the
// 32-bit value; 1 and above give the largest value, -1 and below the smallest, NaN gives 0.
inline std::int32_t FloatToIntClipped(double x, unsigned bytes) {
  if (std::isnan(x)) x = 0;
  switch (bytes) {
    case 1: return x >= 1 ? 127 : x <= -1 ? -128 : static_cast<std::int32_t>(std::floor(x * 128.0));
    case 2: return x >= 1 ? 32767 : x <= -1 ? -32768 : static_cast<std::int32_t>(std::floor(x * 32767.0));
    case 3:
      return x >= 1 ? 0x7FFFFF : x <= -1 ? -0x800000 : static_cast<std::int32_t>(std::floor(x * 2147483647.0)) >> 8;
    default:
      return x >= 1 ? 2147483647 : x <= -1 ? -2147483647 - 1 : static_cast<std::int32_t>(std::floor(x * 2147483647.0));
  }
}

}  // namespace numeric
