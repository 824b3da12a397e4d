#include "audio_chain/IPPExtraFunctions.h"

#include <algorithm>
#include <atomic>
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

// The processor's widest gain kernels, checked once, and the tests' limit below them.
TGainVectors Available() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const TGainVectors has = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return TGainVectors::Scalar;
    const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return wide ? TGainVectors::Avx512 : TGainVectors::Avx2;
  }();
  return has;
#else
  return TGainVectors::Scalar;
#endif
}

std::atomic<TGainVectors> GGainVectorLimit{TGainVectors::Avx512};

// Rows of items in steps of AItems; a row's last part step goes through a scratch step, so
// that every item is rounded by the same instructions. It has no vector code of its own: its
// flattened caller's instruction set is the one its steps run with.
template <int AItems, typename T, typename AStep>
inline void GainRows(const T* src, T* dst, int step, IppiSize roi, const AStep& AStepItems) {
  for (int r = 0; r < roi.height; ++r) {
    const T* s = Row(src, step, r);
    T* d = Row(dst, step, r);
    int i = 0;
    for (; i + AItems <= roi.width; i += AItems) AStepItems(s + i, d + i);
    if (i < roi.width) {
      T in[AItems] = {}, out[AItems];
      const auto rest = static_cast<std::size_t>(roi.width - i);
      std::memcpy(in, s + i, rest * sizeof(T));
      AStepItems(in, out);
      std::memcpy(d + i, out, rest * sizeof(T));
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_GAIN_AVX2 1
#define VELMOR_AVX2_FMA __attribute__((target("avx2,fma")))
#define VELMOR_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

// The products of sixteen 16-bit values with a gain, each rounded once from the exact product:
// a fused multiply-add of x * gain and 1.5 * 2^m, where the sum lands among the integers of
// its type (m = 52 for doubles, 23 for floats), rounds to nearest, ties to even (1.5 * 2^m is
// even) as the exact product rounds, and the low bits of the sum are the rounded product.
// Words gives the low 16 bits of each, in place: every step stays inside its 128-bit half,
// so the order comes back as it went in.

// A gain that is a float of magnitude below 64: every product is exact in a float's fused
// multiply-add and stays below 2^22.
struct TFloatGain {
  static bool Fits(double AGain) {
    return std::fabs(AGain) < 64.0 && static_cast<double>(static_cast<float>(AGain)) == AGain;
  }
  __m256 Gain;
  VELMOR_AVX2_FMA explicit TFloatGain(double AGain) : Gain(_mm256_set1_ps(static_cast<float>(AGain))) {}
  VELMOR_AVX2_FMA __m256i Round(__m256i AX) const {
    return _mm256_castps_si256(_mm256_fmadd_ps(_mm256_cvtepi32_ps(AX), Gain, _mm256_set1_ps(12582912.0f)));
  }
  VELMOR_AVX2_FMA __m256i Words(__m256i AValues) const {
    const __m256i x0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(AValues, AValues), 16);
    const __m256i x1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(AValues, AValues), 16);
    const __m256i low = _mm256_set1_epi32(0xFFFF);  // masked first, the pack cannot saturate
    return _mm256_packus_epi32(_mm256_and_si256(Round(x0), low), _mm256_and_si256(Round(x1), low));
  }
};

// Any other gain of magnitude below 65535, in doubles. With AFitsWords (magnitude below
// 32767.5 / 32768) every rounded product fits 16 bits, and the saturating pack keeps it as is.
template <bool AFitsWords>
struct TDoubleGain {
  static bool Fits(double AGain) { return !AFitsWords || std::fabs(AGain) < 0.99998; }
  __m256d Gain;
  VELMOR_AVX2_FMA explicit TDoubleGain(double AGain) : Gain(_mm256_set1_pd(AGain)) {}
  // AQ holds the bits of the doubles 2^52 + x + 32768.
  VELMOR_AVX2_FMA __m256d Round(__m256i AQ) const {
    const __m256d x = _mm256_sub_pd(_mm256_castsi256_pd(AQ), _mm256_set1_pd(4503599627403264.0));
    return _mm256_fmadd_pd(x, Gain, _mm256_set1_pd(6755399441055744.0));
  }
  // The low 32 bits of two sets of four rounded products.
  VELMOR_AVX2_FMA static __m256i LowHalves(__m256d AA, __m256d AB) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(AA), _mm256_castpd_ps(AB), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  VELMOR_AVX2_FMA __m256i Words(__m256i AValues) const {
    const __m256i u = _mm256_xor_si256(AValues, _mm256_set1_epi16(static_cast<short>(0x8000)));  // x + 32768
    const __m256i zero = _mm256_setzero_si256(), exponent = _mm256_set1_epi32(0x43300000);
    const __m256i w0 = _mm256_unpacklo_epi16(u, zero), w1 = _mm256_unpackhi_epi16(u, zero);
    const __m256i r0 =
        LowHalves(Round(_mm256_unpacklo_epi32(w0, exponent)), Round(_mm256_unpackhi_epi32(w0, exponent)));
    const __m256i r1 =
        LowHalves(Round(_mm256_unpacklo_epi32(w1, exponent)), Round(_mm256_unpackhi_epi32(w1, exponent)));
    if constexpr (AFitsWords) return _mm256_packs_epi32(r0, r1);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    return _mm256_packus_epi32(_mm256_and_si256(r0, low), _mm256_and_si256(r1, low));
  }
};

template <typename AForm>
VELMOR_AVX2_FMA inline void GainStep(const Ipp16s* AS, Ipp16s* AD, const AForm& AGain) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AS));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(AD), AGain.Words(v));
}

