#pragma once
// The chain's own sample kernels for the layouts the vector kit lacks: centred 8-bit
// arithmetic, packed 24-bit samples, the wrapping 32-bit forms, width conversions and gains.
// They keep the kit's naming and argument order and return its status codes for bad
// arguments; every scale-factor argument is ignored. Regions are walked as in the kit: row r
// at r * step bytes, roi.width items per row (24-bit items are 3 bytes).
//
// Own kernels wrap where the kit saturates: 8-bit codes c stand for c - 127 and results are
// stored as their low byte; 24-bit results are stored by Convert32BitTo24Bit; 32-bit results
// are two's-complement (INT_MIN / -1 gives INT_MIN). A zero divisor in the 24- and 32-bit
// divisions throws EDivByZero: items already done keep their new values.

#include <cstdint>

#include "platform/ipp/ippTypes.h"

// Reads a packed 24-bit sample, extending bit 23.
inline Ipp32s Convert24BitTo32Bit(const void* ASample) noexcept {
  const auto* b = static_cast<const Ipp8u*>(ASample);
  const std::uint32_t u = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
  return static_cast<Ipp32s>((u ^ 0x800000u) - 0x800000u);
}

// Stores the low three bytes of AValue, with bit 23 set when AValue is negative; values outside
// the 24-bit range wrap.
inline void Convert32BitTo24Bit(Ipp32s AValue, void* ASample) noexcept {
  auto* b = static_cast<Ipp8u*>(ASample);
  const auto u = static_cast<std::uint32_t>(AValue);
  b[0] = static_cast<Ipp8u>(u);
  b[1] = static_cast<Ipp8u>(u >> 8);
  b[2] = static_cast<Ipp8u>((u >> 16) | (AValue < 0 ? 0x80u : 0u));
}

// ---- buffer with buffer, strided, in place (dst op src)
IppStatus ippiAdd_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                             int scaleFactor);
IppStatus ippiSub_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                             int scaleFactor);
IppStatus ippiMul_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                             int scaleFactor);
// A divisor of code 127 (zero) gives code 127.
IppStatus ippiDiv_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                             int scaleFactor);

IppStatus ippiAdd_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiSub_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiMul_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiDiv_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);

IppStatus ippiAdd_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiSub_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiMul_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiDiv_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);

// ---- with a constant, contiguous 24-bit (d op val)
IppStatus ippsAddC_24s_ISfs(Ipp32s val, Ipp8u* pSrcDst, int len, int scaleFactor);
IppStatus ippsSubC_24s_ISfs(Ipp32s val, Ipp8u* pSrcDst, int len, int scaleFactor);
IppStatus ippsMulC_24s_ISfs(Ipp32s val, Ipp8u* pSrcDst, int len, int scaleFactor);
IppStatus ippsDivC_24s_ISfs(Ipp32s val, Ipp8u* pSrcDst, int len, int scaleFactor);
IppStatus ippsAddC_24s_Sfs(const Ipp8u* pSrc, Ipp32s val, Ipp8u* pDst, int len, int scaleFactor);
IppStatus ippsSubC_24s_Sfs(const Ipp8u* pSrc, Ipp32s val, Ipp8u* pDst, int len, int scaleFactor);
IppStatus ippsMulC_24s_Sfs(const Ipp8u* pSrc, Ipp32s val, Ipp8u* pDst, int len, int scaleFactor);
IppStatus ippsDivC_24s_Sfs(const Ipp8u* pSrc, Ipp32s val, Ipp8u* pDst, int len, int scaleFactor);

// ---- 32-bit division by a constant, contiguous, truncated toward zero
IppStatus ippsDivC_32s_ISfs(Ipp32s val, Ipp32s* pSrcDst, int len, int scaleFactor);
IppStatus ippsDivC_32s_Sfs(const Ipp32s* pSrc, Ipp32s val, Ipp32s* pDst, int len, int scaleFactor);

