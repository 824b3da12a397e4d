#include "audio_chain/IPPExtraFunctions.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "audio_chain/ALErrors.h"
#include "platform/ipp/ippCopySet.h"
#include "platform/ipp/ippRegion.h"
#include "platform/ipp/ippRounding.h"

using namespace ipp_detail;

namespace {

enum class Op { Add, Sub, Mul, Div };

// ---- 32-bit two's-complement arithmetic without undefined overflow.

constexpr std::int32_t Wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// a div b truncated toward zero; INT_MIN div -1 wraps to INT_MIN.
inline std::int32_t Div32(std::int32_t a, std::int32_t b) {
  if (b == 0) throw EDivByZero();
  if (b == -1) return Wrap(0u - static_cast<std::uint32_t>(a));
  return a / b;
}

template <Op op>
inline std::int32_t Apply32(std::int32_t a, std::int32_t b) {
  const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  if constexpr (op == Op::Add) return Wrap(ua + ub);
  if constexpr (op == Op::Sub) return Wrap(ua - ub);
  if constexpr (op == Op::Mul) return Wrap(ua * ub);
  if constexpr (op == Op::Div) return Div32(a, b);
}

// ---- centred 8-bit codes: c stands for c - 127, results stored as their low byte.

template <Op op>
inline Ipp8u Apply8(Ipp8u d, Ipp8u s) {
  const int x = d - 127, y = s - 127;
  int r;
  if constexpr (op == Op::Add) r = x + y;
  if constexpr (op == Op::Sub) r = x - y;
  if constexpr (op == Op::Mul) r = x * y;
  if constexpr (op == Op::Div) r = y == 0 ? 0 : x / y;
  return static_cast<Ipp8u>(r + 127);
}

// ---- items of 1, 2, 3 (packed) or 4 bytes as 32-bit values (1 byte: the code)

template <int Bytes>
inline std::int32_t LoadItem(const Ipp8u* p) {
  if constexpr (Bytes == 1) return *p;
  if constexpr (Bytes == 3) return Convert24BitTo32Bit(p);
  if constexpr (Bytes == 2 || Bytes == 4) {
    std::conditional_t<Bytes == 2, std::int16_t, std::int32_t> v;
    std::memcpy(&v, p, Bytes);
    return v;
  }
}

template <int Bytes>
inline void StoreItem(Ipp8u* p, std::int32_t v) {
  if constexpr (Bytes == 1) *p = static_cast<Ipp8u>(v);
  if constexpr (Bytes == 3) Convert32BitTo24Bit(v, p);
  if constexpr (Bytes == 2 || Bytes == 4) {
    const auto item = static_cast<std::conditional_t<Bytes == 2, std::int16_t, std::int32_t>>(v);
    std::memcpy(p, &item, Bytes);
  }
}

// dst item := f(src item) over a region; src may be dst.
template <int From, int To, typename F>
IppStatus MapItems(const void* pSrc, int srcStep, void* pDst, int dstStep, IppiSize roi, F f) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roi); s != ippStsNoErr) return s;
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* s = Row(static_cast<const Ipp8u*>(pSrc), srcStep, r);
    Ipp8u* d = Row(static_cast<Ipp8u*>(pDst), dstStep, r);
    for (int c = 0; c < roi.width; ++c) StoreItem<To>(d + To * c, f(LoadItem<From>(s + From * c)));
  }
  return ippStsNoErr;
}

template <Op op>
IppStatus Buffer24(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pSrcDst, srcDstStep, roi); s != ippStsNoErr) return s;
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* s = Row(pSrc, srcStep, r);
    Ipp8u* d = Row(pSrcDst, srcDstStep, r);
    for (int c = 0; c < roi.width; ++c)
      Convert32BitTo24Bit(Apply32<op>(Convert24BitTo32Bit(d + 3 * c), Convert24BitTo32Bit(s + 3 * c)), d + 3 * c);
  }
  return ippStsNoErr;
}

template <Op op>
IppStatus Buffer32(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep, IppiSize roi) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pSrcDst, srcDstStep, roi); s != ippStsNoErr) return s;
  Walk2(pSrc, srcStep, pSrcDst, srcDstStep, roi, [](Ipp32s d, Ipp32s s) { return Apply32<op>(d, s); });
  return ippStsNoErr;
}

