/*
 * Tests integer arithmetic, copy, set and scale routines on 8-, 16- and 32-bit data. The image
 * forms take steps in bytes and a width-by-height region, so a step of several items with width 1
 * touches one column, for example one channel. Results saturate to the type's range. With a scale
 * factor the result is divided by 2^scale, and the expected values show ties rounding to even.
 * Division by a zero item gives a warning and the extremes, a zero constant divisor gives an error
 * and leaves the data unchanged, and null pointers, zero lengths and zero steps are refused.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "platform/ipp/ippArithInt.h"
#include "platform/ipp/ippCopySet.h"
#include "platform/ipp/ippiScale.h"

namespace {

using V16 = std::vector<Ipp16s>;
using V8 = std::vector<Ipp8u>;

// A region one row high and n wide, so a single row covers the whole vector.
IppiSize Line(std::size_t n) { return IppiSize{static_cast<int>(n), 1}; }
// Steps are in bytes, two per Ipp16s; with a one-row region the step only has to be valid, it
// never moves to a second row.
int Bytes16(const V16& v) { return static_cast<int>(v.size() * 2); }

TEST(ArithInt16, BufferOperationsSaturateAndRoundTiesToEven) {
  struct Case {
    const char* name;
    IppStatus (*fn)(const Ipp16s*, int, Ipp16s*, int, IppiSize, int);
    V16 dst, src, expected;
    int scale;
  } cases[] = {
      {"add", ippiAdd_16s_C1IRSfs, {30000, -30000, 5}, {10000, -10000, -7}, {32767, -32768, -2}, 0},
      {"add halved", ippiAdd_16s_C1IRSfs, {3, 5, -3}, {2, 2, -2}, {2, 4, -2}, 1},
      {"sub", ippiSub_16s_C1IRSfs, {-30000, 30000, 1}, {10000, -10000, 4}, {-32768, 32767, -3}, 0},
      {"mul", ippiMul_16s_C1IRSfs, {300, -300, 7}, {300, 300, -3}, {32767, -32768, -21}, 0},
      {"div", ippiDiv_16s_C1IRSfs, {5, 7, -5, -32768, 9}, {2, 2, 2, -1, 3}, {2, 4, -2, 32767, 3}, 0},
  };
  for (auto& c : cases) {
    V16 d = c.dst;
    EXPECT_EQ(c.fn(c.src.data(), Bytes16(c.src), d.data(), Bytes16(d), Line(d.size()), c.scale), ippStsNoErr) << c.name;
    EXPECT_EQ(d, c.expected) << c.name;
  }
}

// Items are 100/0, -100/0, 0/0 and 6/3. The status is a warning, and the last item is still
// computed.
TEST(ArithInt16, DivisionByZeroItemsGiveTheExtremesAndWarn) {
  V16 d{100, -100, 0, 6}, s{0, 0, 0, 3};
  EXPECT_EQ(ippiDiv_16s_C1IRSfs(s.data(), 8, d.data(), 8, Line(4), 0), ippStsDivByZero);
  EXPECT_EQ(d, (V16{32767, -32768, 0, 2}));
}

// A 4-byte step is two items, so with width 1 only items 0 and 2 change: 30000+10000 saturates to
// 32767. The second call starts at item 1 and subtracts 5 from the odd items only.
TEST(ArithInt16, StridedColumnTouchesOnlyItsChannel) {
  V16 d{30000, 1, 30000, 2}, s{10000, 9, 10000, 9};
  ASSERT_EQ(ippiAdd_16s_C1IRSfs(s.data(), 4, d.data(), 4, IppiSize{1, 2}, 0), ippStsNoErr);
  EXPECT_EQ(d, (V16{32767, 1, 32767, 2}));
  ASSERT_EQ(ippiAddC_16s_C1IRSfs(-5, d.data() + 1, 4, IppiSize{1, 2}, 0), ippStsNoErr);
  EXPECT_EQ(d, (V16{32767, -4, 32767, -3}));
}

// The 8-bit expected values trace as 250+10 saturating to 255, 5-10 to 0 and 100*3 to 255. For
// division, 5/2=2.5 gives 2, 7/2=3.5 gives 4, 255/2=127.5 gives 128 and 1/2=0.5 gives 0.
TEST(ArithIntConst, EightBitCodesSaturate) {
  struct Case {
    const char* name;
    IppStatus (*fn)(Ipp8u, Ipp8u*, int, int);
    Ipp8u val;
    V8 in, expected;
  } cases[] = {
      {"add", ippsAddC_8u_ISfs, 10, {250, 0, 100}, {255, 10, 110}},
      {"add 255", ippsAddC_8u_ISfs, 255, {1, 0}, {255, 255}},
      {"sub", ippsSubC_8u_ISfs, 10, {5, 200}, {0, 190}},
      {"mul", ippsMulC_8u_ISfs, 3, {100, 20}, {255, 60}},
      {"div", ippsDivC_8u_ISfs, 2, {5, 7, 255, 1}, {2, 4, 128, 0}},
  };
  for (auto& c : cases) {
    V8 d = c.in;
    EXPECT_EQ(c.fn(c.val, d.data(), static_cast<int>(d.size()), 0), ippStsNoErr) << c.name;
    EXPECT_EQ(d, c.expected) << c.name;
    V8 out(c.in.size());
    // Only the add case also checks the out-of-place form, against the same expected values.
    if (c.fn == ippsAddC_8u_ISfs) {
      ippsAddC_8u_Sfs(c.in.data(), c.val, out.data(), static_cast<int>(out.size()), 0);
      EXPECT_EQ(out, c.expected) << c.name;
    }
  }
}

TEST(ArithIntConst, SixteenAndThirtyTwoBitSaturate) {
  V16 d{32000, -32000, 7, -7};
  ASSERT_EQ(ippsAddC_16s_ISfs(1000, d.data(), 4, 0), ippStsNoErr);
  EXPECT_EQ(d, (V16{32767, -31000, 1007, 993}));
  V16 q{5, 7, -5, -7};
  // -7/2 = -3.5 rounds to the even -4.
  ASSERT_EQ(ippsDivC_16s_ISfs(2, q.data(), 4, 0), ippStsNoErr);
  EXPECT_EQ(q, (V16{2, 4, -2, -4}));
  V16 out(4);
  // This multiplies the sums from above by -2: 32767 gives -65534, clamped to -32768, and -31000
  // gives 62000, clamped to 32767.
  ASSERT_EQ(ippsMulC_16s_Sfs(d.data(), -2, out.data(), 4, 0), ippStsNoErr);
  EXPECT_EQ(out, (V16{-32768, 32767, -2014, -1986}));

  std::vector<Ipp32s> w{INT_MAX, INT_MIN, 5};
  ASSERT_EQ(ippsAddC_32s_ISfs(1, w.data(), 3, 0), ippStsNoErr);
  EXPECT_EQ(w, (std::vector<Ipp32s>{INT_MAX, INT_MIN + 1, 6}));
  // INT_MIN+1-2 saturates at INT_MIN. The multiply below then sends INT_MAX-2 to INT_MIN and
  // INT_MIN to INT_MAX.
  ASSERT_EQ(ippsSubC_32s_ISfs(2, w.data(), 3, 0), ippStsNoErr);
  EXPECT_EQ(w, (std::vector<Ipp32s>{INT_MAX - 2, INT_MIN, 4}));
  ASSERT_EQ(ippsMulC_32s_ISfs(-2, w.data(), 3, 0), ippStsNoErr);
  EXPECT_EQ(w, (std::vector<Ipp32s>{INT_MIN, INT_MAX, -8}));
}

// Unlike a zero item in a divisor buffer, a zero constant is an error, and no item is written.
TEST(ArithIntConst, ZeroConstantDivisorChangesNothing) {
  V8 d8{9, 8};
  EXPECT_EQ(ippsDivC_8u_ISfs(0, d8.data(), 2, 0), ippStsDivByZeroErr);
  EXPECT_EQ(d8, (V8{9, 8}));
  V16 d16{9, -8};
  EXPECT_EQ(ippiDivC_16s_C1IRSfs(0, d16.data(), 4, IppiSize{1, 1}, 0), ippStsDivByZeroErr);
  EXPECT_EQ(d16, (V16{9, -8}));
}

// Each bad argument has its own status, and the data is left as it was.
TEST(ArithInt, BadArgumentsAreRefused) {
  V16 d{1};
  EXPECT_EQ(ippsAddC_16s_ISfs(1, nullptr, 1, 0), ippStsNullPtrErr);
  EXPECT_EQ(ippsAddC_16s_ISfs(1, d.data(), 0, 0), ippStsSizeErr);
  EXPECT_EQ(ippiAdd_16s_C1IRSfs(d.data(), 0, d.data(), 2, IppiSize{1, 1}, 0), ippStsStepErr);
  EXPECT_EQ(d, (V16{1}));
}

TEST(CopySet, RunsAndColumns) {
  V16 d{1, 2, 3, 4, 5, 6};
  // A 4-byte step with height 3 sets items 1, 3 and 5. The copy below reads items 0, 2 and 4 into
  // the odd items of t.
  ASSERT_EQ(ippiSet_16s_C1R(-9, d.data() + 1, 4, IppiSize{1, 3}), ippStsNoErr);
  EXPECT_EQ(d, (V16{1, -9, 3, -9, 5, -9}));
  V16 t(6, 0);
  ASSERT_EQ(ippiCopy_16s_C1R(d.data(), 4, t.data() + 1, 4, IppiSize{1, 3}), ippStsNoErr);
  EXPECT_EQ(t, (V16{0, 1, 0, 3, 0, 5}));
  V8 b(5, 1);
  ASSERT_EQ(ippsSet_8u(127, b.data(), 4), ippStsNoErr);
  EXPECT_EQ(b, (V8{127, 127, 127, 127, 1}));
  ASSERT_EQ(ippsZero_8u(b.data(), 2), ippStsNoErr);
  EXPECT_EQ(b, (V8{0, 0, 127, 127, 1}));
  std::vector<Ipp32s> w(3, 7);
  // An 8-byte step is two Ipp32s, so rows start at items 0 and 2.
  ASSERT_EQ(ippiSet_32s_C1R(-1, w.data(), 8, IppiSize{1, 2}), ippStsNoErr);
  EXPECT_EQ(w, (std::vector<Ipp32s>{-1, 7, -1}));
  EXPECT_EQ(ippsSet_32s(1, w.data(), 0), ippStsSizeErr);
}

// The expected 16-bit values fit code*257 - 32768 (127 gives -129, 128 gives 128) and the 32-bit
// values fit code*16843009 - 2^31. Both hints map -129 back to 127.
TEST(Scale, FullRangeEndPoints) {
  const V8 codes{0, 127, 128, 255};
  V16 s16(4);
  ASSERT_EQ(ippiScale_8u16s_C1R(codes.data(), 1, s16.data(), 2, IppiSize{1, 4}), ippStsNoErr);
  EXPECT_EQ(s16, (V16{-32768, -129, 128, 32767}));
  std::vector<Ipp32s> s32(4);
  ASSERT_EQ(ippiScale_8u32s_C1R(codes.data(), 1, s32.data(), 4, IppiSize{1, 4}), ippStsNoErr);
  EXPECT_EQ(s32, (std::vector<Ipp32s>{INT_MIN, -8421505, 8421504, INT_MAX}));

  const V16 w16{-32768, 0, 32767, -129};
  for (IppHintAlgorithm hint : {ippAlgHintFast, ippAlgHintAccurate}) {
    V8 out(4);
    ASSERT_EQ(ippiScale_16s8u_C1R(w16.data(), 2, out.data(), 1, IppiSize{1, 4}, hint), ippStsNoErr);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 128);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], 127) << hint;  // an 8-bit code survives the way there and back
  }
  const std::vector<Ipp32s> w32{INT_MIN, 0, INT_MAX};
  V8 out(3);
  ASSERT_EQ(ippiScale_32s8u_C1R(w32.data(), 4, out.data(), 1, IppiSize{1, 3}, ippAlgHintFast), ippStsNoErr);
  EXPECT_EQ(out, (V8{0, 128, 255}));
}

}  // namespace
