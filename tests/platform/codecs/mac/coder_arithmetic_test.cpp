// The encoder's short cuts give what the plain arithmetic gives: the entropy coder's quotients
// taken without dividing, the frames' checksum taken many bytes at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/codecs/mac/APECrc32.h"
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
  for (uint32_t d = 1; d <= APEReciprocals::kLimit; ++d) {
    const uint64_t m = reciprocals.Of(d);
    // Around the multiples of d at both ends of the range, the ends themselves, and at random.
    std::vector<uint32_t> ns = {0, 1, 2, d - 1, d, d + 1, 2 * d - 1, 2 * d};
    ns.insert(ns.end(), {(1u << 31) - 1, 1u << 31, (1u << 31) + 1, UINT32_MAX - 1, UINT32_MAX});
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

// A bit at a time, as the checksum is defined.
uint32_t PlainCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

TEST(Crc32, EveryLengthAndStartGivesThePlainChecksum) {
  std::vector<uint8_t> bytes(300);
  uint32_t state = 7;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  // Runs of 0x00 and 0xFF, as silence and full-scale samples give.
  for (size_t i = 100; i < 140; ++i) bytes[i] = 0;
  for (size_t i = 160; i < 200; ++i) bytes[i] = 0xFF;
  for (size_t start = 0; start < 20; ++start)
    for (size_t size = 0; start + size <= bytes.size(); ++size)
      for (const uint32_t crc : {0u, 0x12345678u}) {
        const uint32_t expected = PlainCrc32(bytes.data() + start, size, crc);
        ASSERT_EQ(Crc32(bytes.data() + start, size, crc), expected) << "from " << start << ", " << size << " bytes";
      }
  // Continued over pieces, as over a whole.
  EXPECT_EQ(Crc32(bytes.data() + 37, bytes.size() - 37, Crc32(bytes.data(), 37)), Crc32(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace velmor::mac::test
