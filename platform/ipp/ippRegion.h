#pragma once
// Helpers shared by the kit's integer units and the chain's own kernels: argument checks,
// rounding, and the walks over a strided region. Each walk is a plain loop over contiguous
// items per row, with the operation inlined, so that the compiler can vectorise the rows.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/ipp/ippTypes.h"

// The hottest loops also get an AVX2 build, picked at load time on machines that have it.
// Not under the sanitizers: the load-time resolver runs before ThreadSanitizer is set up.
// Only on functions internal to their file: clang gives an exported clone set a name of its
// own, which callers that see a plain declaration do not link to.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define IPP_NO_VECTOR_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define IPP_NO_VECTOR_CLONES
#endif
#if defined(__x86_64__) && defined(__has_attribute) && !defined(IPP_NO_VECTOR_CLONES)
#if __has_attribute(target_clones)
#define IPP_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef IPP_VECTOR_CLONES
#define IPP_VECTOR_CLONES
#endif

namespace ipp_detail {

inline IppStatus CheckLen(const void* a, const void* b, int len) {
  if (a == nullptr || b == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  return ippStsNoErr;
}

inline IppStatus CheckRoi(const void* a, int stepA, const void* b, int stepB, IppiSize roi) {
  if (a == nullptr || b == nullptr) return ippStsNullPtrErr;
  if (roi.width <= 0 || roi.height <= 0) return ippStsSizeErr;
  if (stepA <= 0 || stepB <= 0) return ippStsStepErr;
  return ippStsNoErr;
}

template <typename T>
constexpr T Saturate(std::int64_t v) {
  return static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// a / b rounded to the nearest integer, ties to even; b is not 0.
constexpr std::int64_t DivRoundEven(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  const std::int64_t r = a % b;
  if (r != 0) {
    const std::uint64_t twice = 2 * static_cast<std::uint64_t>(r < 0 ? -r : r);
    const std::uint64_t mag = static_cast<std::uint64_t>(b < 0 ? -b : b);
    const bool negative = (a < 0) != (b < 0);
    if (twice > mag || (twice == mag && (q & 1) != 0)) q += negative ? -1 : 1;
  }
  return q;
}

// v × 2^-scaleFactor, rounded to nearest with ties to even.
constexpr std::int64_t ScaleRound(std::int64_t v, int scaleFactor) {
  scaleFactor = std::clamp(scaleFactor, -31, 31);
  if (scaleFactor == 0) return v;
  if (scaleFactor < 0) return v * (std::int64_t{1} << -scaleFactor);
  return DivRoundEven(v, std::int64_t{1} << scaleFactor);
}

template <typename T>
constexpr T ScaleSat(std::int64_t v, int scaleFactor) {
  return Saturate<T>(ScaleRound(v, scaleFactor));
}

template <typename T>
inline T* Row(T* base, int step, int r) {
  return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(base) + std::intptr_t{step} * r);
}

// dst[i] = f(dst[i]) over a region.
template <typename T, typename F>
[[gnu::always_inline]] inline void WalkInPlace(T* pSrcDst, int step, IppiSize roi, F f) {
  for (int r = 0; r < roi.height; ++r) {
    T* d = Row(pSrcDst, step, r);
    for (int c = 0; c < roi.width; ++c) d[c] = f(d[c]);
  }
}

// dst[i] = f(src[i]) over a region.
template <typename S, typename D, typename F>
[[gnu::always_inline]] inline void Walk(const S* pSrc, int srcStep, D* pDst, int dstStep, IppiSize roi, F f) {
  for (int r = 0; r < roi.height; ++r) {
    const S* s = Row(pSrc, srcStep, r);
    D* d = Row(pDst, dstStep, r);
    for (int c = 0; c < roi.width; ++c) d[c] = f(s[c]);
  }
}

// dst[i] = f(dst[i], src[i]) over a region.
template <typename S, typename D, typename F>
[[gnu::always_inline]] inline void Walk2(const S* pSrc, int srcStep, D* pSrcDst, int srcDstStep, IppiSize roi, F f) {
  for (int r = 0; r < roi.height; ++r) {
    const S* s = Row(pSrc, srcStep, r);
    D* d = Row(pSrcDst, srcDstStep, r);
    for (int c = 0; c < roi.width; ++c) d[c] = f(d[c], s[c]);
  }
}

}  // namespace ipp_detail