// Sixteen 8-bit codes: centred, scaled as 16-bit values, 127 added back, the low byte kept.
template <typename AForm>
VELMOR_AVX2_FMA inline void GainStep(const Ipp8u* AS, Ipp8u* AD, const AForm& AGain) {
  const __m256i codes = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AS)));
  const __m256i zero = _mm256_set1_epi16(127);
  const __m256i r = _mm256_add_epi16(AGain.Words(_mm256_sub_epi16(codes, zero)), zero);
  const __m256i bytes = _mm256_and_si256(r, _mm256_set1_epi16(0xFF));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AD),
                   _mm_packus_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
}

template <typename AForm, typename T>
VELMOR_AVX2_FMA __attribute__((flatten)) void GainRowsWith(const T* src, T* dst, int step, IppiSize roi, double gain) {
  const AForm form(gain);
  GainRows<16>(src, dst, step, roi, [&form](const T* s, T* d) { GainStep(s, d, form); });
}

// The 16-bit gains in 512-bit lanes, sixteen values a form's step: the values widened where
// they are loaded, and the low 16 bits of the rounded products narrowed in one instruction,
// with no unpacking or packing. GCC 12's headers fill the unused lanes of several plain forms
// from an "undefined" value that it then warns of; their zero-masked forms with every lane
// chosen are the same instructions.

// A gain that TFloatGain fits, in float lanes.
struct TFloatGain512 {
  __m512 Gain;
  VELMOR_AVX512 explicit TFloatGain512(double AGain) : Gain(_mm512_set1_ps(static_cast<float>(AGain))) {}
  VELMOR_AVX512 __m256i Words(const Ipp16s* AValues) const {
    const __m512i v =
        _mm512_maskz_cvtepi16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AValues)));
    const __m512 r = _mm512_fmadd_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, v), Gain, _mm512_set1_ps(12582912.0f));
    return _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_castps_si512(r));
  }
};

