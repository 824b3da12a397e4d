#include "platform/ipp/ippsWindows.h"

#include <cmath>
#include <numbers>

namespace {

IppStatus CheckArgs(const Ipp64f* data, int len) {
  if (data == nullptr) return ippStsNullPtrErr;
  if (len < 3) return ippStsSizeErr;
  return ippStsNoErr;
}

// Multiplies every item by a cosine-sum window a0 - a1 cos(x) + a2 cos(2x), x = 2 pi n / (N - 1).
// Windows are computed for the first half and mirrored, so designs keep an exact linear phase.
IppStatus ApplyCosineSum(Ipp64f* data, int len, double a0, double a1, double a2) {
  if (IppStatus st = CheckArgs(data, len); st != ippStsNoErr) return st;
  const double step = 2.0 * std::numbers::pi / static_cast<double>(len - 1);
  for (int n = 0; 2 * n <= len - 1; ++n) {
    const double x = step * n;
    const double w = a0 - a1 * std::cos(x) + a2 * std::cos(2.0 * x);
    data[n] *= w;
    if (len - 1 - n != n) data[len - 1 - n] *= w;
  }
  return ippStsNoErr;
}

// e^-x I0(x), I0 being the modified Bessel function of the first kind and order zero: the power
// series for moderate arguments, the asymptotic series where I0 itself would overflow.
double ScaledBesselI0(double x) {
  x = std::fabs(x);
  if (x > 500.0) {
    const double r = 1.0 / (8.0 * x);
    return (1.0 + r * (1.0 + 4.5 * r * (1.0 + 25.0 / 3.0 * r))) / std::sqrt(2.0 * std::numbers::pi * x);
  }
  const double q = x * x / 4.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 2000; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum * std::exp(-x);
}

}  // namespace

IppStatus ippsWinBartlett_64f_I(Ipp64f* pSrcDst, int len) {
  if (IppStatus st = CheckArgs(pSrcDst, len); st != ippStsNoErr) return st;
  const double last = static_cast<double>(len - 1);
  for (int n = 0; 2 * n <= len - 1; ++n) {
    const double w = 2.0 * n / last;
    pSrcDst[n] *= w;
    if (len - 1 - n != n) pSrcDst[len - 1 - n] *= w;
  }
  return ippStsNoErr;
}

IppStatus ippsWinBlackman_64f_I(Ipp64f* pSrcDst, int len, Ipp64f alpha) {
  return ApplyCosineSum(pSrcDst, len, (alpha + 1.0) / 2.0, 0.5, -alpha / 2.0);
}

IppStatus ippsWinHamming_64f_I(Ipp64f* pSrcDst, int len) { return ApplyCosineSum(pSrcDst, len, 0.54, 0.46, 0.0); }

IppStatus ippsWinHann_64f_I(Ipp64f* pSrcDst, int len) { return ApplyCosineSum(pSrcDst, len, 0.5, 0.5, 0.0); }

IppStatus ippsWinKaiser_64f_I(Ipp64f* pSrcDst, int len, Ipp32f alpha) {
  if (IppStatus st = CheckArgs(pSrcDst, len); st != ippStsNoErr) return st;
  const double half = static_cast<double>(len - 1) / 2.0;
  const double a = static_cast<double>(alpha);
  const double top = std::fabs(a * half);
  const double norm = ScaledBesselI0(top);
  for (int n = 0; n < len; ++n) {
    const double d = n - half;
    const double x = std::fabs(a * std::sqrt(std::fmax(0.0, half * half - d * d)));
    pSrcDst[n] *= std::exp(x - top) * ScaledBesselI0(x) / norm;
  }
  return ippStsNoErr;
}
