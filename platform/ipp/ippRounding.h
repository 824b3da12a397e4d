// Rounding half to even without a library call, for the chain's sample and count arithmetic.
#pragma once

namespace ipp_detail {

// Exact for |x| < 2^51 under the default (to-nearest) rounding mode: adding 1.5 * 2^52 leaves
// no fraction bits and rounds ties to even, taking it away again is exact. A larger value
// comes back within 1 of itself (an infinity unchanged), so callers that clamp to 32 bits
// need no check of their own. Plain arithmetic, so loops around it stay in vector lanes.
inline double RoundHalfEven(double x) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  return (x + kShift) - kShift;
}

}  // namespace ipp_detail