// ---- with a constant, strided, 24- and 32-bit; the source-to-destination forms use one step
IppStatus ippiAddC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiSubC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiMulC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiDivC_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiAddC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiSubC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiMulC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiDivC_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiAddC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiSubC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiMulC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiDivC_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiAddC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiSubC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiMulC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiDivC_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roiSize,
                              int scaleFactor);

// ---- fills and copies
IppStatus ippsZero_24s(Ipp8u* pDst, int len);
// Every sample := the low 24 bits of val.
IppStatus ippsSet_24s(Ipp32s val, Ipp8u* pDst, int len);
// Every item := value, stored by Convert32BitTo24Bit.
IppStatus ippiSet_24s_C1R(Ipp32s value, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiSet_32u_C1R(Ipp32u value, Ipp32u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiCopy_24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);

// ---- width conversions (v: the source value, 8-bit as its code, 24-bit sign-extended).
// Results outside the target's range are saturated: the plain formulas would carry a
// full-scale negative sample out of range, where the store wraps it to near zero or to a
// loud positive value.
IppStatus ippiScale_8u24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                              IppiSize roiSize);  // ((v - 127) * 8388607) div 127
IppStatus ippiScale_16s24s_C1R(const Ipp16s* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                               IppiSize roiSize);  // v * 8388607 div 32767
IppStatus ippiScale_16s32s_C1R(const Ipp16s* pSrc, int srcStep, Ipp32s* pDst, int dstStep,
                               IppiSize roiSize);  // v * 2147483647 div 32767
IppStatus ippiScale_24s32s_C1R(const Ipp8u* pSrc, int srcStep, Ipp32s* pDst, int dstStep,
                               IppiSize roiSize);  // v * 2147483647 div 8388607
IppStatus ippiScale_24s8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                              IppiSize roiSize);  // v * 127 div 8388607 + 127
IppStatus ippiScale_24s16s_C1R(const Ipp8u* pSrc, int srcStep, Ipp16s* pDst, int dstStep,
                               IppiSize roiSize);  // v * 32767 div 8388607
IppStatus ippiScale_32s16s_C1R(const Ipp32s* pSrc, int srcStep, Ipp16s* pDst, int dstStep,
                               IppiSize roiSize);  // v * 32767 div 2147483647
IppStatus ippiScale_32s24s_C1R(const Ipp32s* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                               IppiSize roiSize);  // v * 8388607 div 2147483647

// ---- gains: x * gain rounded to the nearest integer, ties to even, stored as the low bits
// (8-bit: x is code - 127, 127 added back). A gain of exactly 1.0 leaves an in-place region
// alone and makes the source-to-destination forms a plain copy.
IppStatus MultiplyByReal8uI(Ipp8u* pSrcDst, int step, IppiSize roiSize, Ipp64f gain);
IppStatus MultiplyByReal16sI(Ipp16s* pSrcDst, int step, IppiSize roiSize, Ipp64f gain);
IppStatus MultiplyByReal24sI(Ipp8u* pSrcDst, int step, IppiSize roiSize, Ipp64f gain);
IppStatus MultiplyByReal32sI(Ipp32s* pSrcDst, int step, IppiSize roiSize, Ipp64f gain);
IppStatus MultiplyByReal8u(const Ipp8u* pSrc, Ipp8u* pDst, int step, IppiSize roiSize, Ipp64f gain);
IppStatus MultiplyByReal16s(const Ipp16s* pSrc, Ipp16s* pDst, int step, IppiSize roiSize, Ipp64f gain);
IppStatus MultiplyByReal24s(const Ipp8u* pSrc, Ipp8u* pDst, int step, IppiSize roiSize, Ipp64f gain);
IppStatus MultiplyByReal32s(const Ipp32s* pSrc, Ipp32s* pDst, int step, IppiSize roiSize, Ipp64f gain);

// The widest vector instructions the 8- and 16-bit gains may use (the 512-bit kernels take
// 16-bit samples only), and the ones they use: the lower of the limit and what the processor
// runs. Every kernel gives the same results; the tests narrow the limit to check each one.
enum class TGainVectors { Scalar, Avx2, Avx512 };
void SetGainVectorLimit(TGainVectors ALimit);
TGainVectors GainVectors();
