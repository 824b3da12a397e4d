#include "platform/codecs/mac/APENNFilter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_NN_AVX2 1
#define VELMOR_AVX2 __attribute__((target("avx2")))
#endif

namespace velmor::mac {
namespace {

// What the processor runs, checked once.
NNFilterVectors Available() {
#ifdef VELMOR_NN_AVX2
  static const NNFilterVectors has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? NNFilterVectors::Avx2 : NNFilterVectors::Portable;
  }();
  return has;
#else
  return NNFilterVectors::Portable;
#endif
}

std::atomic<NNFilterVectors> GVectorLimit{NNFilterVectors::Avx2};

int16_t Clip16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The adaptation value of an output: its sign, sized by how it stands to the running average
// of the magnitudes, which it then joins.
int16_t AdaptStep(int32_t out, uint32_t& avg32) {
  // Without branches: the signs of music are a coin toss to the processor.
  const uint32_t negative = static_cast<uint32_t>(out >> 31);  // all ones below 0
  const uint32_t magnitude = (static_cast<uint32_t>(out) ^ negative) - negative;
  const uint64_t avg = avg32;
  // 8, doubled above 4/3 of the average and again above 3 times it (which is above 4/3 of it).
  const uint32_t size = (8u << ((magnitude > avg + avg / 3) + (magnitude > 3 * avg))) & (0u - (out != 0));
  avg32 += static_cast<uint32_t>(static_cast<int32_t>(magnitude - avg32) / 16);
  return static_cast<int16_t>((size ^ negative) - negative);
}

// Ages the adaptation values after a push at `next`: the 2nd, 3rd and 9th newest are halved.
void Age(int16_t* adapt, size_t next) {
  adapt[next - 1] = static_cast<int16_t>(adapt[next - 1] >> 1);
  adapt[next - 2] = static_cast<int16_t>(adapt[next - 2] >> 1);
  adapt[next - 8] = static_cast<int16_t>(adapt[next - 8] >> 1);
}

int32_t Residual(int32_t out, uint32_t dot, int shift) {
  const int64_t round = int64_t{1} << (shift - 1);
  const int64_t prediction = (static_cast<int64_t>(static_cast<int32_t>(dot)) + round) >> shift;
  return static_cast<int32_t>(static_cast<uint32_t>(out) - static_cast<uint32_t>(prediction));
}

#ifdef VELMOR_NN_AVX2

VELMOR_AVX2 inline uint32_t Total(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// The wide paths keep the adaptation values as they end up once aged three times: an eighth of
// the value pushed (0, 8, 16 or 32 in size, so each halving is exact). The eight newest of a
// window are scaled back to their age as they are read: the newest in full, the next halved,
// the six after it halved twice. Nothing is then aged in place, and the pushes of a run of
// steps are all written before the run: a step never reads, with a wide load, a value stored
// by the step before, which would wait for the store.
constexpr int kEighthShifts[8] = {1, 1, 1, 1, 1, 1, 2, 3};  // of the eight newest, oldest first

void ToEighths(int16_t* window, int n) {
  for (int i = 0; i < 8; ++i) window[n - 8 + i] = static_cast<int16_t>(window[n - 8 + i] >> kEighthShifts[i]);
}

void FromEighths(int16_t* window, int n) {
  for (int i = 0; i < 8; ++i) window[n - 8 + i] = static_cast<int16_t>(window[n - 8 + i] * (1 << kEighthShifts[i]));
}

VELMOR_AVX2 inline __m256i AgeScale() { return _mm256_setr_epi16(1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 4, 8); }

// Vector v of the adaptation values of the window at `a`, at their age.
template <int N>
VELMOR_AVX2 inline __m256i AdaptAt(const int16_t* a, int v, __m256i scale) {
  const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * v));
  return v == N / 16 - 1 ? _mm256_mullo_epi16(q, scale) : q;
}

// The pushes of `count` steps: the clipped outputs, and their adaptation values in eighths.
void Prepare(const int32_t* data, size_t count, int16_t* history, int16_t* adapt, uint32_t& runningAvg) {
  uint32_t avg = runningAvg;
  for (size_t j = 0; j < count; ++j) {
    history[j] = Clip16(data[j]);
    adapt[j] = static_cast<int16_t>(AdaptStep(data[j], avg) / 8);
  }
  runningAvg = avg;
}

// Whether adding an adaptation value (at most 32 in size) could wrap any of the coefficients.
template <int V>
VELMOR_AVX2 inline bool MayWrap(const __m256i (&c)[V]) {
  const __m256i top = _mm256_set1_epi16(32767 - 32);
  const __m256i bottom = _mm256_set1_epi16(-32768 + 32);
  __m256i m = _mm256_setzero_si256();
  for (int v = 0; v < V; ++v)
    m = _mm256_or_si256(m, _mm256_or_si256(_mm256_cmpgt_epi16(c[v], top), _mm256_cmpgt_epi16(bottom, c[v])));
  return !_mm256_testz_si256(m, m);
}