template <Op op>
IppStatus Buffer8(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roi) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pSrcDst, srcDstStep, roi); s != ippStsNoErr) return s;
  Walk2(pSrc, srcStep, pSrcDst, srcDstStep, roi, [](Ipp8u d, Ipp8u s) { return Apply8<op>(d, s); });
  return ippStsNoErr;
}

// A constant divisor of 0 fails before any item changes.
template <Op op>
void CheckConstant(Ipp32s value) {
  if (op == Op::Div && value == 0) throw EDivByZero();
}

template <Op op>
IppStatus Const24(const Ipp8u* pSrc, int srcStep, Ipp32s value, Ipp8u* pDst, int dstStep, IppiSize roi) {
  CheckConstant<op>(value);
  return MapItems<3, 3>(pSrc, srcStep, pDst, dstStep, roi, [value](Ipp32s d) { return Apply32<op>(d, value); });
}

template <Op op>
IppStatus Const32(const Ipp32s* pSrc, int srcStep, Ipp32s value, Ipp32s* pDst, int dstStep, IppiSize roi) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roi); s != ippStsNoErr) return s;
  CheckConstant<op>(value);
  Walk(pSrc, srcStep, pDst, dstStep, roi, [value](Ipp32s d) { return Apply32<op>(d, value); });
  return ippStsNoErr;
}

// A run of len items as one row.
inline IppiSize RunRoi(int len) { return IppiSize{len, 1}; }
inline int RunStep(int len, int itemBytes) { return len > 0 ? len * itemBytes : 1; }

// ---- width conversions

template <typename T>
constexpr T Clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
}
constexpr std::int64_t kMin24 = -8388608, kMax24 = 8388607;
constexpr std::int64_t kMin32 = std::numeric_limits<Ipp32s>::min(), kMax32 = std::numeric_limits<Ipp32s>::max();

// ---- gains

// x * gain for |x| <= 32768 and |gain| < 65535, rounded as the exact product would be: the
// double product p is rounded to nearest-even (ipp_detail::RoundHalfEven), and where p sits
// exactly halfway its rounding error e (Dekker's product with the gain split in two halves)
// decides the side. Everything stays in vector lanes.
struct TGain {
  double Value, High, Low;
  explicit TGain(double g) : Value(g) {
    const double c = 134217729.0 * g;  // 2^27 + 1
    High = c - (c - g);
    Low = g - High;
  }
};

inline std::int32_t GainSmall(std::int32_t x, const TGain& gain) {
  const double xd = static_cast<double>(x);
  const double p = xd * gain.Value;
  const double r = ipp_detail::RoundHalfEven(p);
  const double half = p - r;
  const double e = (xd * gain.High - p) + xd * gain.Low;
  // Non-short-circuit tests choosing between constants keep the loop free of branches.
  const double up = ((half == 0.5) & (e > 0.0)) ? 1.0 : 0.0;
  const double down = ((half == -0.5) & (e < 0.0)) ? 1.0 : 0.0;
  return static_cast<std::int32_t>(r + up - down);
}

// The same for a gain whose significand has at most 37 bits: every product with a sample of
// 16 bits or less is then exact as a double, so no error term is needed.
inline std::int32_t GainShort(std::int32_t x, double gain) {
  const double p = static_cast<double>(x) * gain;
  return static_cast<std::int32_t>(ipp_detail::RoundHalfEven(p));
}

inline bool ShortSignificand(double gain) { return (std::bit_cast<std::uint64_t>(gain) & 0xFFFFu) == 0; }

// Any other product, in extended precision; the low 32 bits of the rounded value.
inline std::int32_t GainWide(std::int32_t x, double gain) {
  long double p = static_cast<long double>(x) * static_cast<long double>(gain);
  if (std::isnan(p)) return 0;
  constexpr long double kLimit = 4611686018427387904.0L;  // 2^62: keeps llrint defined
  p = p < -kLimit ? -kLimit : p > kLimit ? kLimit : p;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llrint(p))));
}

