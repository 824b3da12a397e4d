/*
 * Implements saturating integer arithmetic over runs and strided regions. The exported functions
 * expand from three macros into ConstRun/ConstRegion (item op constant) or BufferInPlace (dst op
 * src). Each checks its arguments with CheckLen or CheckRoi before any write, then walks the
 * items. Apply computes the exact result in 64 bits, scales it by 2^-sf with ties to even and
 * clamps it to the type. When sf is 0, Apply0 keeps 8- and 16-bit types in narrower lanes.
 */
#include "platform/ipp/ippArithInt.h"

#include <type_traits>

#include "platform/ipp/ippRegion.h"

using namespace ipp_detail;

namespace {

// Op is a template parameter, so each exported function's loop holds a single operation.
enum class Op { Add, Sub, Mul, Div };

// Clamps an exact 32-bit result; kept apart from the 64-bit form so that the 8- and 16-bit
// loops stay in 32-bit lanes.
template <typename T>
constexpr T Sat32(std::int32_t v) {
  // For 8- and 16-bit T, the limits of T convert to int32 exactly.
  return static_cast<T>(std::clamp<std::int32_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// a op b for a non-zero divisor, scaled by 2^-sf, rounded and saturated.
template <Op op, typename T>
constexpr T Apply(T a, T b, int sf) {
  if constexpr (op == Op::Div) {
    // A positive sf multiplies the divisor instead of scaling the quotient, so the result is
    // rounded once. For a=7, b=2, sf=1: 7/4 = 1.75 gives 2. A negative sf scales the dividend:
    // sf=-1 gives 14/2 = 7.
    const int s = std::clamp(sf, -31, 31);
    const std::int64_t q = s >= 0 ? DivRoundEven(a, std::int64_t{b} * (std::int64_t{1} << s))
                                  : DivRoundEven(std::int64_t{a} * (std::int64_t{1} << -s), b);
    return Saturate<T>(q);
  } else {
    // Sums, differences and products of items up to 32 bits are exact in int64. For Add 16s 30000
    // + 10000 with sf=1: 40000 / 2 = 20000, which fits.
    std::int64_t v;
    if constexpr (op == Op::Add) v = std::int64_t{a} + b;
    if constexpr (op == Op::Sub) v = std::int64_t{a} - b;
    if constexpr (op == Op::Mul) v = std::int64_t{a} * b;
    return ScaleSat<T>(v, sf);
  }
}

// Saturating 16-bit add and subtract kept in 16-bit lanes: the wrapped result, or on
// overflow the extreme on the side of the first operand's sign.
constexpr Ipp16s AddSat16(Ipp16s a, Ipp16s b) {
  const auto ua = static_cast<std::uint16_t>(a), ub = static_cast<std::uint16_t>(b);
  const auto sum = static_cast<std::uint16_t>(ua + ub);
  // Overflow occurs only when both operands' sign bits differ from the sum's. 30000 + 10000 wraps
  // to 0x9C40, whose sign bit is set, so the result is 32767.
  const auto overflow = static_cast<std::uint16_t>((ua ^ sum) & (ub ^ sum));
  // A sign bit of 0 gives 0x7FFF (32767); a sign bit of 1 gives 0x8000 (-32768).
  const auto extreme = static_cast<std::uint16_t>((ua >> 15) + 0x7FFFu);
  return static_cast<Ipp16s>((overflow & 0x8000u) != 0 ? extreme : sum);
}

constexpr Ipp16s SubSat16(Ipp16s a, Ipp16s b) {
  const auto ua = static_cast<std::uint16_t>(a), ub = static_cast<std::uint16_t>(b);
  const auto diff = static_cast<std::uint16_t>(ua - ub);
  // A difference overflows only when the operands' signs differ and the result's sign differs from
  // a's. So -30000 - 10000 gives -32768.
  const auto overflow = static_cast<std::uint16_t>((ua ^ ub) & (ua ^ diff));
  const auto extreme = static_cast<std::uint16_t>((ua >> 15) + 0x7FFFu);
  return static_cast<Ipp16s>((overflow & 0x8000u) != 0 ? extreme : diff);
}

// The same with scale factor 0, in the narrowest lanes that hold the exact result.
template <Op op, typename T>
constexpr T Apply0(T a, T b) {
  if constexpr (op == Op::Div) {
    return Apply<op, T>(a, b, 0);
  } else if constexpr (std::is_same_v<T, Ipp16s> && op == Op::Add) {
    return AddSat16(a, b);
  } else if constexpr (std::is_same_v<T, Ipp16s> && op == Op::Sub) {
    return SubSat16(a, b);
  } else if constexpr (sizeof(T) <= 2) {
    // The int32 lane is exact here: the largest 16-bit product is (-32768)^2 = 2^30.
    std::int32_t v;
    if constexpr (op == Op::Add) v = std::int32_t{a} + b;
    if constexpr (op == Op::Sub) v = std::int32_t{a} - b;
    if constexpr (op == Op::Mul) v = std::int32_t{a} * b;
    return Sat32<T>(v);
  } else {
    // 32-bit types take the 64-bit path of Apply.
    return Apply<op, T>(a, b, 0);
  }
}

// A division by a zero item: the type's extreme in the dividend's direction, 0 for 0.
template <typename T>
constexpr T DivByZero(T a) {
  return a > 0 ? std::numeric_limits<T>::max() : a < 0 ? std::numeric_limits<T>::min() : T{0};
}

// Inlined into each exported function, so that its vector clones cover the loop too.
template <Op op, typename T>
[[gnu::always_inline]] inline IppStatus BufferInPlace(const T* pSrc, int srcStep, T* pSrcDst, int srcDstStep,
                                                      IppiSize roi, int sf) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pSrcDst, srcDstStep, roi); s != ippStsNoErr) return s;
  if constexpr (op == Op::Div) {
    // An item with a zero divisor is set from DivByZero, and the walk goes on over every item. The
    // flag then turns the result into the positive warning ippStsDivByZero rather than an error.
    bool zero = false;
    Walk2(pSrc, srcStep, pSrcDst, srcDstStep, roi, [sf, &zero](T d, T s) {
      if (s == 0) {
        zero = true;
        return DivByZero(d);
      }
      return Apply<op, T>(d, s, sf);
    });
    return zero ? ippStsDivByZero : ippStsNoErr;
  } else {
    // The sf test sits outside the walk, so the inner loop carries no branch on it.
    if (sf == 0) {
      Walk2(pSrc, srcStep, pSrcDst, srcDstStep, roi, [](T d, T s) { return Apply0<op, T>(d, s); });
    } else {
      Walk2(pSrc, srcStep, pSrcDst, srcDstStep, roi, [sf](T d, T s) { return Apply<op, T>(d, s, sf); });
    }
    return ippStsNoErr;
  }
}

