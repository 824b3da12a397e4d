#include "platform/ipp/ippsFilters.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_FIR_AVX2 1
#endif

struct IppsFIRState_64f {
  std::vector<double> taps;
  // Inputs in arrival order; line[pos - taps.size() .. pos) are the newest. New blocks are
  // appended behind them, so every output reads one contiguous run.
  std::vector<double> line;
  std::size_t pos = 0;
};

struct IppsIIRState_32f {
  int order = 0;
  std::vector<double> b;   // b0 .. bN / a0
  std::vector<double> a;   // a0 .. aN / a0 (a[0] unused)
  std::vector<double> xh;  // x[n - 1] .. x[n - N]
  std::vector<double> yh;  // y[n - 1] .. y[n - N]
};

namespace {

constexpr std::size_t kLineSpare = 4096;  // inputs appended before the history is moved back
constexpr std::size_t kLanes = 16;        // outputs formed together in the block kernel

// Makes room for n more inputs behind the history.
void ReserveInputs(IppsFIRState_64f& s, std::size_t n) {
  const std::size_t len = s.taps.size();
  if (s.pos + n <= s.line.size()) return;
  std::copy(s.line.begin() + static_cast<std::ptrdiff_t>(s.pos - len),
            s.line.begin() + static_cast<std::ptrdiff_t>(s.pos), s.line.begin());
  s.pos = len;
  if (len + n > s.line.size()) s.line.resize(len + std::max(n, kLineSpare));
}

// Output for the input at line[at].
inline double FirAt(const double* h, std::size_t len, const double* line, std::size_t at) {
  double acc = 0.0;
  const double* x = line + at;
  for (std::size_t k = 0; k < len; ++k) acc += h[k] * x[-static_cast<std::ptrdiff_t>(k)];
  return acc;
}

// Two doubles in one register; plain multiplies and adds, so each lane rounds exactly as
// FirAt does.
typedef double Pair __attribute__((vector_size(16)));

inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// kLanes outputs at once, each summed in the same order as FirAt.
inline void FirLanes(const double* h, std::size_t len, const double* line, std::size_t at, double* out) {
  Pair a0 = {0, 0}, a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  for (std::size_t k = 0; k < len; ++k) {
    const Pair hk = {h[k], h[k]};
    const double* x = line + at - k;
    a0 += hk * LoadPair(x);
    a1 += hk * LoadPair(x + 2);
    a2 += hk * LoadPair(x + 4);
    a3 += hk * LoadPair(x + 6);
    a4 += hk * LoadPair(x + 8);
    a5 += hk * LoadPair(x + 10);
    a6 += hk * LoadPair(x + 12);
    a7 += hk * LoadPair(x + 14);
  }
  const Pair all[] = {a0, a1, a2, a3, a4, a5, a6, a7};
  std::memcpy(out, all, sizeof all);
}

#ifdef VELMOR_FIR_AVX2
// AGroups x 4 outputs at once in 256-bit registers: the same products and sums as FirAt, in
// its order, each rounded on its own (plain AVX2, no fused multiply-add).
template <int AGroups>
__attribute__((target("avx2"), always_inline)) inline void FirQuads(const double* h, std::size_t len,
                                                                    const double* x0, double* out) {
  __m256d acc[AGroups];
#pragma GCC unroll 8
  for (int g = 0; g < AGroups; ++g) acc[g] = _mm256_setzero_pd();
  for (std::size_t k = 0; k < len; ++k) {
    const __m256d hk = _mm256_broadcast_sd(h + k);
    const double* x = x0 - k;
#pragma GCC unroll 8
    for (int g = 0; g < AGroups; ++g) acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(hk, _mm256_loadu_pd(x + 4 * g)));
  }
#pragma GCC unroll 8
  for (int g = 0; g < AGroups; ++g) _mm256_storeu_pd(out + 4 * g, acc[g]);
}

// The outputs for line[at .. at + n) that fill whole registers; returns how many it made.
__attribute__((target("avx2"))) std::size_t FirBlockAvx2(const double* h, std::size_t len, const double* line,
                                                         std::size_t at, std::size_t n, double* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) FirQuads<8>(h, len, line + at + i, out + i);
  for (; i + 4 <= n; i += 4) FirQuads<1>(h, len, line + at + i, out + i);
  return i;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

std::atomic<TFIRVectors> GFIRVectorLimit{TFIRVectors::Avx2};

}  // namespace

void SetFIRVectorLimit(TFIRVectors ALimit) { GFIRVectorLimit.store(ALimit, std::memory_order_relaxed); }

TFIRVectors FIRVectors() {
#ifdef VELMOR_FIR_AVX2
  if (HasAvx2()) return GFIRVectorLimit.load(std::memory_order_relaxed);
#endif
  return TFIRVectors::Portable;
}