// Below 65535 every rounded product with a sample of 16 bits or less fits 32 bits.
inline bool SmallGain(double gain) { return std::fabs(gain) < 65535.0; }

template <typename T, typename Load, typename Store>
IppStatus GainRegion(const Ipp8u* src, Ipp8u* dst, int step, IppiSize roi, double gain, int itemBytes, Load load,
                     Store store) {
  const bool small = sizeof(T) <= 2 && SmallGain(gain);
  const bool exact = small && ShortSignificand(gain);
  const TGain split(gain);
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* s = Row(src, step, r);
    Ipp8u* d = Row(dst, step, r);
    if (exact) {
      for (int c = 0; c < roi.width; ++c) store(d + itemBytes * c, GainShort(load(s + itemBytes * c), gain));
    } else if (small) {
      for (int c = 0; c < roi.width; ++c) store(d + itemBytes * c, GainSmall(load(s + itemBytes * c), split));
    } else {
      for (int c = 0; c < roi.width; ++c) store(d + itemBytes * c, GainWide(load(s + itemBytes * c), gain));
    }
  }
  return ippStsNoErr;
}

IppStatus Gain8(const Ipp8u* src, Ipp8u* dst, int step, IppiSize roi, double gain) {
  if (IppStatus s = CheckRoi(src, step, dst, step, roi); s != ippStsNoErr) return s;
  return GainRegion<Ipp8u>(
      src, dst, step, roi, gain, 1, [](const Ipp8u* p) { return std::int32_t{*p} - 127; },
      [](Ipp8u* p, std::int32_t v) { *p = static_cast<Ipp8u>(v + 127); });
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_GAIN16_AVX2 1

// True where the processor runs AVX2 and FMA; checked once.
bool HasAvx2Fma() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

// Four products rounded as GainSmall (or, for an exact gain, GainShort) rounds them: the
// rounding mode (to nearest, ties to even) rounds the double product, and at a tie the sign
// of the product's exact error (FMA) moves it to the side the exact product lies on.
__attribute__((target("avx2,fma"))) inline __m128i Gain4(__m128i x32, __m256d g, bool exact) {
  const __m256d x = _mm256_cvtepi32_pd(x32);
  const __m256d p = _mm256_mul_pd(x, g);
  if (exact) return _mm256_cvtpd_epi32(p);
  const __m256d r = _mm256_round_pd(p, _MM_FROUND_CUR_DIRECTION);
  const __m256d half = _mm256_sub_pd(p, r);
  const __m256d e = _mm256_fmsub_pd(x, g, p);
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d up = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(half, _mm256_set1_pd(0.5), _CMP_EQ_OQ), _mm256_cmp_pd(e, zero, _CMP_GT_OQ)), one);
  const __m256d down = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(half, _mm256_set1_pd(-0.5), _CMP_EQ_OQ), _mm256_cmp_pd(e, zero, _CMP_LT_OQ)), one);
  return _mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_add_pd(r, up), down));
}

// The whole steps of 16 of a row of 16-bit samples times a small gain; returns how many it
// did. The low 16 bits of each rounded product are kept, as the scalar narrowing does:
// masked first, the pack cannot saturate. The rest is left to the scalar code, which must not
// be built here: with FMA at hand the compiler may fuse its error term.
__attribute__((target("avx2,fma"))) int Gain16RowAvx2(const Ipp16s* s, Ipp16s* d, int n, double gain) {
  const bool exact = ShortSignificand(gain);
  const __m256d g = _mm256_set1_pd(gain);
  const __m128i low = _mm_set1_epi32(0xFFFF);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    const __m128i a0 = Gain4(_mm_cvtepi16_epi32(a), g, exact);
    const __m128i a1 = Gain4(_mm_cvtepi16_epi32(_mm_srli_si128(a, 8)), g, exact);
    const __m128i b0 = Gain4(_mm_cvtepi16_epi32(b), g, exact);
    const __m128i b1 = Gain4(_mm_cvtepi16_epi32(_mm_srli_si128(b, 8)), g, exact);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_packus_epi32(_mm_and_si128(a0, low), _mm_and_si128(a1, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8),
                     _mm_packus_epi32(_mm_and_si128(b0, low), _mm_and_si128(b1, low)));
  }
  return i;
}
#endif

