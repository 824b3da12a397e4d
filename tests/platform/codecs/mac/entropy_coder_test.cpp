// The entropy coder's quotients taken without dividing are the quotients of plain division.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/codecs/mac/APEReciprocals.h"

namespace velmor::mac::test {
namespace {

TEST(Reciprocals, EveryDivisorGivesThePlainQuotients) {
  const APEReciprocals& reciprocals = APEReciprocals::Get();
  uint32_t state = 2463534242u;
  const auto random = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  size_t wrong = 0;
  for (uint32_t d = 1; d < APEReciprocals::kLimit; ++d) {
    const uint64_t m = reciprocals.Of(d);
    // Around the multiples of d at both ends of the range, the ends themselves, and at random.
    std::vector<uint32_t> ns = {0, 1, 2, d - 1, d, d + 1, 2 * d - 1, 2 * d, 1u << 31, (1u << 31) - 1, (1u << 31) + 1,
                                UINT32_MAX, UINT32_MAX - 1};
    for (const uint32_t top : {UINT32_MAX, uint32_t{1} << 31, uint32_t{1} << 23}) {
      const uint32_t multiple = top / d * d;
      ns.insert(ns.end(), {multiple, multiple - 1, multiple + d - 1});
    }
    for (int k = 0; k < 8; ++k) ns.push_back(random());
    for (int k = 0; k < 4; ++k) ns.push_back(random() >> (k * 8));
    for (const uint32_t n : ns)
      if (APEReciprocals::Divide(n, m) != n / d && ++wrong <= 10)
        ADD_FAILURE() << n << " / " << d << ": " << APEReciprocals::Divide(n, m) << " for " << n / d;
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace velmor::mac::test
