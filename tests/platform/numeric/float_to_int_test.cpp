/*
 * Checks numeric::FloatToIntClipped on a table of samples and byte widths: the value is scaled to
 * the width's signed range, rounded toward minus infinity and clipped there, and NaN gives 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/numeric/FloatToInt.h"

namespace {

// -1e-12 at four bytes gives -1, not 0, because rounding goes down. 2.0 and infinity clip to
// 32767.
TEST(FloatToInt, ScalesRoundsDownAndClipsAtFullScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    unsigned bytes;
    std::int32_t expected;
  } cases[] = {
      {0.5, 1, 64},
      {-0.5, 1, -64},
      {0.999, 1, 127},
      {1.0, 1, 127},
      {-1.0, 1, -128},
      {0.5, 2, 16383},
      {-0.5, 2, -16384},
      {2.0, 2, 32767},
      {-3.0, 2, -32768},
      {0.5, 3, 4194303},
      {1.0, 3, 0x7FFFFF},
      {-1.0, 3, -0x800000},
      {0.5, 4, 1073741823},
      {-0.5, 4, -1073741824},
      {1.0, 4, 2147483647},
      {-1.0, 4, -2147483647 - 1},
      {nan, 1, 0},
      {nan, 4, 0},
      {0.0, 4, 0},
      {-1e-12, 4, -1},
      {std::numeric_limits<double>::infinity(), 2, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(numeric::FloatToIntClipped(c.x, c.bytes), c.expected) << c.x << " " << c.bytes;
}

}  // namespace
