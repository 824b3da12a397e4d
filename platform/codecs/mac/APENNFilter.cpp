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
  const uint32_t magnitude = out < 0 ? 0u - static_cast<uint32_t>(out) : static_cast<uint32_t>(out);
  int16_t step = 0;
  if (out != 0) {
    const uint64_t avg = avg32;
    if (magnitude > 3 * avg)
      step = 32;
    else if (magnitude > avg + avg / 3)
      step = 16;
    else
      step = 8;
    if (out < 0) step = static_cast<int16_t>(-step);
  }
  avg32 += static_cast<uint32_t>(static_cast<int32_t>(magnitude - avg32) / 16);
  return step;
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

// The coefficient update of a step whose adaptation values start at `a`, alone.
template <int N>
VELMOR_AVX2 void Update(int16_t* coeffs, const int16_t* a, int16_t sign) {
  const __m256i s = _mm256_set1_epi16(sign);
  for (int i = 0; i < N; i += 16) {
    __m256i* c = reinterpret_cast<__m256i*>(coeffs + i);
    const __m256i step = _mm256_sign_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), s);
    _mm256_storeu_si256(c, _mm256_add_epi16(_mm256_loadu_si256(c), step));
  }
}

// Sixteen coefficients at a time. A step's coefficient update depends on the sign of its own
// residual, and so on its whole dot product; the next step's dot product reads the updated
// coefficients. The update is therefore made in the next step's pass, just before its products
// (and after the last step, alone), which gives the same coefficients and sums as a pass for
// each. The aging of the step's adaptation values waits until its update has read them.
// Every sum wraps at 32 bits and every coefficient at 16, in any order.
template <int N>
VELMOR_AVX2 void EncodeAvx2(int32_t* data, size_t count, int shift, int16_t* coeffs, int16_t* history, int16_t* adapt,
                            size_t window, size_t& pos, uint32_t& avg) {
  static_assert(N % 16 == 0);
  int16_t sign = 0;      // of the residual whose update is pending, 0 for none
  size_t pendingAt = 0;  // the window position of that step

  for (size_t t = 0; t < count; ++t) {
    const int16_t* h = history + pos;
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    if (sign != 0) {
      const __m256i s = _mm256_set1_epi16(sign);
      const int16_t* a = adapt + pendingAt;
      for (int i = 0; i < N; i += 16) {
        __m256i* cp = reinterpret_cast<__m256i*>(coeffs + i);
        const __m256i step = _mm256_sign_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), s);
        const __m256i c = _mm256_add_epi16(_mm256_loadu_si256(cp), step);
        _mm256_storeu_si256(cp, c);
        const __m256i p = _mm256_madd_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i)));
        if ((i / 16) & 1)
          acc1 = _mm256_add_epi32(acc1, p);
        else
          acc0 = _mm256_add_epi32(acc0, p);
      }
      Age(adapt, pendingAt + N);
      sign = 0;
    } else {
      for (int i = 0; i < N; i += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + i));
        const __m256i p = _mm256_madd_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i)));
        if ((i / 16) & 1)
          acc1 = _mm256_add_epi32(acc1, p);
        else
          acc0 = _mm256_add_epi32(acc0, p);
      }
    }
    const uint32_t dot = Total(_mm256_add_epi32(acc0, acc1));

    const int32_t out = data[t];
    const int32_t in = Residual(out, dot, shift);
    data[t] = in;

    const size_t next = pos + N;
    history[next] = Clip16(out);
    adapt[next] = AdaptStep(out, avg);
    if (in != 0) {
      sign = in > 0 ? 1 : -1;
      pendingAt = pos;
    } else {
      Age(adapt, next);
    }

    if (++pos == window) {
      if (sign != 0) {
        Update<N>(coeffs, adapt + pendingAt, sign);
        Age(adapt, pendingAt + N);
        sign = 0;
      }
      std::memmove(history, history + window, N * sizeof(int16_t));
      std::memmove(adapt, adapt + window, N * sizeof(int16_t));
      pos = 0;
    }
  }
  if (sign != 0) {
    Update<N>(coeffs, adapt + pendingAt, sign);
    Age(adapt, pendingAt + N);
  }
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
