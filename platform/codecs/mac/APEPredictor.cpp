#include "platform/codecs/mac/APEPredictor.h"

#include <algorithm>
#include <cstddef>

#include "platform/codecs/mac/APENNFilter.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_PREDICTOR_AVX2 1
#endif

namespace velmor::mac {
namespace {

int32_t Sign(int64_t v) { return (v > 0) - (v < 0); }

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

#ifdef VELMOR_PREDICTOR_AVX2
#define VELMOR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Four values at lo in the low half, four at hi in the high one.
VELMOR_AVX2_INLINE __m256i Pair(const int32_t* lo, const int32_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// The sum of each half, in all its lanes.
VELMOR_AVX2_INLINE __m256i HalfSums(__m256i v) {
  v = _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  return _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
}

// Wrapped stereo prediction of both channels at once, one 128-bit half of each vector for each:
// the channels' passes are independent, and what a block waits for is the last block's sign.
// Only the low 32 bits of the sums count, so the products are taken at 32 bits; the signs that
// steer the adaptation are those of the exact values, which 32 bits hold where every stage-1
// value is within 2^30 (returns false, having done nothing, where one is not). `a0` and `a1`
// are the channels' stage-1 values, readable four (a1: five) blocks before the first; the
// coefficients are read and left in kA0/kB0 and kA1/kB1.
__attribute__((target("avx2"))) bool StereoWrappedAvx2(int32_t* kA0, int32_t* kB0, int32_t* kA1, int32_t* kB1,
                                                       const int64_t* a0, const int64_t* a1, int32_t* x0, int32_t* x1,
                                                       ptrdiff_t n, std::vector<int32_t>& scratch) {
  constexpr int64_t kLimit = int64_t{1} << 30;
  bool fits = true;
  for (ptrdiff_t t = -4; t < n; ++t) fits &= (a0[t] > -kLimit) & (a0[t] < kLimit);
  for (ptrdiff_t t = -5; t < n; ++t) fits &= (a1[t] > -kLimit) & (a1[t] < kLimit);
  if (!fits) return false;

  // A piece of each channel's values and differences at 32 bits, with what its blocks read
  // before and after it. Channel 1's cross input is channel 0's values, channel 0's is channel
  // 1's a block late.
  constexpr ptrdiff_t kPiece = 1024, kBefore = 4, kAfter = 3, kStride = kBefore + kPiece + kAfter;
  scratch.resize(4 * kStride);
  int32_t* const va0 = scratch.data() + kBefore;
  int32_t* const vd0 = va0 + kStride;
  int32_t* const va1 = vd0 + kStride;
  int32_t* const vd1 = va1 + kStride;

  // Lanes, low to high: kA3, kA2, kA1, kA0 against d[t-3], d[t-2], d[t-1], a[t-1]; kB4...kB1
  // against e[t-3]...e[t] (e the cross input's differences); kB0 against b[t], the rest 0.
  __m256i ka = _mm256_setr_epi32(kA0[3], kA0[2], kA0[1], kA0[0], kA1[3], kA1[2], kA1[1], kA1[0]);
  __m256i kb = _mm256_setr_epi32(kB0[4], kB0[3], kB0[2], kB0[1], kB1[4], kB1[3], kB1[2], kB1[1]);
  __m256i kc = _mm256_setr_epi32(kB0[0], 0, 0, 0, kB1[0], 0, 0, 0);
  const __m256i ones = _mm256_set1_epi32(1);
  const __m256i first = _mm256_setr_epi32(1, 0, 0, 0, 1, 0, 0, 0);

  for (ptrdiff_t at = 0; at < n; at += kPiece) {
    const ptrdiff_t m = std::min(kPiece, n - at);
    for (ptrdiff_t i = -kBefore; i < m + kAfter; ++i) {
      const ptrdiff_t t = at + i;
      va0[i] = t < n ? static_cast<int32_t>(a0[t]) : 0;
      va1[i] = t < n ? static_cast<int32_t>(a1[t]) : 0;
    }
    for (ptrdiff_t i = -kBefore; i < m; ++i) {
      const ptrdiff_t t = at + i;
      vd0[i] = i > -kBefore ? static_cast<int32_t>(a0[t] - a0[t - 1]) : 0;  // a0 reaches 4 back
      vd1[i] = static_cast<int32_t>(a1[t] - a1[t - 1]);
    }
    for (ptrdiff_t i = 0; i < m; ++i) {
      const __m256i va = _mm256_blend_epi32(Pair(vd0 + i - 3, vd1 + i - 3), Pair(va0 + i - 4, va1 + i - 4), 0x88);
      const __m256i vb = Pair(vd1 + i - 4, vd0 + i - 3);
      const __m256i vc = Pair(va1 + i - 1, va0 + i);
      const __m256i now = _mm256_shuffle_epi32(Pair(va0 + i, va1 + i), 0);
      const __m256i pa = HalfSums(_mm256_mullo_epi32(ka, va));
      const __m256i pb = HalfSums(_mm256_add_epi32(_mm256_mullo_epi32(kb, vb), _mm256_mullo_epi32(kc, vc)));
      const __m256i prediction = _mm256_srai_epi32(_mm256_add_epi32(pa, _mm256_srai_epi32(pb, 1)), 10);
      const __m256i r = _mm256_sub_epi32(now, prediction);
      x0[at + i] = _mm256_extract_epi32(r, 0);
      x1[at + i] = _mm256_extract_epi32(r, 4);
      ka = _mm256_add_epi32(ka, _mm256_sign_epi32(_mm256_sign_epi32(ones, va), r));
      kb = _mm256_add_epi32(kb, _mm256_sign_epi32(_mm256_sign_epi32(ones, vb), r));
      kc = _mm256_add_epi32(kc, _mm256_sign_epi32(_mm256_sign_epi32(first, vc), r));
    }
  }

  alignas(32) int32_t lanes[3][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), ka);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), kb);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), kc);
  for (int k = 0; k < 4; ++k) {
    kA0[k] = lanes[0][3 - k];
    kA1[k] = lanes[0][7 - k];
    kB0[k + 1] = lanes[1][3 - k];
    kB1[k + 1] = lanes[1][7 - k];
  }
  kB0[0] = lanes[2][0];
  kB1[0] = lanes[2][4];
  return true;
}
#endif

}  // namespace