IPP_VECTOR_CLONES IppStatus Gain16(const Ipp16s* src, Ipp16s* dst, int step, IppiSize roi, double gain) {
  if (IppStatus s = CheckRoi(src, step, dst, step, roi); s != ippStsNoErr) return s;
#ifdef VELMOR_GAIN16_AVX2
  if (SmallGain(gain) && HasAvx2Fma()) {
    const bool exact = ShortSignificand(gain);
    const TGain split(gain);
    for (int r = 0; r < roi.height; ++r) {
      const Ipp16s* s = Row(src, step, r);
      Ipp16s* d = Row(dst, step, r);
      for (int i = Gain16RowAvx2(s, d, roi.width, gain); i < roi.width; ++i)
        d[i] = static_cast<Ipp16s>(exact ? GainShort(s[i], gain) : GainSmall(s[i], split));
    }
    return ippStsNoErr;
  }
#endif
  // Typed rows keep these loops, the mixer's, in vector lanes.
  if (SmallGain(gain) && ShortSignificand(gain)) {
    Walk(src, step, dst, step, roi, [gain](Ipp16s v) { return static_cast<Ipp16s>(GainShort(v, gain)); });
  } else if (SmallGain(gain)) {
    const TGain split(gain);
    Walk(src, step, dst, step, roi, [split](Ipp16s v) { return static_cast<Ipp16s>(GainSmall(v, split)); });
  } else {
    Walk(src, step, dst, step, roi, [gain](Ipp16s v) { return static_cast<Ipp16s>(GainWide(v, gain)); });
  }
  return ippStsNoErr;
}

IppStatus Gain24(const Ipp8u* src, Ipp8u* dst, int step, IppiSize roi, double gain) {
  if (IppStatus s = CheckRoi(src, step, dst, step, roi); s != ippStsNoErr) return s;
  return GainRegion<Ipp32s>(
      src, dst, step, roi, gain, 3, [](const Ipp8u* p) { return Convert24BitTo32Bit(p); },
      [](Ipp8u* p, std::int32_t v) { Convert32BitTo24Bit(v, p); });
}

IppStatus Gain32(const Ipp32s* src, Ipp32s* dst, int step, IppiSize roi, double gain) {
  if (IppStatus s = CheckRoi(src, step, dst, step, roi); s != ippStsNoErr) return s;
  Walk(src, step, dst, step, roi, [gain](Ipp32s v) { return GainWide(v, gain); });
  return ippStsNoErr;
}

// A plain copy of a region of items of itemBytes bytes.
IppStatus CopyItems(const void* src, void* dst, int step, IppiSize roi, int itemBytes) {
  if (IppStatus s = CheckRoi(src, step, dst, step, roi); s != ippStsNoErr) return s;
  for (int r = 0; r < roi.height; ++r)
    std::memmove(Row(static_cast<Ipp8u*>(dst), step, r), Row(static_cast<const Ipp8u*>(src), step, r),
                 static_cast<std::size_t>(roi.width) * itemBytes);
  return ippStsNoErr;
}

}  // namespace

// ---- buffer with buffer

#define VELMOR_OWN_BUFFER_OPS(name, op)                                                                                \
  IppStatus ippi##name##_8s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,  \
                                    int) {                                                                             \
    return Buffer8<op>(pSrc, srcStep, pSrcDst, srcDstStep, roiSize);                                                   \
  }                                                                                                                    \
  IppStatus ippi##name##_24s_C1IRSfs(const Ipp8u* pSrc, int srcStep, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, \
                                     int) {                                                                            \
    return Buffer24<op>(pSrc, srcStep, pSrcDst, srcDstStep, roiSize);                                                  \
  }                                                                                                                    \
  IppStatus ippi##name##_32s_C1IRSfs(const Ipp32s* pSrc, int srcStep, Ipp32s* pSrcDst, int srcDstStep,                 \
                                     IppiSize roiSize, int) {                                                          \
    return Buffer32<op>(pSrc, srcStep, pSrcDst, srcDstStep, roiSize);                                                  \
  }
