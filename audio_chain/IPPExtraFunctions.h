#pragma once
// The chain's own sample kernels for the layouts the vector kit lacks: centred 8-bit
// arithmetic, packed 24-bit samples, the 32-bit forms, width conversions and gains. They keep
// the kit's naming and argument order; every scale-factor argument is ignored.

#include <cstdint>
#include <cstring>

#include "platform/ipp/ippTypes.h"

// Reads a packed 24-bit sample, extending bit 23.
inline Ipp32s Convert24BitTo32Bit(const void* ASample) noexcept {
  const auto* b = static_cast<const Ipp8u*>(ASample);
  const std::uint32_t u = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
  return static_cast<Ipp32s>((u ^ 0x800000u) - 0x800000u);
}

// Stores the low three bytes of AValue, with bit 23 set when AValue is negative; values outside
// the 24-bit range wrap.
inline void Convert32BitTo24Bit(Ipp32s AValue, void* ASample) noexcept {
  auto* b = static_cast<Ipp8u*>(ASample);
  const auto u = static_cast<std::uint32_t>(AValue);
  b[0] = static_cast<Ipp8u>(u);
  b[1] = static_cast<Ipp8u>(u >> 8);
  b[2] = static_cast<Ipp8u>((u >> 16) | (AValue < 0 ? 0x80u : 0u));
}