// The coefficient update of the step whose window is at `a`, alone.
template <int N>
VELMOR_AVX2 inline void Update(__m256i* c, const int16_t* a, int16_t sign) {
  const __m256i s = _mm256_set1_epi16(sign);
  const __m256i scale = AgeScale();
  for (int v = 0; v < N / 16; ++v) c[v] = _mm256_add_epi16(c[v], _mm256_sign_epi16(AdaptAt<N>(a, v, scale), s));
}

template <int N>
VELMOR_AVX2 inline void Update(int16_t* coeffs, const int16_t* a, int16_t sign) {
  const __m256i s = _mm256_set1_epi16(sign);
  const __m256i scale = AgeScale();
  for (int v = 0; v < N / 16; ++v) {
    __m256i* c = reinterpret_cast<__m256i*>(coeffs + 16 * v);
    _mm256_storeu_si256(c, _mm256_add_epi16(_mm256_loadu_si256(c), _mm256_sign_epi16(AdaptAt<N>(a, v, scale), s)));
  }
}

// Sixteen coefficients at a time. A step's coefficient update depends on the sign of its own
// residual, and so on its whole dot product; the next step's dot product reads the updated
// coefficients. The update is therefore made in the next step's pass, just before its products
// (and after the last step, alone), which gives the same coefficients and sums as a pass for
// each. Every sum wraps at 32 bits and every coefficient at 16, in any order.
//
// Short filters keep their coefficients in registers. There a step is bound by the chain from
// its residual's sign to the next step's: so the next dot product is taken as the products with
// the coefficients before the update plus the sign times the products with the adaptation
// values, both ready before the sign is. The two are the same sum as long as no coefficient
// wraps in the update; where one could, the dot product is taken after the update instead.
template <int N>
VELMOR_AVX2 void EncodeAvx2(int32_t* data, size_t count, int shift, int16_t* coeffs, int16_t* history, int16_t* adapt,
                            size_t window, size_t& position, uint32_t& avg) {
  size_t pos = position;  // in a register: the vector stores might otherwise be storing to it
  constexpr int V = N / 16;
  constexpr bool kShort = V <= 4;
  static_assert(N % 16 == 0 && N >= 16);
  const __m256i scale = AgeScale();
  __m256i c[kShort ? V : 1];
  if constexpr (kShort)
    for (int v = 0; v < V; ++v) c[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + 16 * v));
  bool mayWrap = true;
  ToEighths(adapt + pos, N);
  int16_t sign = 0;        // of the last step's residual, whose update is pending
  size_t pendingAt = pos;  // the last step's window

  for (size_t t = 0; t < count;) {
    const size_t run = std::min(count - t, window - pos);
    Prepare(data + t, run, history + pos + N, adapt + pos + N, avg);
    for (const size_t end = t + run; t < end; ++t, ++pos) {
      const int16_t* h = history + pos;
      const int16_t* a = adapt + pendingAt;
      const __m256i s = _mm256_set1_epi16(sign);
      uint32_t dot;
      if constexpr (kShort) {
        __m256i hv[V];
        __m256i d1 = _mm256_setzero_si256();
        __m256i d2 = _mm256_setzero_si256();
        for (int v = 0; v < V; ++v) {
          hv[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 16 * v));
          const __m256i av = AdaptAt<N>(a, v, scale);
          d1 = _mm256_add_epi32(d1, _mm256_madd_epi16(c[v], hv[v]));
          d2 = _mm256_add_epi32(d2, _mm256_madd_epi16(av, hv[v]));
          c[v] = _mm256_add_epi16(c[v], _mm256_sign_epi16(av, s));
        }
        if (!mayWrap) [[likely]] {
          dot = Total(d1) + static_cast<uint32_t>(sign) * Total(d2);
        } else {
          __m256i d = _mm256_setzero_si256();
          for (int v = 0; v < V; ++v) d = _mm256_add_epi32(d, _mm256_madd_epi16(c[v], hv[v]));
          dot = Total(d);
        }
        mayWrap = MayWrap(c);
      } else {
        __m256i acc0 = _mm256_setzero_si256();
        __m256i acc1 = _mm256_setzero_si256();
        for (int v = 0; v < V; ++v) {
          __m256i* cp = reinterpret_cast<__m256i*>(coeffs + 16 * v);
          const __m256i cv = _mm256_add_epi16(_mm256_loadu_si256(cp), _mm256_sign_epi16(AdaptAt<N>(a, v, scale), s));
          _mm256_storeu_si256(cp, cv);
          const __m256i p = _mm256_madd_epi16(cv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 16 * v)));
          if (v & 1)
            acc1 = _mm256_add_epi32(acc1, p);
          else
            acc0 = _mm256_add_epi32(acc0, p);
        }
        dot = Total(_mm256_add_epi32(acc0, acc1));
      }
      const int32_t in = Residual(data[t], dot, shift);
      data[t] = in;
      sign = static_cast<int16_t>((in > 0) - (in < 0));
      pendingAt = pos;
    }
    if (pos == window) {
      // The last step's update before its window moves.
      if constexpr (kShort)
        Update<N>(c, adapt + pendingAt, sign);
      else
        Update<N>(coeffs, adapt + pendingAt, sign);
      sign = 0;
      mayWrap = true;
      std::memmove(history, history + window, N * sizeof(int16_t));
      std::memmove(adapt, adapt + window, N * sizeof(int16_t));
      pos = pendingAt = 0;
    }
  }
  if constexpr (kShort) {
    Update<N>(c, adapt + pendingAt, sign);
    for (int v = 0; v < V; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(coeffs + 16 * v), c[v]);
  } else {
    Update<N>(coeffs, adapt + pendingAt, sign);
  }
  FromEighths(adapt + pos, N);
  position = pos;
}