VELMOR_OWN_BUFFER_OPS(Add, Op::Add)
VELMOR_OWN_BUFFER_OPS(Sub, Op::Sub)
VELMOR_OWN_BUFFER_OPS(Mul, Op::Mul)
VELMOR_OWN_BUFFER_OPS(Div, Op::Div)
#undef VELMOR_OWN_BUFFER_OPS

// ---- with a constant

#define VELMOR_OWN_CONST_OPS(name, op)                                                                                \
  IppStatus ipps##name##C_24s_ISfs(Ipp32s val, Ipp8u* pSrcDst, int len, int) {                                        \
    return Const24<op>(pSrcDst, RunStep(len, 3), val, pSrcDst, RunStep(len, 3), RunRoi(len));                         \
  }                                                                                                                   \
  IppStatus ipps##name##C_24s_Sfs(const Ipp8u* pSrc, Ipp32s val, Ipp8u* pDst, int len, int) {                         \
    return Const24<op>(pSrc, RunStep(len, 3), val, pDst, RunStep(len, 3), RunRoi(len));                               \
  }                                                                                                                   \
  IppStatus ippi##name##C_24s_C1IRSfs(Ipp32s value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int) {          \
    return Const24<op>(pSrcDst, srcDstStep, value, pSrcDst, srcDstStep, roiSize);                                     \
  }                                                                                                                   \
  IppStatus ippi##name##C_24s_C1RSfs(const Ipp8u* pSrc, Ipp32s value, Ipp8u* pDst, int step, IppiSize roiSize, int) { \
    return Const24<op>(pSrc, step, value, pDst, step, roiSize);                                                       \
  }                                                                                                                   \
  IppStatus ippi##name##C_32s_C1IRSfs(Ipp32s value, Ipp32s* pSrcDst, int srcDstStep, IppiSize roiSize, int) {         \
    return Const32<op>(pSrcDst, srcDstStep, value, pSrcDst, srcDstStep, roiSize);                                     \
  }                                                                                                                   \
  IppStatus ippi##name##C_32s_C1RSfs(const Ipp32s* pSrc, Ipp32s value, Ipp32s* pDst, int step, IppiSize roiSize,      \
                                     int) {                                                                           \
    return Const32<op>(pSrc, step, value, pDst, step, roiSize);                                                       \
  }
VELMOR_OWN_CONST_OPS(Add, Op::Add)
VELMOR_OWN_CONST_OPS(Sub, Op::Sub)
VELMOR_OWN_CONST_OPS(Mul, Op::Mul)
VELMOR_OWN_CONST_OPS(Div, Op::Div)
#undef VELMOR_OWN_CONST_OPS

IppStatus ippsDivC_32s_ISfs(Ipp32s val, Ipp32s* pSrcDst, int len, int) {
  return Const32<Op::Div>(pSrcDst, RunStep(len, 4), val, pSrcDst, RunStep(len, 4), RunRoi(len));
}

IppStatus ippsDivC_32s_Sfs(const Ipp32s* pSrc, Ipp32s val, Ipp32s* pDst, int len, int) {
  return Const32<Op::Div>(pSrc, RunStep(len, 4), val, pDst, RunStep(len, 4), RunRoi(len));
}

// ---- fills and copies

IppStatus ippsZero_24s(Ipp8u* pDst, int len) {
  if (len > std::numeric_limits<int>::max() / 3) return ippStsSizeErr;
  return ippsZero_8u(pDst, 3 * len);
}

IppStatus ippsSet_24s(Ipp32s val, Ipp8u* pDst, int len) {
  if (IppStatus s = CheckLen(pDst, pDst, len); s != ippStsNoErr) return s;
  const auto u = static_cast<std::uint32_t>(val);
  const Ipp8u b0 = static_cast<Ipp8u>(u), b1 = static_cast<Ipp8u>(u >> 8), b2 = static_cast<Ipp8u>(u >> 16);
  for (int i = 0; i < len; ++i) {
    pDst[3 * i] = b0;
    pDst[3 * i + 1] = b1;
    pDst[3 * i + 2] = b2;
  }
  return ippStsNoErr;
}

IppStatus ippiSet_24s_C1R(Ipp32s value, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<3, 3>(pDst, dstStep, pDst, dstStep, roiSize, [value](Ipp32s) { return value; });
}

