/*
 * In-place element-wise scaling, division and addition over doubles, each checking its arguments
 * before touching any element.
 */
#include "platform/ipp/ippsArith64f.h"

namespace {

// The pointer is checked before the length, so a null pointer with length 0 gives
// ippStsNullPtrErr.
IppStatus CheckArgs(const void* data, int len) {
  if (data == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  return ippStsNoErr;
}

}  // namespace

IppStatus ippsMulC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len) {
  if (IppStatus st = CheckArgs(pSrcDst, len); st != ippStsNoErr) return st;
  for (int i = 0; i < len; ++i) pSrcDst[i] *= val;
  return ippStsNoErr;
}

IppStatus ippsDivC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len) {
  if (IppStatus st = CheckArgs(pSrcDst, len); st != ippStsNoErr) return st;
  // Checked after the arguments, so a bad pointer or length is reported before a zero divisor.
  // -0.0 also compares equal here.
  if (val == 0.0) return ippStsDivByZeroErr;
  for (int i = 0; i < len; ++i) pSrcDst[i] /= val;
  return ippStsNoErr;
}

IppStatus ippsAdd_64f_I(const Ipp64f* pSrc, Ipp64f* pSrcDst, int len) {
  if (pSrc == nullptr) return ippStsNullPtrErr;
  if (IppStatus st = CheckArgs(pSrcDst, len); st != ippStsNoErr) return st;
  for (int i = 0; i < len; ++i) pSrcDst[i] += pSrc[i];
  return ippStsNoErr;
}
