// The adaptive entropy model of version 3990 for one channel, over the frame's range coder.
#pragma once

#include <cstdint>

#include "platform/codecs/mac/APERangeEncoder.h"

namespace velmor::mac {

// Used inside the library only, as the range coder.
class __attribute__((visibility("hidden"))) APEEntropyEncoder {
 public:
  void Encode(APERangeEncoder& rc, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint32_t x = v > 0 ? 2 * u - 1 : 0u - 2 * u;
    const uint32_t pivot = ksum_ >> 5 ? ksum_ >> 5 : 1;
    const uint32_t overflow = x / pivot;
    const uint32_t base = x - overflow * pivot;
    if (overflow < 63) {
      if (overflow <= 20)
        rc.EncodeShift(16, kCounts[overflow], kCounts[overflow + 1] - kCounts[overflow]);
      else
        rc.EncodeShift(16, overflow + 65472, 1);
    } else {
      rc.EncodeShift(16, 65535, 1);  // escape: the overflow follows in two halves
      rc.EncodeBits(16, overflow >> 16);
      rc.EncodeBits(16, overflow & 0xFFFF);
    }
    if (pivot < 65536) {
      rc.EncodeFreq(pivot, base, 1);
    } else {
      unsigned bbits = 1;
      while ((pivot >> bbits) >= 65536) ++bbits;
      rc.EncodeFreq((pivot >> bbits) + 1, base >> bbits, 1);
      rc.EncodeFreq(1u << bbits, base & ((1u << bbits) - 1), 1);
    }
    ksum_ += ((x + 1) >> 1) - ((ksum_ + 16) >> 5);
  }

 private:
  static constexpr uint32_t kCounts[22] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
                                           65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493};
  uint32_t ksum_ = 16384;
};

}  // namespace velmor::mac
