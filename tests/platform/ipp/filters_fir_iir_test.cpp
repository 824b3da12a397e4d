/*
 * Tests the 64-bit FIR filter and the 32-bit IIR filter and their delay lines. It also tests
 * element-wise arithmetic on double vectors. A FIR state from ippsFIRInitAlloc_64f keeps its input
 * history between calls, so the block, in-place and one-sample forms, and any split of a stream
 * into blocks, must give the same bits. Each processor kernel allowed by SetFIRVectorLimit must do
 * the same. An IIR state takes order+1 numerator and order+1 denominator taps, normalises them by
 * a0, and can start from a given history.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/ipp/ippsArith64f.h"
#include "platform/ipp/ippsFilters.h"

namespace {

// EXPECT_EQ is used because a function that returns a value cannot ASSERT. The returned pointer
// owns the state, and a null delay line starts from zero history.
IppsFIRStatePtr_64f MakeFir(const std::vector<double>& taps, const double* dly = nullptr) {
  IppsFIRState_64f* raw = nullptr;
  EXPECT_EQ(ippsFIRInitAlloc_64f(&raw, taps.data(), static_cast<int>(taps.size()), dly), ippStsNoErr);
  return IppsFIRStatePtr_64f(raw);
}

// A fixed seed keeps the noise the same on every run, with values in a 16-bit-like range.
std::vector<double> Noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-30000.0, 30000.0);
  std::vector<double> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

// With zero history, a unit impulse brings out the taps in order, then zeros once it has passed
// the last tap.
TEST(FirFilter, ImpulseReturnsTheTaps) {
  const std::vector<double> taps = {0.5, -0.25, 0.125, 2.0, -1.0};
  auto fir = MakeFir(taps);
  std::vector<double> x(8, 0.0);
  x[0] = 1.0;
  ASSERT_EQ(ippsFIR_64f_I(x.data(), 8, fir.get()), ippStsNoErr);
  for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_EQ(x[i], taps[i]);
  for (std::size_t i = taps.size(); i < 8; ++i) EXPECT_EQ(x[i], 0.0);
}

// Three fresh states see the same input, whole, one sample at a time and in mixed blocks, and
// their outputs must be exactly equal.
TEST(FirFilter, OneSampleBlockAndUnevenSplitsAreBitIdentical) {
  const auto taps = Noise(41, 1);
  const auto input = Noise(20000, 2);

  std::vector<double> whole(input.size());
  auto a = MakeFir(taps);
  ASSERT_EQ(ippsFIR_64f(input.data(), whole.data(), static_cast<int>(input.size()), a.get()), ippStsNoErr);

  std::vector<double> single(input.size());
  auto b = MakeFir(taps);
  for (std::size_t i = 0; i < input.size(); ++i) ippsFIROne_64f(input[i], &single[i], b.get());

  // Splits around the lane width and beyond the internal spare room.
  std::vector<double> split = input;
  auto c = MakeFir(taps);
  const int sizes[] = {1, 7, 8, 9, 3, 5000, 2, 4097, 15, 31, 6000};
  std::size_t at = 0;
  // k cycles through the 11 sizes, and the last block is cut to what remains.
  for (int k = 0; at < split.size(); k = (k + 1) % 11) {
    const int n = std::min<int>(sizes[k], static_cast<int>(split.size() - at));
    ippsFIR_64f_I(split.data() + at, n, c.get());
    at += static_cast<std::size_t>(n);
  }

  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(whole[i], single[i]) << i;
    ASSERT_EQ(whole[i], split[i]) << i;
  }
  // And it is the convolution.
  double ref = 0.0;
  // y[n] = sum of taps[k]*x[n-k]; at n = 1000 all 41 past samples are real input.
  for (std::size_t k = 0; k < taps.size(); ++k) ref += taps[k] * input[1000 - k];
  EXPECT_NEAR(whole[1000], ref, 1e-6);
}

TEST(FirFilter, DelayLineCarriesTheHistoryToAFreshState) {
  const auto taps = Noise(11, 3);
  const auto input = Noise(300, 4);
  auto a = MakeFir(taps);
  std::vector<double> out(input.size());
  ippsFIR_64f(input.data(), out.data(), 200, a.get());

  std::vector<double> dly(taps.size());
  ASSERT_EQ(ippsFIRGetDlyLine_64f(a.get(), dly.data()), ippStsNoErr);
  // After 200 samples the delay line holds the last 11 inputs, oldest first: input[189] up to
  // input[199].
  EXPECT_EQ(dly.back(), input[199]);
  EXPECT_EQ(dly.front(), input[189]);
  auto b = MakeFir(taps, dly.data());

  std::vector<double> rest_a(100), rest_b(100);
  ippsFIR_64f(input.data() + 200, rest_a.data(), 100, a.get());
  ippsFIR_64f(input.data() + 200, rest_b.data(), 100, b.get());
  EXPECT_EQ(rest_a, rest_b);

  // Setting zeros restarts the history.
  ippsFIRSetDlyLine_64f(b.get(), nullptr);
  double y = 1.0;
  ippsFIROne_64f(0.0, &y, b.get());
  EXPECT_EQ(y, 0.0);
}

// The block form on each kernel the processor runs, in place and out of place: the same bits
// for every tap count, split and value range (signed zeros, subnormal products, magnitudes far
// apart), as the one-sample form gives.
TEST(FirFilter, EveryKernelGivesTheSameBitsAsTheOneSampleForm) {
  // The tap counts and block sizes sit just below, at and above powers of two, where vector
  // kernels change between full lanes and remainders.
  const int tapCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 32, 33, 41, 63, 101, 257};
  const std::vector<std::vector<int>> splits = {
      {6000}, {1, 3, 4, 5, 31, 32, 33, 64, 100, 2048}, {4097, 7}, {40, 41, 42, 100, 101, 102, 256, 257, 258}};
  auto input = Noise(6000, 21);
  // Every 97th sample alternates +0.0 and -0.0, which compare equal but differ in bits.
  for (std::size_t i = 0; i < input.size(); i += 97) input[i] = (i / 97) % 2 ? -0.0 : 0.0;
  for (std::size_t i = 5; i < input.size(); i += 301) input[i] = 1e150;
  for (std::size_t i = 9; i < input.size(); i += 203) input[i] = -4.9e-310;
  for (const int len : tapCounts) {
    auto taps = Noise(static_cast<std::size_t>(len), 100 + static_cast<unsigned>(len));
    // A -0.0 first tap gives signed-zero products. A 1e-300 first tap times the -4.9e-310 samples
    // underflows.
    taps[0] = len % 2 ? -0.0 : 1e-300;
    std::vector<double> reference(input.size());
    auto one = MakeFir(taps);
    for (std::size_t i = 0; i < input.size(); ++i) ippsFIROne_64f(input[i], &reference[i], one.get());
    // FIRVectors in the trace reports the kernel actually in use under each limit.
    for (const TFIRVectors limit : {TFIRVectors::Portable, TFIRVectors::Avx2}) {
      SetFIRVectorLimit(limit);
      for (const auto& sizes : splits) {
        for (const bool inPlace : {true, false}) {
          SCOPED_TRACE(::testing::Message() << len << " taps, kernel " << static_cast<int>(FIRVectors()) << ", split "
                                            << sizes[0] << (inPlace ? ", in place" : ", out of place"));
          auto out = input;
          auto fir = MakeFir(taps);
          for (std::size_t at = 0, k = 0; at < out.size(); k = (k + 1) % sizes.size()) {
            const int n = std::min<int>(sizes[k], static_cast<int>(out.size() - at));
            if (inPlace) {
              ASSERT_EQ(ippsFIR_64f_I(out.data() + at, n, fir.get()), ippStsNoErr);
            } else {
              ASSERT_EQ(ippsFIR_64f(input.data() + at, out.data() + at, n, fir.get()), ippStsNoErr);
            }
            at += static_cast<std::size_t>(n);
          }
          // memcmp compares bits, so a -0.0 where the reference has 0.0 fails here, although ==
          // would pass it.
          ASSERT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(double)), 0);
        }
      }
    }
  }
  // Later tests run with the Avx2 limit.
  SetFIRVectorLimit(TFIRVectors::Avx2);
}

TEST(FirFilter, RefusesBadArguments) {
  IppsFIRState_64f* raw = nullptr;
  const double tap = 1.0;
  // A zero tap count is refused with the FIR length status, and no state is handed back.
  EXPECT_EQ(ippsFIRInitAlloc_64f(&raw, &tap, 0, nullptr), ippStsFIRLenErr);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(ippsFIRInitAlloc_64f(&raw, nullptr, 1, nullptr), ippStsNullPtrErr);
  auto fir = MakeFir({1.0});
  double x = 1.0;
  EXPECT_EQ(ippsFIR_64f_I(&x, 0, fir.get()), ippStsSizeErr);
}

// With order 2 the taps are b0 b1 b2 a0 a1 a2, and y = (b·x - a1 y1 - a2 y2) / a0. Here a0 = -1,
// so y = (-x1 + x2 - p y1)/(-1), which is the equation above.
TEST(IirFilter, TapsAreNormalisedByA0) {
  // The meter's high-pass: y[n] = x[n - 1] - x[n - 2] + p y[n - 1].
  const float p = 0.99715f;
  const float taps[] = {0.0f, -1.0f, 1.0f, -1.0f, p, 0.0f};
  IppsIIRState_32f* raw = nullptr;
  ASSERT_EQ(ippsIIRInitAlloc_32f(&raw, taps, 2, nullptr), ippStsNoErr);
  IppsIIRStatePtr_32f iir(raw);

  std::vector<float> x = {3.0f, 1.0f, -4.0f, 1.5f, 5.0f, 9.0f, 2.0f, 6.0f};
  std::vector<float> y = x;
  // The state carries over from the in-place call on the first 5 samples to the out-of-place call
  // on the last 3.
  ASSERT_EQ(ippsIIR_32f_I(y.data(), 5, iir.get()), ippStsNoErr);
  ASSERT_EQ(ippsIIR_32f(x.data() + 5, y.data() + 5, 3, iir.get()), ippStsNoErr);

  double x1 = 0, x2 = 0, y1 = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double r = x1 - x2 + static_cast<double>(p) * y1;
    EXPECT_NEAR(y[n], r, 1e-5) << n;
    x2 = x1;
    x1 = x[n];
    y1 = r;
  }
}

TEST(IirFilter, DelayLineAndUnevenLengthsFollowTheDifferenceEquation) {
  const float taps[] = {0.5f, 0.25f, -0.125f, 2.0f, -0.6f, 0.18f};  // a0 = 2
  const float dly[] = {1.0f, -2.0f, 0.5f, 0.75f};                   // x[-1], x[-2], y[-1], y[-2]
  IppsIIRState_32f* raw = nullptr;
  ASSERT_EQ(ippsIIRInitAlloc_32f(&raw, taps, 2, dly), ippStsNoErr);
  IppsIIRStatePtr_32f iir(raw);
  std::vector<float> x(40);
  // (n*37)%11 - 5 gives whole numbers from -5 to 5.
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>((n * 37) % 11) - 5.0f;
  std::vector<float> y = x;
  std::size_t at = 0;
  // The block lengths add up to the 40 samples.
  for (int n : {1, 2, 7, 4, 3, 23}) {
    ippsIIR_32f_I(y.data() + at, n, iir.get());
    at += static_cast<std::size_t>(n);
  }
  double x1 = 1, x2 = -2, y1 = 0.5, y2 = 0.75;
  for (std::size_t n = 0; n < x.size(); ++n) {
    // a1 = -0.6 and a2 = 0.18 enter with their signs flipped, and the sum is divided by a0 = 2.
    const double r = (0.5 * x[n] + 0.25 * x1 - 0.125 * x2 + 0.6 * y1 - 0.18 * y2) / 2.0;
    EXPECT_NEAR(y[n], r, 1e-5) << n;
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = r;
  }
}

// With constant input and zero history, y[0] = 0 and y[1] = 127 - 0. After that x1 - x2 is 0, so
// each output is p times the one before and decays toward zero, p being just below 1.
TEST(IirFilter, ConstantInputSettlesToZeroThroughTheDcBlocker) {
  const float p = 1.0f - 40.0f * 3.14159265f / 44100.0f;
  const float taps[] = {0.0f, -1.0f, 1.0f, -1.0f, p, 0.0f};
  IppsIIRState_32f* raw = nullptr;
  ASSERT_EQ(ippsIIRInitAlloc_32f(&raw, taps, 2, nullptr), ippStsNoErr);
  IppsIIRStatePtr_32f iir(raw);
  std::vector<float> x(44100, 127.0f);
  ippsIIR_32f_I(x.data(), 44100, iir.get());
  EXPECT_NEAR(x[1], 127.0f, 1e-3);
  EXPECT_LT(std::fabs(x.back()), 1e-3);
}

TEST(IirFilter, RefusesZeroA0AndOrderZero) {
  const float zero_a0[] = {1.0f, 0.0f, 0.0f, 0.5f};
  IppsIIRState_32f* raw = nullptr;
  // With order 1 the taps are b0 b1 a0 a1, so a0 is 0. The state is refused and none is handed
  // back.
  EXPECT_EQ(ippsIIRInitAlloc_32f(&raw, zero_a0, 1, nullptr), ippStsDivByZeroErr);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(ippsIIRInitAlloc_32f(&raw, zero_a0, 0, nullptr), ippStsIIROrderErr);
}

// Multiplying by -2, dividing by 4 and adding 0.5 trace to the expected vectors. A zero divisor is
// refused and the values are left unchanged.
TEST(TapArithmetic, ScaleDivideAndAdd) {
  std::vector<double> a = {1.0, -2.0, 4.0};
  const std::vector<double> b = {0.5, 0.5, 0.5};
  ASSERT_EQ(ippsMulC_64f_I(-2.0, a.data(), 3), ippStsNoErr);
  EXPECT_EQ(a, (std::vector<double>{-2.0, 4.0, -8.0}));
  ASSERT_EQ(ippsDivC_64f_I(4.0, a.data(), 3), ippStsNoErr);
  EXPECT_EQ(a, (std::vector<double>{-0.5, 1.0, -2.0}));
  ASSERT_EQ(ippsAdd_64f_I(b.data(), a.data(), 3), ippStsNoErr);
  EXPECT_EQ(a, (std::vector<double>{0.0, 1.5, -1.5}));
  EXPECT_EQ(ippsDivC_64f_I(0.0, a.data(), 3), ippStsDivByZeroErr);
  EXPECT_EQ(a, (std::vector<double>{0.0, 1.5, -1.5}));
}

}  // namespace