void APEPredictor::Reset() {
  for (Channel& c : ch_) c = Channel{{360, 317, -109, 98}, {0, 0, 0, 0, 0}, {}, {}, 0};
}

int64_t APEPredictor::StageOne(Channel& c, int32_t y) {
  const int64_t a = y - ((31 * c.last) >> 5);
  c.last = y;
  return a;
}

int64_t APEPredictor::SumA(const Channel& c, int64_t (&h)[4]) {
  h[0] = c.a[0];
  h[1] = c.a[0] - c.a[1];
  h[2] = c.a[1] - c.a[2];
  h[3] = c.a[2] - c.a[3];
  return h[0] * c.kA[0] + h[1] * c.kA[1] + h[2] * c.kA[2] + h[3] * c.kA[3];
}

void APEPredictor::Adapt(Channel& c, const int64_t (&hA)[4], const int64_t* hB, int32_t residual) {
  const int32_t s = Sign(residual);
  if (s == 0) return;
  for (int k = 0; k < 4; ++k) c.kA[k] += Sign(hA[k]) * s;
  if (hB)
    for (int k = 0; k < 5; ++k) c.kB[k] += Sign(hB[k]) * s;
}

void APEPredictor::Push(int64_t (&hist)[4], int64_t v) {
  hist[3] = hist[2];
  hist[2] = hist[1];
  hist[1] = hist[0];
  hist[0] = v;
}

void APEPredictor::EncodeMono(int32_t* x, size_t count) {
  Channel c = ch_[0];
  for (size_t t = 0; t < count; ++t) {
    int64_t hA[4];
    const int32_t prediction = Wrap32(SumA(c, hA)) >> 10;
    const int64_t a = StageOne(c, x[t]);
    const int32_t r = Wrap32(a - prediction);
    x[t] = r;
    Adapt(c, hA, nullptr, r);
    Push(c.a, a);
  }
  ch_[0] = c;
}

