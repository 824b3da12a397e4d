// MultiplyByReal against a plain scalar reference, on random samples of every width with gains
// chosen to hit exact products, ties, near ties, the edges of each kernel's range and wrapping.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/IPPExtraFunctions.h"

namespace {

// x * gain rounded to nearest, ties to even, from the exact product: gain = M 2^(e - 53) with
// an integer M of 53 bits, so x * gain = (x M) 2^-(53 - e) in 128-bit integers.
std::int64_t ExactRounded(std::int32_t x, double gain) {
  int e = 0;
  const double m = std::frexp(gain, &e);
  const auto M = static_cast<std::int64_t>(std::ldexp(m, 53));
  const __int128 p = static_cast<__int128>(x) * M;
  const int shift = 53 - e;
  if (shift <= 0) return static_cast<std::int64_t>(p * (static_cast<__int128>(1) << -shift));
  if (shift > 100) return 0;  // |x gain| < 2^-31
  const __int128 unit = static_cast<__int128>(1) << shift;
  __int128 q = p / unit, r = p % unit;
  if (r < 0) {
    r += unit;
    --q;
  }
  const __int128 half = unit / 2;
  if (r > half || (r == half && (q & 1) != 0)) ++q;
  return static_cast<std::int64_t>(q);
}

// The extended product of the wide kernels, limited to +-2^62 before rounding; not a number
// gives 0.
std::int64_t ExtendedRounded(std::int32_t x, double gain) {
  long double p = static_cast<long double>(x) * static_cast<long double>(gain);
  if (std::isnan(p)) return 0;
  const long double limit = std::ldexp(1.0L, 62);
  if (p > limit) p = limit;
  if (p < -limit) p = -limit;
  return std::llrint(p);
}

// The item GetItem reads back after MultiplyByReal(gain) of an item v (8-bit: the code).
std::int32_t Expected(int bits, std::int32_t v, double gain) {
  if (gain == 1.0) return v;
  const bool exact = bits <= 16 && std::fabs(gain) < 65535.0;
  const std::int32_t x = bits == 8 ? v - 127 : v;
  const auto low = static_cast<std::uint32_t>(exact ? ExactRounded(x, gain) : ExtendedRounded(x, gain));
  switch (bits) {
    case 8: return static_cast<std::int32_t>((low + 127u) & 0xFFu);
    case 16: return static_cast<std::int16_t>(low);
    case 24: {
      // Convert32BitTo24Bit: the low three bytes, bit 23 set for a negative value
      const std::uint32_t stored = (low & 0xFFFFFFu) | (static_cast<std::int32_t>(low) < 0 ? 0x800000u : 0u);
      return static_cast<std::int32_t>(stored << 8) >> 8;
    }
    default: return static_cast<std::int32_t>(low);
  }
}

std::vector<double> Gains(std::mt19937& gen) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> gains = {
      // powers of two and exact short products
      0.5, 0.25, 2.0, 4.0, 1.0 / 1024, std::ldexp(1.0, -20), 1024.0, -0.5, -2.0, 0.0, -0.0, 1.0, -1.0,
      // ties for many samples
      1.5, 2.5, 0.75, 0.375, 3.5, -0.75, 12.5, 0.125 * 3,
      // float gains inside and at the edge of 64
      static_cast<float>(0.7), static_cast<float>(0.1), static_cast<float>(63.99), 64.0, -63.5, 63.75,
      // the edge where every product still fits 16 bits, and 1 from below
      0.99998, std::nextafter(0.99998, 0.0), 0.99997, 1.0 - std::ldexp(1.0, -20), std::nextafter(1.0, 0.0),
      // wider gains and the edge of the exact kernels
      1.01, 3.3, -3.3, 1000.7, 65534.99, std::nextafter(65535.0, 0.0), 65535.0, -65535.0, 70000.3, 1e6,
      // inexact gains with many bits
      0.7, 0.1, 1.0 / 3.0, -0.7, 0.9999, 0.0001 * 7919, 1.0 / 7.0,
      // tiny, not finite
      1e-300, 5e-324, 1e-5, std::numeric_limits<double>::quiet_NaN(), inf, -inf};
  // Next to ties: the double product lands on the half while the exact one does not.
  for (double t : {0.5, 1.5, 0.75, 2.5, 0.375, 0.1, 0.7})
    for (double to : {0.0, 4.0}) gains.push_back(std::nextafter(t, to));
  std::uniform_real_distribution<double> unit(-2.0, 2.0), exponent(-24.0, 17.0);
  for (int i = 0; i < 24; ++i) gains.push_back(unit(gen));
  for (int i = 0; i < 24; ++i) gains.push_back((i % 2 ? -1.0 : 1.0) * std::exp2(exponent(gen)));
  return gains;
}