IppStatus ippsFIRInitAlloc_64f(IppsFIRState_64f** ppState, const Ipp64f* pTaps, int tapsLen, const Ipp64f* pDlyLine) {
  if (ppState == nullptr || pTaps == nullptr) return ippStsNullPtrErr;
  *ppState = nullptr;
  if (tapsLen <= 0) return ippStsFIRLenErr;
  auto state = std::make_unique<IppsFIRState_64f>();
  const auto len = static_cast<std::size_t>(tapsLen);
  state->taps.assign(pTaps, pTaps + len);
  state->line.assign(len + kLineSpare, 0.0);
  if (pDlyLine != nullptr) std::copy(pDlyLine, pDlyLine + len, state->line.begin());
  state->pos = len;
  *ppState = state.release();
  return ippStsNoErr;
}

IppStatus ippsFIRFree_64f(IppsFIRState_64f* pState) {
  if (pState == nullptr) return ippStsNullPtrErr;
  std::unique_ptr<IppsFIRState_64f> owner(pState);
  return ippStsNoErr;
}

IppStatus ippsFIROne_64f(Ipp64f src, Ipp64f* pDstVal, IppsFIRState_64f* pState) {
  if (pDstVal == nullptr || pState == nullptr) return ippStsNullPtrErr;
  ReserveInputs(*pState, 1);
  pState->line[pState->pos] = src;
  *pDstVal = FirAt(pState->taps.data(), pState->taps.size(), pState->line.data(), pState->pos);
  ++pState->pos;
  return ippStsNoErr;
}

namespace {

// n outputs for the inputs x[0 .. n), whose predecessors x[-1] .. x[1 - len] are readable.
void FirRun(const double* h, std::size_t len, const double* x, std::size_t n, double* out) {
  std::size_t i = 0;
#ifdef VELMOR_FIR_AVX2
  if (FIRVectors() == TFIRVectors::Avx2) i = FirBlockAvx2(h, len, x, 0, n, out);
#endif
  for (; i + kLanes <= n; i += kLanes) FirLanes(h, len, x, i, out + i);
  for (; i < n; ++i) out[i] = FirAt(h, len, x, i);
}

}  // namespace

IppStatus ippsFIR_64f(const Ipp64f* pSrc, Ipp64f* pDst, int numIters, IppsFIRState_64f* pState) {
  if (pSrc == nullptr || pDst == nullptr || pState == nullptr) return ippStsNullPtrErr;
  if (numIters <= 0) return ippStsSizeErr;
  IppsFIRState_64f& s = *pState;
  const auto n = static_cast<std::size_t>(numIters);
  const double* h = s.taps.data();
  const std::size_t len = s.taps.size();
  // In place, or too short to reach past the history, the inputs join the line first.
  // Otherwise only the first len - 1 outputs need the history: the rest read the source
  // itself, and its newest len inputs become the history.
  const std::size_t head = pSrc == pDst || n < len ? n : len - 1;
  ReserveInputs(s, head);
  std::copy(pSrc, pSrc + head, s.line.begin() + static_cast<std::ptrdiff_t>(s.pos));
  FirRun(h, len, s.line.data() + s.pos, head, pDst);
  if (head == n) {
    s.pos += n;
    return ippStsNoErr;
  }
  FirRun(h, len, pSrc + head, n - head, pDst + head);
  std::copy(pSrc + (n - len), pSrc + n, s.line.begin());
  s.pos = len;
  return ippStsNoErr;
}

IppStatus ippsFIR_64f_I(Ipp64f* pSrcDst, int numIters, IppsFIRState_64f* pState) {
  return ippsFIR_64f(pSrcDst, pSrcDst, numIters, pState);
}

IppStatus ippsFIRGetDlyLine_64f(const IppsFIRState_64f* pState, Ipp64f* pDlyLine) {
  if (pState == nullptr || pDlyLine == nullptr) return ippStsNullPtrErr;
  const std::size_t len = pState->taps.size();
  std::copy(pState->line.begin() + static_cast<std::ptrdiff_t>(pState->pos - len),
            pState->line.begin() + static_cast<std::ptrdiff_t>(pState->pos), pDlyLine);
  return ippStsNoErr;
}

IppStatus ippsFIRSetDlyLine_64f(IppsFIRState_64f* pState, const Ipp64f* pDlyLine) {
  if (pState == nullptr) return ippStsNullPtrErr;
  const std::size_t len = pState->taps.size();
  auto first = pState->line.begin() + static_cast<std::ptrdiff_t>(pState->pos - len);
  if (pDlyLine == nullptr) {
    std::fill(first, first + static_cast<std::ptrdiff_t>(len), 0.0);
  } else {
    std::copy(pDlyLine, pDlyLine + len, first);
  }
  return ippStsNoErr;
}