// dst = src op val over a region; pSrc may equal pDst.
template <Op op, typename T>
IppStatus ConstRegion(const T* pSrc, int srcStep, T val, T* pDst, int dstStep, IppiSize roi, int sf) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roi); s != ippStsNoErr) return s;
  // A zero constant divisor returns before anything is written, but only after the argument
  // checks, so null-pointer and size errors take precedence.
  if (op == Op::Div && val == 0) return ippStsDivByZeroErr;
  if (sf == 0) {
    Walk(pSrc, srcStep, pDst, dstStep, roi, [val](T d) { return Apply0<op, T>(d, val); });
  } else {
    Walk(pSrc, srcStep, pDst, dstStep, roi, [val, sf](T d) { return Apply<op, T>(d, val, sf); });
  }
  return ippStsNoErr;
}

template <Op op, typename T>
IppStatus ConstRun(const T* pSrc, T val, T* pDst, int len, int sf) {
  if (IppStatus s = CheckLen(pSrc, pDst, len); s != ippStsNoErr) return s;
  // The run becomes one row of len items. Row 0 is at offset 0, so the step only has to pass
  // CheckRoi.
  const int bytes = len * static_cast<int>(sizeof(T));
  return ConstRegion<op, T>(pSrc, bytes, val, pDst, bytes, IppiSize{len, 1}, sf);
}

}  // namespace