// One channel through the frame: `a` its stage-1 values, `b` its cross input, each indexed
// by block and readable four blocks before the first.
template <APEPredictor::Sum S>
bool APEPredictor::StereoPass(Channel& ch, const int64_t* a, const int64_t* b, int32_t* x, size_t count) {
  int32_t kA[4], kB[5];
  for (int k = 0; k < 4; ++k) kA[k] = ch.kA[k];
  for (int k = 0; k < 5; ++k) kB[k] = ch.kB[k];
  bool differ = false;
  for (ptrdiff_t t = 0; t < static_cast<ptrdiff_t>(count); ++t) {  // signed: t - 4 may be before 0
    const int64_t hA[4] = {a[t - 1], a[t - 1] - a[t - 2], a[t - 2] - a[t - 3], a[t - 3] - a[t - 4]};
    const int64_t hB[5] = {b[t], b[t] - b[t - 1], b[t - 1] - b[t - 2], b[t - 2] - b[t - 3], b[t - 3] - b[t - 4]};
    const int64_t pa = hA[0] * kA[0] + hA[1] * kA[1] + hA[2] * kA[2] + hA[3] * kA[3];
    const int64_t pb = hB[0] * kB[0] + hB[1] * kB[1] + hB[2] * kB[2] + hB[3] * kB[3] + hB[4] * kB[4];

    const int64_t narrow = Wrap32(static_cast<int64_t>(Wrap32(pa)) + (Wrap32(pb) >> 1)) >> 10;
    int64_t prediction = narrow;
    if constexpr (S == Sum::Exact64) {
      prediction = (pa + (pb >> 1)) >> 10;
      differ |= narrow != prediction;
    }

    const int32_t r = Wrap32(a[t] - prediction);
    x[t] = r;
    const int32_t s = Sign(r);
    for (int k = 0; k < 4; ++k) kA[k] += Sign(hA[k]) * s;
    for (int k = 0; k < 5; ++k) kB[k] += Sign(hB[k]) * s;
  }
  for (int k = 0; k < 4; ++k) ch.kA[k] = kA[k];
  for (int k = 0; k < 5; ++k) ch.kB[k] = kB[k];
  return differ;
}

// The channels' stage-1 values depend on their samples alone, so they are taken first; the
// residuals, each channel's own chain of adaptations, are then worked out a channel at a time.
template <APEPredictor::Sum S>
bool APEPredictor::EncodeStereoWith(int32_t* x0, int32_t* x1, size_t count) {
  if (count == 0) return false;
  constexpr size_t kBefore = 5;
  int32_t* x[2] = {x0, x1};
  for (int n = 0; n < 2; ++n) {
    std::vector<int64_t>& values = stageOne_[n];
    values.resize(kBefore + count);
    for (size_t t = 0; t < count; ++t) values[kBefore + t] = StageOne(ch_[n], x[n][t]);
  }
  int64_t* a0 = stageOne_[0].data() + kBefore;
  int64_t* a1 = stageOne_[1].data() + kBefore;
  // The history: channel 0's own four, channel 1's five (its older ones are channel 0's cross
  // input history).
  for (int k = 0; k < 4; ++k) {
    a0[-1 - k] = ch_[0].a[k];
    a1[-1 - k] = ch_[1].a[k];
  }
  a1[-5] = ch_[0].b[3];

  // Channel 0's cross input is channel 1's previous stage-1 value, channel 1's is channel 0's
  // current one.
  bool differ = false;
#ifdef VELMOR_PREDICTOR_AVX2
  const bool done = S == Sum::Wrap32 && NNFilterVectorsInUse() == NNFilterVectors::Avx2 &&
                    StereoWrappedAvx2(ch_[0].kA, ch_[0].kB, ch_[1].kA, ch_[1].kB, a0, a1, x0, x1,
                                      static_cast<ptrdiff_t>(count), scratch_);
#else
  const bool done = false;
#endif
  if (!done) {
    differ = StereoPass<S>(ch_[0], a0, a1 - 1, x0, count);
    differ |= StereoPass<S>(ch_[1], a1, a0, x1, count);
  }

  for (int k = 0; k < 4; ++k) {
    const ptrdiff_t i = static_cast<ptrdiff_t>(count) - 1 - k;  // may reach into the history
    ch_[0].a[k] = a0[i];
    ch_[1].a[k] = a1[i];
    ch_[0].b[k] = a1[i - 1];
    ch_[1].b[k] = a0[i];
  }
  return differ;
}

bool APEPredictor::EncodeStereo(int32_t* x0, int32_t* x1, size_t count, Sum sum) {
  return sum == Sum::Wrap32 ? EncodeStereoWith<Sum::Wrap32>(x0, x1, count)
                            : EncodeStereoWith<Sum::Exact64>(x0, x1, count);
}

}  // namespace velmor::mac
