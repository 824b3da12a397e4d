#pragma once
// Full-range linear scaling between integer sample types over a strided region: the whole
// range of the source type maps onto the whole range of the target type (minimum to minimum,
// maximum to maximum).

#include "platform/ipp/ippTypes.h"

// 0 -> -32768, 255 -> 32767 (v * 257 - 32768), exact.
IppStatus ippiScale_8u16s_C1R(const Ipp8u* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roiSize);
// 0 -> INT32_MIN, 255 -> INT32_MAX (v * 16843009 - 2^31), exact.
IppStatus ippiScale_8u32s_C1R(const Ipp8u* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roiSize);
// Fast: the top 8 bits of the offset value; otherwise the nearest code (ties to even).
IppStatus ippiScale_16s8u_C1R(const Ipp16s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                              IppHintAlgorithm hint);
IppStatus ippiScale_32s8u_C1R(const Ipp32s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                              IppHintAlgorithm hint);
