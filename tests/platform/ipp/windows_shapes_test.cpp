/*
 * Checks the in-place window functions, which multiply the given samples by a window: buffers of
 * ones read the window itself, and a buffer of twos shows the product. A table over a 41-point
 * length checks the end, quarter and centre values of several shapes and their exact symmetry. The
 * other tests compare the Blackman parameter with Hann, trace how Kaiser scales its parameter,
 * push Kaiser to a huge parameter, and check that short or null data is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/ipp/ippsWindows.h"

namespace {

std::vector<double> Ones(int n) { return std::vector<double>(static_cast<std::size_t>(n), 1.0); }

struct WindowCase {
  const char* name;
  IppStatus (*apply)(Ipp64f*, int);
  double end, quarter, centre;  // values at n = 0, n = (N - 1) / 4 and n = (N - 1) / 2
};

IppStatus Blackman016(Ipp64f* p, int n) { return ippsWinBlackman_64f_I(p, n, -0.16); }
IppStatus KaiserZero(Ipp64f* p, int n) { return ippsWinKaiser_64f_I(p, n, 0.0f); }

TEST(WindowShapes, ValuesAtEndQuarterAndCentreOverOddLength) {
  const WindowCase cases[] = {
      {"Bartlett", ippsWinBartlett_64f_I, 0.0, 0.5, 1.0},
      {"Hamming", ippsWinHamming_64f_I, 0.08, 0.54, 1.0},
      {"Hann", ippsWinHann_64f_I, 0.0, 0.5, 1.0},
      {"Blackman -0.16", Blackman016, 0.0, 0.34, 1.0},
      {"Kaiser 0", KaiserZero, 1.0, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Ones(41);
    ASSERT_EQ(c.apply(w.data(), 41), ippStsNoErr);
    EXPECT_NEAR(w[0], c.end, 1e-12);
    EXPECT_NEAR(w[10], c.quarter, 1e-12);
    EXPECT_NEAR(w[20], c.centre, 1e-12);
    // Exact equality: the values at n and 40 - n must be bit-identical, not just close.
    for (int n = 0; n < 41; ++n) EXPECT_EQ(w[n], w[40 - n]) << n;
  }
}

TEST(WindowShapes, MultipliesTheDataInPlace) {
  std::vector<double> w(21, 2.0);
  ASSERT_EQ(ippsWinHamming_64f_I(w.data(), 21), ippStsNoErr);
  // A Hamming edge is 0.08, so a buffer of twos becomes 0.16 there and stays 2.0 at the centre n =
  // 10.
  EXPECT_NEAR(w[0], 0.16, 1e-12);
  EXPECT_NEAR(w[10], 2.0, 1e-12);
}

TEST(WindowShapes, BlackmanParameterMovesTheCosineWeights) {
  // alpha = 0: 0.5 - 0.5 cos(x), the Hann window.
  auto b = Ones(9);
  auto h = Ones(9);
  ippsWinBlackman_64f_I(b.data(), 9, 0.0);
  ippsWinHann_64f_I(h.data(), 9);
  for (int n = 0; n < 9; ++n) EXPECT_NEAR(b[n], h[n], 1e-12);
}

TEST(WindowShapes, KaiserScalesAlphaByTheHalfLength) {
  auto w = Ones(5);  // half length 2
  // The parameter 0.5 times the half length 2 gives 1, so the edge is I0(0)/I0(1) = 1/I0(1) and
  // the centre is I0(1)/I0(1) = 1.
  ASSERT_EQ(ippsWinKaiser_64f_I(w.data(), 5, 0.5f), ippStsNoErr);
  const double i0of1 = 1.2660658777520082;  // I0(1)
  EXPECT_NEAR(w[0], 1.0 / i0of1, 1e-12);
  EXPECT_NEAR(w[2], 1.0, 1e-12);
  // n = 1: I0(0.5 * sqrt(3)) / I0(1).
  EXPECT_NEAR(w[1], 1.1964743299133564 / i0of1, 1e-9);
}

TEST(WindowShapes, KaiserWithAHugeParameterStaysFinite) {
  auto w = Ones(41);
  ASSERT_EQ(ippsWinKaiser_64f_I(w.data(), 41, 200.0f), ippStsNoErr);
  for (double v : w) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(w[20], 1.0, 1e-12);
  EXPECT_LT(w[0], 1e-300);
}

TEST(WindowShapes, ShortOrMissingDataIsRefusedUnchanged) {
  auto w = Ones(2);
  EXPECT_EQ(ippsWinHamming_64f_I(w.data(), 2), ippStsSizeErr);
  EXPECT_EQ(w, Ones(2));
  EXPECT_EQ(ippsWinBartlett_64f_I(nullptr, 5), ippStsNullPtrErr);
}

}  // namespace