std::vector<std::int32_t> Samples(int bits, std::size_t count, std::mt19937& gen) {
  const std::int64_t lo = bits == 8 ? 0 : -(std::int64_t{1} << (bits - 1));
  const std::int64_t hi = bits == 8 ? 255 : (std::int64_t{1} << (bits - 1)) - 1;
  std::vector<std::int32_t> v = {static_cast<std::int32_t>(lo),     static_cast<std::int32_t>(hi),    0, 1, -1, 127,
                                 static_cast<std::int32_t>(lo + 1), static_cast<std::int32_t>(hi - 1)};
  if (bits == 8) v = {0, 255, 127, 128, 126, 1, 254, 3};
  std::uniform_int_distribution<std::int64_t> any(lo, hi);
  std::uniform_int_distribution<int> small(-40, 40);
  while (v.size() < count)
    v.push_back(static_cast<std::int32_t>(v.size() % 4 == 0 ? small(gen) + (bits == 8 ? 127 : 0) : any(gen)));
  return v;
}

std::shared_ptr<TALAudioBuffer> Filled(int bits, int channels, const std::vector<std::int32_t>& items) {
  const auto frames = static_cast<std::uint32_t>(items.size() / static_cast<std::size_t>(channels));
  auto b = TALAudioBuffer::CreateSize(44100, bits, channels, static_cast<int>(frames));
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(channels); ++c)
      b->SetItem(i, c, items[i * static_cast<std::uint32_t>(channels) + c]);
  return b;
}

// Each kernel this processor runs, from the scalar code up, chosen in turn for the whole
// fixture; the widest is chosen again after it.
class ALAudioBufferGain : public testing::TestWithParam<TGainVectors> {
 protected:
  void SetUp() override {
    SetGainVectorLimit(GetParam());
    if (GainVectors() != GetParam()) GTEST_SKIP() << "this processor does not run these kernels";
  }
  void TearDown() override { SetGainVectorLimit(TGainVectors::Avx512); }
};

std::string KernelName(const testing::TestParamInfo<TGainVectors>& AInfo) {
  switch (AInfo.param) {
    case TGainVectors::Scalar: return "Scalar";
    case TGainVectors::Avx2: return "Avx2";
    default: return "Avx512";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ALAudioBufferGain,
                         testing::Values(TGainVectors::Scalar, TGainVectors::Avx2, TGainVectors::Avx512), KernelName);

TEST_P(ALAudioBufferGain, MultiplyByRealMatchesTheScalarReferenceForEveryWidth) {
  std::mt19937 gen(20261216);
  const std::vector<double> gains = Gains(gen);
  // Lengths around the vector kernels' steps of sixteen and thirty-two, in place and from a shared block.
  const std::size_t lengths[] = {1, 15, 16, 17, 31, 32, 33, 47, 1000};
  for (int bits : {8, 16, 24, 32}) {
    for (double gain : gains) {
      for (std::size_t length : lengths) {
        const int channels = length % 2 == 0 ? 2 : 1;
        const auto items = Samples(bits, length, gen);
        for (bool shared : {false, true}) {
          auto b = Filled(bits, channels, items);
          const auto other = shared ? TALAudioBuffer::CreateEx(*b) : nullptr;
          b->MultiplyByReal(gain);
          int wrong = 0;
          std::int32_t first = 0, expected = 0, got = 0;
          for (std::size_t k = 0; k < items.size(); ++k) {
            const auto i = static_cast<std::uint32_t>(k / static_cast<std::size_t>(channels));
            const auto c = static_cast<std::uint32_t>(k % static_cast<std::size_t>(channels));
            const std::int32_t want = Expected(bits, items[k], gain);
            const std::int32_t have = b->GetItem(i, c);
            if (want != have && wrong++ == 0) {
              first = items[k];
              expected = want;
              got = have;
            }
            if (other) {
              ASSERT_EQ(other->GetItem(i, c), items[k]);
            }
          }
          EXPECT_EQ(wrong, 0) << bits << " bits, gain " << std::hexfloat << gain << std::defaultfloat << ", length "
                              << length << (shared ? " shared" : "") << ": first " << first << " gave " << got
                              << ", expected " << expected;
        }
      }
    }
  }
}

// Every 16-bit sample with gains next to ties, where the double product rounds onto the half.
TEST_P(ALAudioBufferGain, EverySixteenBitSampleNextToTies) {
  std::vector<std::int32_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[static_cast<std::size_t>(i)] = i - 32768;
  for (double gain : {std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0), std::nextafter(1.5, 0.0),
                      std::nextafter(0.75, 1.0), 0.75, 2.5, static_cast<double>(static_cast<float>(0.7)), 0.7}) {
    auto b = Filled(16, 2, all);
    b->MultiplyByReal(gain);
    int wrong = 0;
    for (std::uint32_t k = 0; k < 65536; ++k) wrong += b->GetItem(k / 2, k % 2) != Expected(16, all[k], gain);
    EXPECT_EQ(wrong, 0) << std::hexfloat << gain;
  }
}

}  // namespace