// The clones sit behind a plain exported function: clang names an exported clone set
// apart from the plain name, so callers that see a plain declaration would not link.
#define VELMOR_BUFFER_OP(name, op, T)                                                                                \
  namespace {                                                                                                        \
  IPP_VECTOR_CLONES IppStatus name##Cloned(const T* pSrc, int srcStep, T* pSrcDst, int srcDstStep, IppiSize roiSize, \
                                           int sf) {                                                                 \
    return BufferInPlace<op, T>(pSrc, srcStep, pSrcDst, srcDstStep, roiSize, sf);                                    \
  }                                                                                                                  \
  }                                                                                                                  \
  IppStatus name(const T* pSrc, int srcStep, T* pSrcDst, int srcDstStep, IppiSize roiSize, int sf) {                 \
    return name##Cloned(pSrc, srcStep, pSrcDst, srcDstStep, roiSize, sf);                                            \
  }
// Only these 16-bit buffer forms get clones; the constant forms call ConstRun and ConstRegion
// directly.
VELMOR_BUFFER_OP(ippiAdd_16s_C1IRSfs, Op::Add, Ipp16s)
VELMOR_BUFFER_OP(ippiSub_16s_C1IRSfs, Op::Sub, Ipp16s)
VELMOR_BUFFER_OP(ippiMul_16s_C1IRSfs, Op::Mul, Ipp16s)
VELMOR_BUFFER_OP(ippiDiv_16s_C1IRSfs, Op::Div, Ipp16s)
#undef VELMOR_BUFFER_OP

#define VELMOR_RUN_OPS(suffix, op, T)                                            \
  IppStatus ipps##suffix##_ISfs(T val, T* pSrcDst, int len, int sf) {            \
    return ConstRun<op, T>(pSrcDst, val, pSrcDst, len, sf);                      \
  }                                                                              \
  IppStatus ipps##suffix##_Sfs(const T* pSrc, T val, T* pDst, int len, int sf) { \
    return ConstRun<op, T>(pSrc, val, pDst, len, sf);                            \
  }
VELMOR_RUN_OPS(AddC_8u, Op::Add, Ipp8u)
VELMOR_RUN_OPS(SubC_8u, Op::Sub, Ipp8u)
VELMOR_RUN_OPS(MulC_8u, Op::Mul, Ipp8u)
VELMOR_RUN_OPS(DivC_8u, Op::Div, Ipp8u)
VELMOR_RUN_OPS(AddC_16s, Op::Add, Ipp16s)
VELMOR_RUN_OPS(SubC_16s, Op::Sub, Ipp16s)
VELMOR_RUN_OPS(MulC_16s, Op::Mul, Ipp16s)
VELMOR_RUN_OPS(DivC_16s, Op::Div, Ipp16s)
VELMOR_RUN_OPS(AddC_32s, Op::Add, Ipp32s)
VELMOR_RUN_OPS(SubC_32s, Op::Sub, Ipp32s)
VELMOR_RUN_OPS(MulC_32s, Op::Mul, Ipp32s)
#undef VELMOR_RUN_OPS

#define VELMOR_REGION_OPS(suffix, op, T)                                                                       \
  IppStatus ippi##suffix##_C1IRSfs(T value, T* pSrcDst, int srcDstStep, IppiSize roiSize, int sf) {            \
    return ConstRegion<op, T>(pSrcDst, srcDstStep, value, pSrcDst, srcDstStep, roiSize, sf);                   \
  }                                                                                                            \
  IppStatus ippi##suffix##_C1RSfs(const T* pSrc, int srcStep, T value, T* pDst, int dstStep, IppiSize roiSize, \
                                  int sf) {                                                                    \
    return ConstRegion<op, T>(pSrc, srcStep, value, pDst, dstStep, roiSize, sf);                               \
  }
VELMOR_REGION_OPS(AddC_8u, Op::Add, Ipp8u)
VELMOR_REGION_OPS(SubC_8u, Op::Sub, Ipp8u)
VELMOR_REGION_OPS(MulC_8u, Op::Mul, Ipp8u)
VELMOR_REGION_OPS(DivC_8u, Op::Div, Ipp8u)
VELMOR_REGION_OPS(AddC_16s, Op::Add, Ipp16s)
VELMOR_REGION_OPS(SubC_16s, Op::Sub, Ipp16s)
VELMOR_REGION_OPS(MulC_16s, Op::Mul, Ipp16s)
VELMOR_REGION_OPS(DivC_16s, Op::Div, Ipp16s)
#undef VELMOR_REGION_OPS
