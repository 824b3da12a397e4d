/*
 * Tests the FIR designers directly: low-pass, high-pass, band-pass and band-stop calculations, the
 * SLFilterCalc dispatcher, and SLApplyWindow. It checks tap counts and symmetry, exact rectangular
 * low-pass taps, Hamming end scaling, unit gain at Nyquist for high-pass and band-stop, cut-offs
 * at and beyond Nyquist, equivalences between designs, and that a call replaces its output vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio_chain/SLFilterCalc.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The response at Nyquist, since e^(−jπk) = (−1)^k.
double AlternatingSum(const std::vector<double>& h) {
  double s = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) s += (i % 2 == 0) ? h[i] : -h[i];
  return s;
}

// The response at DC.
double Sum(const std::vector<double>& h) {
  double s = 0.0;
  for (double v : h) s += v;
  return s;
}

TEST(FirDesign, OddOrdersKeepTheirLengthEvenOrdersGrowByOne) {
  const struct {
    int order;
    std::size_t taps;
  } cases[] = {{41, 41}, {40, 41}, {5, 5}, {6, 7}, {1, 1}, {0, 1}, {-3, 1}};
  for (const auto& c : cases) {
    std::vector<double> h;
    SLRealLowPassCalc(h, c.order, wtHamming, 1.0, 44100.0, 5000.0);
    EXPECT_EQ(h.size(), c.taps) << c.order;
    // Every design here is symmetric, i.e. linear phase.
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i], h[h.size() - 1 - i]);
  }
}

TEST(FirDesign, LowPassAtHalfTheNyquistFrequency) {
  std::vector<double> h;
  SLRealLowPassCalc(h, 41, wtRect, 1.0, 48000.0, 12000.0);  // f = 0.5
  ASSERT_EQ(h.size(), 41u);
  // With f = 0.5 the centre is f itself, and taps k from centre are sin(0.5πk)/(πk): 1/π at ±1,
  // about 0 at ±2, −1/(3π) at ±3.
  EXPECT_EQ(h[20], 0.5);
  EXPECT_DOUBLE_EQ(h[19], 1.0 / kPi);
  EXPECT_DOUBLE_EQ(h[21], 1.0 / kPi);
  EXPECT_NEAR(h[18], 0.0, 1e-16);
  EXPECT_NEAR(h[22], 0.0, 1e-16);
  EXPECT_DOUBLE_EQ(h[17], -1.0 / (3.0 * kPi));
}

TEST(FirDesign, HammingScalesTheOutermostTapsByPointZeroEight) {
  std::vector<double> rect, hamming;
  SLRealLowPassCalc(rect, 41, wtRect, 1.0, 44100.0, 3000.0);
  SLRealLowPassCalc(hamming, 41, wtHamming, 1.0, 44100.0, 3000.0);
  // The Hamming window at its ends is 0.54 − 0.46 = 0.08.
  EXPECT_NEAR(hamming[0], rect[0] * 0.08, 1e-15);
  EXPECT_NEAR(hamming[40], rect[40] * 0.08, 1e-15);
  EXPECT_DOUBLE_EQ(hamming[20], rect[20]);
  const double f = 2.0 * 3000.0 / 44100.0;
  // Tap 25 is five from the centre: sin(f·5π)/(5π) with f = 2 × 3000/44100.
  EXPECT_DOUBLE_EQ(rect[25], std::sin(f * (kPi * 5)) / (kPi * 5));
}

// Unit gain at the Nyquist frequency for every centre parity: the alternating sum of the taps
// is the response there (with the sign of the centre's parity).
TEST(FirDesign, HighPassAndBandStopHaveUnitGainAtNyquistForEvenAndOddCentres) {
  // Orders 41 and 43 have centres 20 and 21; orders 7 and 9 have centres 3 and 4, covering both
  // parities.
  for (int order : {41, 43, 7, 9}) {
    for (TSLWindowType w : {wtRect, wtHamming, wtBlackman}) {
      SCOPED_TRACE(::testing::Message() << "order " << order << " window " << w);
      std::vector<double> hp, bs;
      SLRealHighPassCalc(hp, order, w, 0.16, 44100.0, 6000.0);
      SLRealBandStopCalc(bs, order, w, 0.16, 44100.0, 9000.0, 4000.0);
      EXPECT_NEAR(std::fabs(AlternatingSum(hp)), 1.0, 1e-12);
      EXPECT_NEAR(std::fabs(AlternatingSum(bs)), 1.0, 1e-12);
    }
  }
  std::vector<double> hp;
  SLRealHighPassCalc(hp, 41, wtHamming, 1.0, 44100.0, 5000.0);
  EXPECT_NEAR(AlternatingSum(hp), 1.0, 1e-12);  // centre 20: +1
  EXPECT_NEAR(Sum(hp), 0.0, 0.01);              // and it blocks DC
}

TEST(FirDesign, CutOffAtNyquistGivesFiniteNearZeroTaps) {
  std::vector<double> hp, bs;
  // A cut-off of 22050 Hz is Nyquist at 44100 Hz, so there is nothing left to pass.
  SLRealHighPassCalc(hp, 41, wtHamming, 1.0, 44100.0, 22050.0);
  SLRealBandStopCalc(bs, 41, wtHamming, 1.0, 44100.0, 22050.0, 0.0);
  for (double v : hp) EXPECT_LT(std::fabs(v), 1e-9);
  for (double v : bs) EXPECT_LT(std::fabs(v), 1e-9);
}

TEST(FirDesign, CutOffBeyondNyquistStaysFinite) {
  std::vector<double> hp;
  // 10666.67 Hz is far above the 5512.5 Hz Nyquist of an 11025 Hz rate.
  SLRealHighPassCalc(hp, 41, wtHamming, 1.0, 11025.0, 10666.67);
  for (double v : hp) EXPECT_TRUE(std::isfinite(v));
}

TEST(FirDesign, BandPassFromZeroEqualsTheLowPassAtItsUpperEdge) {
  std::vector<double> bp, lp;
  // Edges 7000 and 0 Hz, given in that order.
  SLRealBandPassCalc(bp, 41, wtRect, 1.0, 44100.0, 7000.0, 0.0);
  SLRealLowPassCalc(lp, 41, wtRect, 1.0, 44100.0, 7000.0);
  ASSERT_EQ(bp.size(), lp.size());
  for (std::size_t i = 0; i < bp.size(); ++i) EXPECT_NEAR(bp[i], lp[i], 1e-15) << i;
}

TEST(FirDesign, BandPassOfZeroWidthIsAllZero) {
  std::vector<double> bp;
  // Equal edges leave a band of zero width.
  SLRealBandPassCalc(bp, 41, wtHamming, 1.0, 44100.0, 1000.0, 1000.0);
  for (double v : bp) EXPECT_EQ(v, 0.0);
}

TEST(FirDesign, ARecallReplacesLengthAndContents) {
  // The prefilled 100 sevens must be replaced entirely by the 11 designed taps.
  std::vector<double> h(100, 7.0);
  SLRealBandPassCalc(h, 11, wtHanning, 1.0, 44100.0, 2000.0, 1000.0);
  std::vector<double> fresh;
  SLRealBandPassCalc(fresh, 11, wtHanning, 1.0, 44100.0, 2000.0, 1000.0);
  EXPECT_EQ(h, fresh);
}

TEST(FirDesign, FilterCalcDispatchesByDesignType) {
  std::vector<double> lp, hp, bp, bs;
  SLRealLowPassCalc(lp, 21, wtKaiser, 0.3, 32000.0, 3000.0);
  SLRealHighPassCalc(hp, 21, wtKaiser, 0.3, 32000.0, 3000.0);
  SLRealBandPassCalc(bp, 21, wtKaiser, 0.3, 32000.0, 5000.0, 3000.0);
  SLRealBandStopCalc(bs, 21, wtKaiser, 0.3, 32000.0, 5000.0, 3000.0);
  const struct {
    TSLDesignFilterType type;
    const std::vector<double>* expected;
  } cases[] = {{fdftLowPass, &lp}, {fdftHighPass, &hp}, {fdftBandPass, &bp}, {fdftBandStop, &bs}};
  for (const auto& c : cases) {
    // A FIR request must return exactly the taps of the matching direct designer.
    auto info = SLFilterCalc(fkFIR, c.type, 21, 0.3, ifButterworth, wtKaiser, 32000.0, 5000.0, 3000.0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetTaps(), *c.expected) << c.type;
  }
  // An IIR request gives no result here.
  EXPECT_EQ(SLFilterCalc(fkIIR, fdftLowPass, 21, 0.3, ifButterworth, wtKaiser, 32000.0, 0.0, 3000.0), nullptr);
}

TEST(FirDesign, ApplyWindowChoosesTheKitWindow) {
  std::vector<double> ones(9, 1.0);
  auto rect = ones, bartlett = ones, blackman = ones;
  SLApplyWindow(rect, wtRect, 1.0);
  SLApplyWindow(bartlett, wtBartlett, 1.0);
  SLApplyWindow(blackman, wtBlackman, 0.16);
  EXPECT_EQ(rect, ones);
  // Index 2 of a 9-point Bartlett window is halfway up the triangle to its peak at index 4.
  EXPECT_DOUBLE_EQ(bartlett[2], 0.5);
  EXPECT_NEAR(blackman[0], 0.0, 1e-15);  // 0.42 - 0.5 + 0.08
  EXPECT_NEAR(blackman[4], 1.0, 1e-15);
}

}  // namespace
