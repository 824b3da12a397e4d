// The adaptive entropy model of version 3990, one per channel, over the frame's range coder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codecs/mac/APERangeEncoder.h"
#include "platform/codecs/mac/APEReciprocals.h"

namespace velmor::mac {

// Used inside the library only, as the range coder.
class __attribute__((visibility("hidden"))) APEEntropyEncoder {
 public:
  // Codes a frame's residuals from fresh models: x0's alone, or x0's and x1's a block at a time.
  static void EncodeFrame(APERangeEncoder& rc, const int32_t* x0, const int32_t* x1, size_t blocks) {
    const APEReciprocals& reciprocals = APEReciprocals::Get();
    // Worked on in a copy, whose state stays in registers (see APERangeEncoder::Grow).
    APERangeEncoder coder = rc;
    uint32_t ksum0 = kInitialSum, ksum1 = kInitialSum;
    if (!x1) {
      for (size_t t = 0; t < blocks; ++t) Encode(coder, ksum0, reciprocals, x0[t]);
    } else {
      for (size_t t = 0; t < blocks; ++t) {
        Encode(coder, ksum0, reciprocals, x0[t]);
        Encode(coder, ksum1, reciprocals, x1[t]);
      }
    }
    rc = coder;
  }

 private:
  static constexpr uint32_t kInitialSum = 16384;
  static constexpr uint32_t kCounts[22] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
                                           65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493};

  [[gnu::always_inline]] static void EncodeOverflow(APERangeEncoder& rc, uint32_t overflow) {
    if (overflow < 63) [[likely]] {
      if (overflow <= 20) [[likely]]
        rc.EncodeShift(16, kCounts[overflow], kCounts[overflow + 1] - kCounts[overflow]);
      else
        rc.EncodeShift(16, overflow + 65472, 1);
    } else {
      rc.EncodeShift(16, 65535, 1);  // escape: the overflow follows in two halves
      rc.EncodeBits(16, overflow >> 16);
      rc.EncodeBits(16, overflow & 0xFFFF);
    }
  }

  [[gnu::always_inline]] static void Encode(APERangeEncoder& rc, uint32_t& ksum, const APEReciprocals& reciprocals,
                                            int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    // Chosen by a mask: the residuals' signs are random, and a branch on them is mispredicted.
    const uint32_t positive = 0u - static_cast<uint32_t>(v > 0);
    const uint32_t x = ((2 * u - 1) & positive) | ((0u - 2 * u) & ~positive);
    const uint32_t pivot = ksum >> 5 ? ksum >> 5 : 1;
    if (pivot < 65536) [[likely]] {
      const uint64_t m = reciprocals.Of(pivot);
      const uint32_t overflow = APEReciprocals::Divide(x, m);
      EncodeOverflow(rc, overflow);
      rc.EncodeFreqBy(m, x - overflow * pivot, 1);
    } else {
      // Coded as its top 16 bits and the `low` bits below them. The quotient is divided: found
      // from the top bits' reciprocal and then corrected, it comes later than from the divider.
      const unsigned low = 16 - static_cast<unsigned>(__builtin_clz(pivot));
      const uint32_t overflow = x / pivot;
      const uint32_t base = x - overflow * pivot;
      EncodeOverflow(rc, overflow);
      rc.EncodeFreqBy(reciprocals.Of((pivot >> low) + 1), base >> low, 1);
      rc.EncodeShift(low, base & ((1u << low) - 1), 1);
    }
    ksum += ((x + 1) >> 1) - ((ksum + 16) >> 5);
  }
};

}  // namespace velmor::mac
