// Quotients by the entropy coder's small divisors without a division instruction.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::mac {

// With m = (2^64 - 1) / d, the top 64 bits of (n + 1) * m are n / d exactly for every 32-bit n
// and every divisor 1 <= d < 2^32: writing 2^64 - 1 = m d + r (r < d) and n = q d + k (k < d),
// (n + 1) m / 2^64 = (n + 1) / d * (1 - (1 + r) / 2^64) lies below (n + 1) / d <= q + 1 and at
// or above (n + 1) / d - (n + 1) / 2^64 >= q + 1 / d - 2^-32 >= q.
class APEReciprocals {
 public:
  static constexpr uint32_t kLimit = 65536;  // divisors up to it have a reciprocal

  // The table, made at the first call.
  static const APEReciprocals& Get();

  uint64_t Of(uint32_t d) const { return m_[d]; }

  // n / d, for the m of a divisor d (1 <= d <= kLimit).
  static uint32_t Divide(uint32_t n, uint64_t m) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(uint64_t{n} + 1) * m) >> 64);
  }

 private:
  APEReciprocals();
  std::array<uint64_t, kLimit + 1> m_;  // m_[0] is never used
};

}  // namespace velmor::mac