// Any other gain of magnitude below 65535, in double lanes; every product's low 16 bits are
// kept, whether it fits 16 bits or wraps.
struct TDoubleGain512 {
  __m512d Gain;
  VELMOR_AVX512 explicit TDoubleGain512(double AGain) : Gain(_mm512_set1_pd(AGain)) {}
  VELMOR_AVX512 __m512d Round(const Ipp16s* AValues) const {
    const __m512i x = _mm512_maskz_cvtepi16_epi64(0xFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(AValues)));
    return _mm512_fmadd_pd(_mm512_cvtepi64_pd(x), Gain, _mm512_set1_pd(6755399441055744.0));
  }
  VELMOR_AVX512 __m256i Words(const Ipp16s* AValues) const {
    // the first word of each double: the first eight from the first set, the next from the second
    const __m512i first = _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 56, 52, 48, 44, 40, 36,
                                           32, 28, 24, 20, 16, 12, 8, 4, 0);
    const __m512i low = _mm512_castpd_si512(Round(AValues)), high = _mm512_castpd_si512(Round(AValues + 8));
    return _mm512_maskz_extracti64x4_epi64(0xF, _mm512_permutex2var_epi16(low, first, high), 0);
  }
};

// Thirty-two values a step: two forms' steps side by side keep more of them in flight.
template <typename AForm>
VELMOR_AVX512 inline void GainStep512(const Ipp16s* AS, Ipp16s* AD, const AForm& AGain) {
  const __m256i a = AGain.Words(AS), b = AGain.Words(AS + 16);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(AD), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(AD + 16), b);
}

template <typename AForm>
VELMOR_AVX512 __attribute__((flatten)) void GainRowsWith512(const Ipp16s* src, Ipp16s* dst, int step, IppiSize roi,
                                                            double gain) {
  const AForm form(gain);
  GainRows<32>(src, dst, step, roi, [&form](const Ipp16s* s, Ipp16s* d) { GainStep512(s, d, form); });
}

// False where the scalar code is to do the work.
template <typename T>
bool GainRowsVector(const T* src, T* dst, int step, IppiSize roi, double gain) {
  if (!SmallGain(gain)) return false;
  const TGainVectors use = GainVectors();
  if (use == TGainVectors::Scalar) return false;
  if constexpr (sizeof(T) == 2) {
    if (use == TGainVectors::Avx512) {
      if (TFloatGain::Fits(gain))
        GainRowsWith512<TFloatGain512>(src, dst, step, roi, gain);
      else
        GainRowsWith512<TDoubleGain512>(src, dst, step, roi, gain);
      return true;
    }
  }
  if (TFloatGain::Fits(gain))
    GainRowsWith<TFloatGain>(src, dst, step, roi, gain);
  else if (TDoubleGain<true>::Fits(gain))
    GainRowsWith<TDoubleGain<true>>(src, dst, step, roi, gain);
  else
    GainRowsWith<TDoubleGain<false>>(src, dst, step, roi, gain);
  return true;
}
#endif

IppStatus Gain8(const Ipp8u* src, Ipp8u* dst, int step, IppiSize roi, double gain) {
  if (IppStatus s = CheckRoi(src, step, dst, step, roi); s != ippStsNoErr) return s;
#ifdef VELMOR_GAIN_AVX2
  if (GainRowsVector(src, dst, step, roi, gain)) return ippStsNoErr;
#endif
  return GainRegion<Ipp8u>(
      src, dst, step, roi, gain, 1, [](const Ipp8u* p) { return std::int32_t{*p} - 127; },
      [](Ipp8u* p, std::int32_t v) { *p = static_cast<Ipp8u>(v + 127); });
}

IPP_VECTOR_CLONES IppStatus Gain16(const Ipp16s* src, Ipp16s* dst, int step, IppiSize roi, double gain) {
  if (IppStatus s = CheckRoi(src, step, dst, step, roi); s != ippStsNoErr) return s;
#ifdef VELMOR_GAIN_AVX2
  if (GainRowsVector(src, dst, step, roi, gain)) return ippStsNoErr;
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

void SetGainVectorLimit(TGainVectors ALimit) { GGainVectorLimit.store(ALimit, std::memory_order_relaxed); }

TGainVectors GainVectors() { return std::min(Available(), GGainVectorLimit.load(std::memory_order_relaxed)); }