IppStatus ippiSet_32u_C1R(Ipp32u value, Ipp32u* pDst, int dstStep, IppiSize roiSize) {
  return ippiSet_32s_C1R(static_cast<Ipp32s>(value), reinterpret_cast<Ipp32s*>(pDst), dstStep, roiSize);
}

IppStatus ippiCopy_24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  if (IppStatus s = CheckRoi(pSrc, srcStep, pDst, dstStep, roiSize); s != ippStsNoErr) return s;
  for (int r = 0; r < roiSize.height; ++r)
    std::memmove(Row(pDst, dstStep, r), Row(pSrc, srcStep, r), static_cast<std::size_t>(roiSize.width) * 3);
  return ippStsNoErr;
}

// ---- width conversions

IppStatus ippiScale_8u24s_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<1, 3>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return Clamp64<Ipp32s>((v - 127) * 8388607 / 127, kMin24, kMax24); });
}

IppStatus ippiScale_16s24s_C1R(const Ipp16s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<2, 3>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return Clamp64<Ipp32s>(v * 8388607 / 32767, kMin24, kMax24); });
}

IppStatus ippiScale_16s32s_C1R(const Ipp16s* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<2, 4>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return Clamp64<Ipp32s>(v * 2147483647 / 32767, kMin32, kMax32); });
}

IppStatus ippiScale_24s32s_C1R(const Ipp8u* pSrc, int srcStep, Ipp32s* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<3, 4>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return Clamp64<Ipp32s>(v * 2147483647 / 8388607, kMin32, kMax32); });
}

IppStatus ippiScale_24s8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<3, 1>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return static_cast<Ipp32s>(v * 127 / 8388607 + 127); });
}

IppStatus ippiScale_24s16s_C1R(const Ipp8u* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<3, 2>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return static_cast<Ipp32s>(v * 32767 / 8388607); });
}

IppStatus ippiScale_32s16s_C1R(const Ipp32s* pSrc, int srcStep, Ipp16s* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<4, 2>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return static_cast<Ipp32s>(v * 32767 / 2147483647); });
}

IppStatus ippiScale_32s24s_C1R(const Ipp32s* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
  return MapItems<4, 3>(pSrc, srcStep, pDst, dstStep, roiSize,
                        [](std::int64_t v) { return static_cast<Ipp32s>(v * 8388607 / 2147483647); });
}

// ---- gains

IppStatus MultiplyByReal8uI(Ipp8u* pSrcDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? ippStsNoErr : Gain8(pSrcDst, pSrcDst, step, roiSize, gain);
}
IppStatus MultiplyByReal16sI(Ipp16s* pSrcDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? ippStsNoErr : Gain16(pSrcDst, pSrcDst, step, roiSize, gain);
}
IppStatus MultiplyByReal24sI(Ipp8u* pSrcDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? ippStsNoErr : Gain24(pSrcDst, pSrcDst, step, roiSize, gain);
}
IppStatus MultiplyByReal32sI(Ipp32s* pSrcDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? ippStsNoErr : Gain32(pSrcDst, pSrcDst, step, roiSize, gain);
}
IppStatus MultiplyByReal8u(const Ipp8u* pSrc, Ipp8u* pDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? CopyItems(pSrc, pDst, step, roiSize, 1) : Gain8(pSrc, pDst, step, roiSize, gain);
}
IppStatus MultiplyByReal16s(const Ipp16s* pSrc, Ipp16s* pDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? CopyItems(pSrc, pDst, step, roiSize, 2) : Gain16(pSrc, pDst, step, roiSize, gain);
}
IppStatus MultiplyByReal24s(const Ipp8u* pSrc, Ipp8u* pDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? CopyItems(pSrc, pDst, step, roiSize, 3) : Gain24(pSrc, pDst, step, roiSize, gain);
}
IppStatus MultiplyByReal32s(const Ipp32s* pSrc, Ipp32s* pDst, int step, IppiSize roiSize, Ipp64f gain) {
  return gain == 1.0 ? CopyItems(pSrc, pDst, step, roiSize, 4) : Gain32(pSrc, pDst, step, roiSize, gain);
}
