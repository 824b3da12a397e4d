/*
 * Copies and fills 8-, 16- and 32-bit items. Region forms check their arguments with CheckRoi and
 * walk rows by byte step through Walk or WalkInPlace. Run forms check with CheckLen and then loop
 * or memset. Each exported function is a typed wrapper over one of four templates.
 */
#include "platform/ipp/ippCopySet.h"

#include <cstring>

#include "platform/ipp/ippRegion.h"

using namespace ipp_detail;

namespace {

template <typename T>
IppStatus Copy(const T* pSrc, int srcStep, T* pDst, int dstStep, IppiSize roi) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roi); s != ippStsNoErr) return s;
  // The identity function copies item by item within each row, so source and destination may have
  // different steps.
  Walk(pSrc, srcStep, pDst, dstStep, roi, [](T v) { return v; });
  return ippStsNoErr;
}

template <typename T>
IppStatus Set(T value, T* pDst, int dstStep, IppiSize roi) {
  // pDst is passed as both operands, so one pointer and step are checked.
  if (IppStatus s = CheckRoi(pDst, dstStep, pDst, dstStep, roi); s != ippStsNoErr) return s;
  WalkInPlace(pDst, dstStep, roi, [value](T) { return value; });
  return ippStsNoErr;
}

template <typename T>
IppStatus SetRun(T val, T* pDst, int len) {
  if (IppStatus s = CheckLen(pDst, pDst, len); s != ippStsNoErr) return s;
  // CheckLen has already rejected null pointers and len <= 0, so the loop runs at least once.
  for (int i = 0; i < len; ++i) pDst[i] = val;
  return ippStsNoErr;
}

template <typename T>
IppStatus ZeroRun(T* pDst, int len) {
  if (IppStatus s = CheckLen(pDst, pDst, len); s != ippStsNoErr) return s;
  // All-zero bytes give the value 0 for each of these integer types. The cast to size_t comes
  // before the multiply, so the byte count is computed in size_t.
  std::memset(pDst, 0, sizeof(T) * static_cast<std::size_t>(len));
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiCopy_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  return Copy(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16s_C1R(const Ipp16s* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roiSize) {
  return Copy(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_32s_C1R(const Ipp32s* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roiSize) {
  return Copy(pSrc, srcStep, pDst, dstStep, roiSize);
}

IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  return Set(value, pDst, dstStep, roiSize);
}
IppStatus ippiSet_16s_C1R(Ipp16s value, Ipp16s* pDst, int dstStep, IppiSize roiSize) {
  return Set(value, pDst, dstStep, roiSize);
}
IppStatus ippiSet_32s_C1R(Ipp32s value, Ipp32s* pDst, int dstStep, IppiSize roiSize) {
  return Set(value, pDst, dstStep, roiSize);
}

IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len) { return SetRun(val, pDst, len); }
IppStatus ippsSet_16s(Ipp16s val, Ipp16s* pDst, int len) { return SetRun(val, pDst, len); }
IppStatus ippsSet_32s(Ipp32s val, Ipp32s* pDst, int len) { return SetRun(val, pDst, len); }

IppStatus ippsZero_8u(Ipp8u* pDst, int len) { return ZeroRun(pDst, len); }
IppStatus ippsZero_16s(Ipp16s* pDst, int len) { return ZeroRun(pDst, len); }
IppStatus ippsZero_32s(Ipp32s* pDst, int len) { return ZeroRun(pDst, len); }
