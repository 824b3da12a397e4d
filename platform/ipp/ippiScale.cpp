/*
 * Integer-to-integer full-range scalings over a strided region: each function checks the region
 * with CheckRoi and returns any failing status untouched, then has Walk apply its per-sample
 * mapping. The narrowing ones choose, by the hint, between keeping the top bits and a rounded
 * division.
 */
#include "platform/ipp/ippiScale.h"

#include "platform/ipp/ippRegion.h"

using namespace ipp_detail;

IppStatus ippiScale_8u16s_C1R(const Ipp8u* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roiSize) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roiSize); s != ippStsNoErr) return s;
  // Example: 128 gives 128 * 257 - 32768 = 128.
  Walk(pSrc, srcStep, pDst, dstStep, roiSize, [](Ipp8u v) { return static_cast<Ipp16s>(v * 257 - 32768); });
  return ippStsNoErr;
}

IppStatus ippiScale_8u32s_C1R(const Ipp8u* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roiSize) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roiSize); s != ippStsNoErr) return s;
  // The product is formed in 64 bits: 255 * 16843009 = 4294967295 would overflow int. Minus 2^31
  // it gives INT32_MAX.
  Walk(pSrc, srcStep, pDst, dstStep, roiSize,
       [](Ipp8u v) { return static_cast<Ipp32s>(static_cast<std::int64_t>(v) * 16843009 - 2147483648LL); });
  return ippStsNoErr;
}

IppStatus ippiScale_16s8u_C1R(const Ipp16s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                              IppHintAlgorithm hint) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roiSize); s != ippStsNoErr) return s;
  if (hint == ippAlgHintFast) {
    // v + 32768 lies in 0 .. 65535, so the shift keeps its top byte: -32768 gives 0 and 32767
    // gives 255.
    Walk(pSrc, srcStep, pDst, dstStep, roiSize, [](Ipp16s v) { return static_cast<Ipp8u>((v + 32768) >> 8); });
  } else {
    Walk(pSrc, srcStep, pDst, dstStep, roiSize,
         [](Ipp16s v) { return static_cast<Ipp8u>(DivRoundEven(std::int64_t{v} + 32768, 257)); });
  }
  return ippStsNoErr;
}

IppStatus ippiScale_32s8u_C1R(const Ipp32s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                              IppHintAlgorithm hint) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roiSize); s != ippStsNoErr) return s;
  if (hint == ippAlgHintFast) {
    // Flipping the sign bit equals adding 2^31 as an unsigned value, so the top byte is the code.
    Walk(pSrc, srcStep, pDst, dstStep, roiSize,
         [](Ipp32s v) { return static_cast<Ipp8u>((static_cast<std::uint32_t>(v) ^ 0x80000000u) >> 24); });
  } else {
    Walk(pSrc, srcStep, pDst, dstStep, roiSize,
         [](Ipp32s v) { return static_cast<Ipp8u>(DivRoundEven(std::int64_t{v} + 2147483648LL, 16843009)); });
  }
  return ippStsNoErr;
}
