#pragma once
// Integer samples to 32-bit floats of the same value, unscaled, over a strided region: row r
// starts r * step bytes after the start, its roi.width items lie next to each other. The chain
// reads one channel of interleaved audio as a region 1 wide, with the frame size as step.

#include "platform/ipp/ippTypes.h"

// Unsigned codes 0 .. 255 as they stand (no centring).
IppStatus ippiConvert_8u32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiConvert_16s32f_C1R(const Ipp16s* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize);
// Packed little-endian 24-bit samples (three bytes each), sign-extended.
IppStatus ippiConvert_24s32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize);
// Large values become the nearest representable float.
IppStatus ippiConvert_32s32f_C1R(const Ipp32s* pSrc, int srcStep, Ipp32f* pDst, int dstStep, IppiSize roiSize);