IppStatus ippsFIRGetTaps_64f(const IppsFIRState_64f* pState, Ipp64f* pTaps) {
  if (pState == nullptr || pTaps == nullptr) return ippStsNullPtrErr;
  std::copy(pState->taps.begin(), pState->taps.end(), pTaps);
  return ippStsNoErr;
}

IppStatus ippsFIRGetTapsLen_64f(const IppsFIRState_64f* pState, int* pTapsLen) {
  if (pState == nullptr || pTapsLen == nullptr) return ippStsNullPtrErr;
  *pTapsLen = static_cast<int>(pState->taps.size());
  return ippStsNoErr;
}

IppStatus ippsIIRInitAlloc_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order, const Ipp32f* pDlyLine) {
  if (ppState == nullptr || pTaps == nullptr) return ippStsNullPtrErr;
  *ppState = nullptr;
  if (order < 1) return ippStsIIROrderErr;
  const double a0 = pTaps[order + 1];
  if (a0 == 0.0) return ippStsDivByZeroErr;
  auto state = std::make_unique<IppsIIRState_32f>();
  const auto n = static_cast<std::size_t>(order) + 1;
  state->order = order;
  state->b.resize(n);
  state->a.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    state->b[k] = pTaps[k] / a0;
    state->a[k] = pTaps[n + k] / a0;
  }
  state->xh.assign(n - 1, 0.0);
  state->yh.assign(n - 1, 0.0);
  if (pDlyLine != nullptr) {
    for (std::size_t k = 0; k + 1 < n; ++k) {
      state->xh[k] = pDlyLine[k];
      state->yh[k] = pDlyLine[n - 1 + k];
    }
  }
  *ppState = state.release();
  return ippStsNoErr;
}

IppStatus ippsIIRFree_32f(IppsIIRState_32f* pState) {
  if (pState == nullptr) return ippStsNullPtrErr;
  std::unique_ptr<IppsIIRState_32f> owner(pState);
  return ippStsNoErr;
}

IppStatus ippsIIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState_32f* pState) {
  if (pSrc == nullptr || pDst == nullptr || pState == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  IppsIIRState_32f& s = *pState;
  if (s.order == 2) {
    // The common biquad, state in registers. After one direct step (any delay line), two
    // outputs per step from the older ones (y[n] = f[n] - a1 f[n-1] + (a1^2 - a2) y[n-2] +
    // a1 a2 y[n-3], f the feed-forward part), which halves the recursion's latency.
    const double b0 = s.b[0], b1 = s.b[1], b2 = s.b[2], a1 = s.a[1], a2 = s.a[2];
    const double c2 = a1 * a1 - a2, c3 = a1 * a2;
    double x1 = s.xh[0], x2 = s.xh[1], y1 = s.yh[0], y2 = s.yh[1];
    double f1 = 0.0, y3 = 0.0;
    auto direct = [&](int i) {
      const double x = pSrc[i];
      const double f = b0 * x + b1 * x1 + b2 * x2;
      const double y = f - a1 * y1 - a2 * y2;
      pDst[i] = static_cast<Ipp32f>(y);
      x2 = x1;
      x1 = x;
      f1 = f;
      y3 = y2;
      y2 = y1;
      y1 = y;
    };
    direct(0);
    int i = 1;
    for (; i + 1 < len; i += 2) {
      const double xa = pSrc[i], xb = pSrc[i + 1];
      const double fa = b0 * xa + b1 * x1 + b2 * x2;
      const double fb = b0 * xb + b1 * xa + b2 * x1;
      const double ya = fa - a1 * f1 + c2 * y2 + c3 * y3;
      const double yb = fb - a1 * fa + c2 * y1 + c3 * y2;
      pDst[i] = static_cast<Ipp32f>(ya);
      pDst[i + 1] = static_cast<Ipp32f>(yb);
      x2 = xa;
      x1 = xb;
      f1 = fb;
      y3 = y1;
      y2 = ya;
      y1 = yb;
    }
    if (i < len) direct(i);
    s.xh = {x1, x2};
    s.yh = {y1, y2};
    return ippStsNoErr;
  }
  const auto order = static_cast<std::size_t>(s.order);
  for (int i = 0; i < len; ++i) {
    const double x = pSrc[i];
    double y = s.b[0] * x;
    for (std::size_t k = 1; k <= order; ++k) y += s.b[k] * s.xh[k - 1] - s.a[k] * s.yh[k - 1];
    for (std::size_t k = order - 1; k > 0; --k) {
      s.xh[k] = s.xh[k - 1];
      s.yh[k] = s.yh[k - 1];
    }
    s.xh[0] = x;
    s.yh[0] = y;
    pDst[i] = static_cast<Ipp32f>(y);
  }
  return ippStsNoErr;
}

IppStatus ippsIIR_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState_32f* pState) {
  return ippsIIR_32f(pSrcDst, pSrcDst, len, pState);
}