#endif

}  // namespace

void SetNNFilterVectorLimit(NNFilterVectors limit) { GVectorLimit.store(limit, std::memory_order_relaxed); }

NNFilterVectors NNFilterVectorsInUse() { return std::min(Available(), GVectorLimit.load(std::memory_order_relaxed)); }

APENNFilter::APENNFilter(int order, int shift)
    : order_(order), shift_(shift), coeffs_(order), history_(order + kWindow), adapt_(order + kWindow) {
  switch (order) {
    case 16:
    case 32:
    case 64:
    case 256:
    case 1280: break;
    default: throw std::invalid_argument("unsupported NN filter order");
  }
}

void APENNFilter::Reset() {
  std::fill(coeffs_.begin(), coeffs_.end(), 0);
  std::fill(history_.begin(), history_.end(), 0);
  std::fill(adapt_.begin(), adapt_.end(), 0);
  pos_ = 0;
  avg_ = 0;
}

void APENNFilter::Encode(int32_t* data, size_t count) {
#ifdef VELMOR_NN_AVX2
  if (NNFilterVectorsInUse() == NNFilterVectors::Avx2) {
    const auto run = [&](auto kernel) {
      kernel(data, count, shift_, coeffs_.data(), history_.data(), adapt_.data(), kWindow, pos_, avg_);
    };
    switch (order_) {
      case 16: run(EncodeAvx2<16>); break;
      case 32: run(EncodeAvx2<32>); break;
      case 64: run(EncodeAvx2<64>); break;
      case 256: run(EncodeAvx2<256>); break;
      default: run(EncodeAvx2<1280>); break;
    }
    return;
  }
#endif
  switch (order_) {
    case 16: EncodeOrder<16>(data, count); break;
    case 32: EncodeOrder<32>(data, count); break;
    case 64: EncodeOrder<64>(data, count); break;
    case 256: EncodeOrder<256>(data, count); break;
    default: EncodeOrder<1280>(data, count); break;
  }
}

// The portable form: a pass for the dot product and one for the update, which the compiler
// vectorises for the baseline processor.
template <int N>
void APENNFilter::EncodeOrder(int32_t* data, size_t count) {
  int16_t* __restrict coeffs = coeffs_.data();
  for (size_t t = 0; t < count; ++t) {
    const int16_t* __restrict hist = history_.data() + pos_;
    const int16_t* __restrict adapt = adapt_.data() + pos_;

    // The dot product wraps at 32 bits, as the decoder's does.
    uint32_t dot = 0;
    for (int i = 0; i < N; ++i) dot += static_cast<uint32_t>(int32_t{coeffs[i]} * hist[i]);

    const int32_t out = data[t];
    const int32_t in = Residual(out, dot, shift_);
    data[t] = in;

    // Sign-sign update; the int16 coefficients wrap.
    if (in > 0) {
      for (int i = 0; i < N; ++i) coeffs[i] = static_cast<int16_t>(coeffs[i] + adapt[i]);
    } else if (in < 0) {
      for (int i = 0; i < N; ++i) coeffs[i] = static_cast<int16_t>(coeffs[i] - adapt[i]);
    }

    const size_t next = pos_ + N;
    history_[next] = Clip16(out);
    adapt_[next] = AdaptStep(out, avg_);
    Age(adapt_.data(), next);

    if (++pos_ == kWindow) {
      std::memmove(history_.data(), history_.data() + kWindow, N * sizeof(int16_t));
      std::memmove(adapt_.data(), adapt_.data() + kWindow, N * sizeof(int16_t));
      pos_ = 0;
    }
  }
}

}  // namespace velmor::mac
