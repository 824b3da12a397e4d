#include "audio_chain/ALMeterCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

double ALMeterFullScale(std::uint32_t ABitsPerSample) {
  if (ABitsPerSample == 0) return 0.0;
  return std::ldexp(1.0, static_cast<int>(ABitsPerSample) - 1) - 1.0;
}

TALMeterRange ALMeterRangeFor(TALValueMode AMode, double AFullScale) {
  if (AMode == vmDecibel) return {-20.0 * std::log10(AFullScale), 20.0 * std::log10(2.0)};
  return {0.0, AFullScale};
}

double ALMeterScaleValue(double AValue, TALValueMode AMode, double AFullScale) {
  if (AMode != vmDecibel) return AValue;
  const double floor = -20.0 * std::log10(AFullScale);
  if (AValue <= 0.0) return floor;
  return std::max(floor, 20.0 * std::log10(AValue * 2.0 / AFullScale));
}

std::uint32_t ALMeterPeriodFrames(std::uint32_t APeriodMs, std::uint32_t ARate) {
  const std::uint64_t frames = std::uint64_t{APeriodMs} * ARate / 1000;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(frames, 1, UINT32_MAX));
}

namespace {
constexpr std::size_t kCompactFrames = 8192;
}  // namespace

void TALMeterSamples::Reset(std::uint32_t AChannels, std::uint32_t ABitsPerSample) {
  FQueues.assign(std::min<std::size_t>(AChannels, kALMeterMaxChannels), {});
  FHead = FEnd = 0;
  FBitsPerSample = ABitsPerSample;
}

void TALMeterSamples::Clear() { FHead = FEnd = 0; }

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_METER_AVX2 1

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Eight 16-bit stereo frames at a time: the left samples are the low halves of each 32 bits.
__attribute__((target("avx2"))) std::size_t DeinterleaveStereo16Avx2(const std::uint8_t* AData, std::size_t AFrames,
                                                                     float* AL, float* AR) {
  std::size_t i = 0;
  for (; i + 8 <= AFrames; i += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AData + 4 * i));
    _mm256_storeu_ps(AL + i, _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(f, 16), 16)));
    _mm256_storeu_ps(AR + i, _mm256_cvtepi32_ps(_mm256_srai_epi32(f, 16)));
  }
  return i;
}
#endif

// One sample of AWidth bytes (little-endian, signed; 8-bit unsigned) as a float, 8-bit codes
// centred on 127.
template <std::size_t AWidth>
inline float LoadSample(const std::uint8_t* AP) {
  if constexpr (AWidth == 1) {
    return static_cast<float>(*AP) - 127.0f;
  } else if constexpr (AWidth == 2) {
    std::int16_t v;
    std::memcpy(&v, AP, sizeof v);
    return static_cast<float>(v);
  } else if constexpr (AWidth == 3) {
    std::int32_t v =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(AP[0]) | (static_cast<std::uint32_t>(AP[1]) << 8) |
                                  (static_cast<std::uint32_t>(AP[2]) << 16));
    if (v & 0x800000) v -= 0x1000000;
    return static_cast<float>(v);
  } else {
    std::int32_t v;
    std::memcpy(&v, AP, sizeof v);
    return static_cast<float>(v);
  }
}

// Frames to one float queue per channel, in one walk; stereo has a loop of its own.
template <std::size_t AWidth>
void Deinterleave(const std::uint8_t* AData, std::size_t AFrames, std::size_t ABlockAlign, float* const* ADst,
                  std::size_t AChannels) {
  if (AChannels == 2) {
    float* l = ADst[0];
    float* r = ADst[1];
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (AWidth == 2) {
      if (ABlockAlign == 4) {
#ifdef VELMOR_METER_AVX2
        if (HasAvx2()) i = DeinterleaveStereo16Avx2(AData, AFrames, l, r);
#endif
        // Four frames at a time: the left samples are the low halves of each 32 bits.
        for (; i + 4 <= AFrames; i += 4) {
          const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + 4 * i));
          _mm_storeu_ps(l + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(f, 16), 16)));
          _mm_storeu_ps(r + i, _mm_cvtepi32_ps(_mm_srai_epi32(f, 16)));
        }
      }
    }
#endif
    for (; i < AFrames; ++i) {
      const std::uint8_t* f = AData + i * ABlockAlign;
      l[i] = LoadSample<AWidth>(f);
      r[i] = LoadSample<AWidth>(f + AWidth);
    }
    return;
  }
  for (std::size_t i = 0; i < AFrames; ++i) {
    const std::uint8_t* f = AData + i * ABlockAlign;
    for (std::size_t c = 0; c < AChannels; ++c) ADst[c][i] = LoadSample<AWidth>(f + c * AWidth);
  }
}

}  // namespace

void TALMeterSamples::Push(const std::uint8_t* AData, std::size_t AFrames, std::size_t ABlockAlign) {
  if (AData == nullptr || AFrames == 0 || FQueues.empty()) return;
  const std::size_t width = FBitsPerSample / 8;
  if (width == 0 || width > 4 || width * FQueues.size() > ABlockAlign) return;
  std::array<float*, kALMeterMaxChannels> dst{};
  const std::size_t end = FEnd + AFrames;
  for (std::size_t c = 0; c < FQueues.size(); ++c) {
    auto& q = FQueues[c];
    if (q.size() < end) q.resize(std::max(end, 2 * q.size()));
    dst[c] = q.data() + FEnd;
  }
  FEnd = end;
  switch (width) {
    case 1: Deinterleave<1>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
    case 2: Deinterleave<2>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
    case 3: Deinterleave<3>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
    default: Deinterleave<4>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
  }
}

void TALMeterSamples::Consume(std::size_t AFrames) {
  FHead = std::min(FHead + AFrames, FEnd);
  // The rest moves to the front once it is no more than what was measured, and not for every
  // period of a running stream.
  if (FHead < FEnd / 2 || (FHead < kCompactFrames && FHead < FEnd)) return;
  for (auto& q : FQueues)
    std::copy(q.begin() + static_cast<std::ptrdiff_t>(FHead), q.begin() + static_cast<std::ptrdiff_t>(FEnd), q.begin());
  FEnd -= FHead;
  FHead = 0;
}

namespace {

// Blocks of the follower: the growth k^-(i+1) stays far from overflow for k >= kMinBlockKeep.
constexpr std::size_t kBlock = 4096;
constexpr double kMinBlockKeep = 0.9;
// Relative margin between weighted samples that settles their order; the growth table and
// 4096 rounded releases are off by far less than this.
constexpr double kMargin = 1e-9;
constexpr double kFloor = 0.005;  // values at or below it drop to 0

typedef double TPair __attribute__((vector_size(16)));
typedef float TFloats __attribute__((vector_size(8)));
// Two frames of two channels: left and right of frame n, then of frame n + 1.
typedef double TQuad __attribute__((vector_size(32)));
typedef float TQuadFloats __attribute__((vector_size(16)));
typedef std::int32_t TQuadBits __attribute__((vector_size(16)));

// The filter notes the largest magnitude of each chunk of this many frames of a block.
constexpr std::size_t kChunk = 32;
constexpr std::size_t kChunks = kBlock / kChunk + 1;

using TTops = TALPPMFollower::TTops;

// One sample of the follower: instant attack, release by the factor AKeep per sample, and
// values at or below the floor dropped to 0.
inline double Follow(double AValue, double ASample, double AKeep) {
  if (AValue <= kFloor) return ASample > AValue ? ASample : 0.0;
  return std::max(AValue * AKeep, ASample);  // ASample > AValue lands here as ASample
}

// A sample that is not finite resets the value.
inline double FollowChecked(double AValue, float ASample, double AKeep) {
  const double a = std::fabs(static_cast<double>(ASample));
  return std::isfinite(a) ? Follow(AValue, a, AKeep) : 0.0;
}

// Sample by sample, every second float of AS (a filtered sample may still overflow a float).
double FollowEach(const float* AS, std::size_t AFrames, double AValue, double AKeep) {
  for (std::size_t i = 0; i < AFrames; ++i) AValue = FollowChecked(AValue, AS[2 * i], AKeep);
  return AValue;
}

inline TPair MaxPair(TPair AA, TPair AB) {
#if defined(__SSE2__)
  return _mm_max_pd(AA, AB);
#else
  return TPair{std::max(AA[0], AB[0]), std::max(AA[1], AB[1])};
#endif
}

// A weighted sample AW at AI into the tops of its channel.
inline void Track(TTops& ATops, double AW, std::size_t AI) {
  ATops.Second = std::max(ATops.Second, std::min(ATops.Top, AW));
  // Selections rather than a branch: which sample wins is hard to foretell.
  const bool wins = AW > ATops.Top;
  ATops.Last = wins ? AI : ATops.Last;
  ATops.Top = wins ? AW : ATops.Top;
}

// The tops of AN pairs of samples (two channels side by side) weighted by the growth AG,
// which holds each factor twice.
void Weigh(const float* AS, const double* AG, std::size_t AN, TTops* ATops) {
  ATops[0] = ATops[1] = TTops{};
  for (std::size_t i = 0; i < AN; ++i)
    for (int c = 0; c < 2; ++c) Track(ATops[c], static_cast<double>(AS[2 * i + c]) * AG[2 * i + c], i);
}

// Two releases stepped side by side, each rounded per step as Follow rounds it.
void Release(double& AV0, std::size_t AN0, double& AV1, std::size_t AN1, double AKeep) {
  const std::size_t both = std::min(AN0, AN1);
  TPair v = {AV0, AV1};
  const TPair k = {AKeep, AKeep};
  for (std::size_t i = 0; i < both; ++i) v *= k;
  AV0 = v[0];
  AV1 = v[1];
  for (std::size_t i = both; i < AN0; ++i) AV0 *= AKeep;
  for (std::size_t i = both; i < AN1; ++i) AV1 *= AKeep;
}

// The biquad's steps of two frames for two channels at once, from frame 1 while a step fits
// in AFrames; returns the frame after the last step. AX, AF and AY carry the inputs, the
// differences x[n] - x[n - 1] and the outputs of the frame pair before each step. The
// magnitudes go to AS. With APeak, each chunk of kChunk frames bounds its weighted samples
// by its largest magnitude times the least and the greatest growth of its frames (AGrowth,
// two per chunk): AUppers gets each chunk's upper bounds with the margin, two channels side
// by side, and ALower (two channels, holding the bounds so far) the greatest lower bound.
template <bool APeak>
std::size_t FilterSteps(const float* AX0, const float* AX1, std::size_t AFrames, double AA1, double AC2, TQuad& AX,
                        TQuad& AF, TQuad& AY, float* AS, const double* AGrowth, double* AUppers, double* ALower) {
  TQuad x = AX, f = AF, y = AY;
  TPair lower = {0.0, 0.0};
  if constexpr (APeak) lower = TPair{ALower[0], ALower[1]};
  std::size_t i = 1;
  while (i + 1 < AFrames) {
    const std::size_t stop = std::min(i + kChunk, AFrames - 1);
    TQuadFloats peak = {0.0f, 0.0f, 0.0f, 0.0f};
    for (; i < stop; i += 2) {
      TFloats l, r;
      std::memcpy(&l, AX0 + i, sizeof l);
      std::memcpy(&r, AX1 + i, sizeof r);
      const TQuad xn = __builtin_convertvector(__builtin_shufflevector(l, r, 0, 2, 1, 3), TQuad);
      // Each vector's frames shifted by one: fn = x[i-1] - x[i-2], x[i] - x[i-1]; then the
      // differences before fn's, so that ya = fa - a1 f1 + c2 y2 and yb = fb - a1 fa + c2 y1,
      // the terms in the kit's order.
      const TQuad fn = __builtin_shufflevector(x, xn, 2, 3, 4, 5) - x;
      const TQuad yn = (fn - AA1 * __builtin_shufflevector(f, fn, 2, 3, 4, 5)) + AC2 * y;
      TQuadFloats m = __builtin_convertvector(yn, TQuadFloats);
      m = reinterpret_cast<TQuadFloats>(reinterpret_cast<TQuadBits>(m) & 0x7FFFFFFF);
      std::memcpy(AS + 2 * i, &m, sizeof m);
      if constexpr (APeak) peak = peak > m ? peak : m;
      x = xn;
      f = fn;
      y = yn;
    }
    if constexpr (APeak) {
      const TPair p = {std::max(peak[0], peak[2]), std::max(peak[1], peak[3])};
      lower = MaxPair(lower, p * AGrowth[0]);
      const TPair upper = p * AGrowth[1] * (1.0 + kMargin);
      std::memcpy(AUppers, &upper, sizeof upper);
      AGrowth += 2;
      AUppers += 2;
    }
  }
  AX = x;
  AF = f;
  AY = y;
  if constexpr (APeak) {
    ALower[0] = lower[0];
    ALower[1] = lower[1];
  }
  return i;
}

#ifdef VELMOR_METER_AVX2
// FilterSteps in 256-bit lanes, operation for operation (no fused multiply-adds).
template <bool APeak>
__attribute__((target("avx2"))) std::size_t FilterStepsAvx2(const float* AX0, const float* AX1, std::size_t AFrames,
                                                            double AA1, double AC2, TQuad& AX, TQuad& AF, TQuad& AY,
                                                            float* AS, const double* AGrowth, double* AUppers,
                                                            double* ALower) {
  const __m256d a1 = _mm256_set1_pd(AA1), c2 = _mm256_set1_pd(AC2);
  const __m128d margin = _mm_set1_pd(1.0 + kMargin);
  __m128d lower = _mm_setzero_pd();
  if constexpr (APeak) lower = _mm_loadu_pd(ALower);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m256d x = _mm256_loadu_pd(reinterpret_cast<const double*>(&AX)), f = _mm256_loadu_pd(reinterpret_cast<const double*>(&AF)), y = _mm256_loadu_pd(reinterpret_cast<const double*>(&AY));
  std::size_t i = 1;
  while (i + 1 < AFrames) {
    const std::size_t stop = std::min(i + kChunk, AFrames - 1);
    __m128 peak = _mm_setzero_ps();
    for (; i < stop; i += 2) {
      const __m128 l = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(AX0 + i)));
      const __m128 r = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(AX1 + i)));
      const __m256d xn = _mm256_cvtps_pd(_mm_unpacklo_ps(l, r));
      const __m256d fn = _mm256_sub_pd(_mm256_permute2f128_pd(x, xn, 0x21), x);
      const __m256d yn = _mm256_add_pd(_mm256_sub_pd(fn, _mm256_mul_pd(a1, _mm256_permute2f128_pd(f, fn, 0x21))),
                                       _mm256_mul_pd(c2, y));
      const __m128 m = _mm_and_ps(_mm256_cvtpd_ps(yn), magnitude);
      _mm_storeu_ps(AS + 2 * i, m);
      if constexpr (APeak) peak = _mm_max_ps(m, peak);
      x = xn;
      f = fn;
      y = yn;
    }
    if constexpr (APeak) {
      const __m128d p = _mm_cvtps_pd(_mm_max_ps(peak, _mm_movehl_ps(peak, peak)));
      lower = _mm_max_pd(lower, _mm_mul_pd(p, _mm_set1_pd(AGrowth[0])));
      _mm_storeu_pd(AUppers, _mm_mul_pd(_mm_mul_pd(p, _mm_set1_pd(AGrowth[1])), margin));
      AGrowth += 2;
      AUppers += 2;
    }
  }
  if constexpr (APeak) _mm_storeu_pd(ALower, lower);
  _mm256_storeu_pd(reinterpret_cast<double*>(&AX), x);
  _mm256_storeu_pd(reinterpret_cast<double*>(&AF), f);
  _mm256_storeu_pd(reinterpret_cast<double*>(&AY), y);
  return i;
}
#endif

template <bool APeak>
std::size_t FilterStepsFor(const float* AX0, const float* AX1, std::size_t AFrames, double AA1, double AC2, TQuad& AX,
                           TQuad& AF, TQuad& AY, float* AS, const double* AGrowth, double* AUppers, double* ALower) {
#ifdef VELMOR_METER_AVX2
  if (HasAvx2()) return FilterStepsAvx2<APeak>(AX0, AX1, AFrames, AA1, AC2, AX, AF, AY, AS, AGrowth, AUppers, ALower);
#endif
  return FilterSteps<APeak>(AX0, AX1, AFrames, AA1, AC2, AX, AF, AY, AS, AGrowth, AUppers, ALower);
}

}  // namespace

void TALPPMFollower::Reset(std::uint32_t AChannels, std::uint32_t ARate) {
  FRate = ARate;
  const double p = ARate > 0 ? 1.0 - 40.0 * std::numbers::pi / ARate : 0.0;
  // y[n] = x[n - 1] - x[n - 2] + p y[n - 1], written with a0 = -1 and normalised by it.
  const float taps[] = {0.0f, -1.0f, 1.0f, -1.0f, static_cast<float>(p), 0.0f};
  const double a0 = taps[3];
  FB0 = taps[0] / a0;
  FB1 = taps[1] / a0;
  FB2 = taps[2] / a0;
  FA1 = taps[4] / a0;
  FA2 = taps[5] / a0;
  FC2 = FA1 * FA1 - FA2;
  FC3 = FA1 * FA2;
  FFilters.assign(std::min<std::size_t>(AChannels, kALMeterMaxChannels), THighPass{});
}

// Every term of the biquad, in its order: for samples or states that are not finite. The
// magnitudes go to every second float of AS.
void TALPPMFollower::FilterExact(const float* AX, std::size_t AFrames, THighPass& AH, float* AS) const {
  const double b0 = FB0, b1 = FB1, b2 = FB2, a1 = FA1, a2 = FA2, c2 = FC2, c3 = FC3;
  double x1 = AH.X1, x2 = AH.X2, y1 = AH.Y1, y2 = AH.Y2;
  double f1 = 0.0, y3 = 0.0;
  auto direct = [&](std::size_t AI) {
    const double x = AX[AI];
    const double f = b0 * x + b1 * x1 + b2 * x2;
    const double y = f - a1 * y1 - a2 * y2;
    AS[2 * AI] = std::fabs(static_cast<float>(y));
    x2 = x1;
    x1 = x;
    f1 = f;
    y3 = y2;
    y2 = y1;
    y1 = y;
  };
  direct(0);
  std::size_t i = 1;
  for (; i + 1 < AFrames; i += 2) {
    const double xa = AX[i], xb = AX[i + 1];
    const double fa = b0 * xa + b1 * x1 + b2 * x2;
    const double fb = b0 * xb + b1 * xa + b2 * x1;
    const double ya = fa - a1 * f1 + c2 * y2 + c3 * y3;
    const double yb = fb - a1 * fa + c2 * y1 + c3 * y2;
    AS[2 * i] = std::fabs(static_cast<float>(ya));
    AS[2 * i + 2] = std::fabs(static_cast<float>(yb));
    x2 = xa;
    x1 = xb;
    f1 = fb;
    y3 = y1;
    y2 = ya;
    y1 = yb;
  }
  if (i < AFrames) direct(i);
  AH = {x1, x2, y1, y2};
}

// Two channels side by side, finite samples and states only. With b0 = -0, b1 = 1, b2 = -1,
// a2 = -0 and c3 = +0 the terms left out add a signed zero or multiply by one: they can
// change the sign of a zero and nothing else, and the follower takes magnitudes. The
// magnitudes go to AS in pairs; with ATops the filter notes each chunk's largest (it waits
// on its recursion, which leaves room for that), and the chunks that may matter are weighed.
bool TALPPMFollower::FilterPair(const float* AX0, const float* AX1, std::size_t AFrames, THighPass& AH0,
                                THighPass& AH1, float* AS, TTops* ATops) const {
  const TPair a1 = {FA1, FA1};
  const double* g = FGrowth.data();
  if (ATops) ATops[0] = ATops[1] = TTops{};
  TPair x1 = {AH0.X1, AH1.X1}, x2 = {AH0.X2, AH1.X2};
  TPair y1 = {AH0.Y1, AH1.Y1}, y2 = {AH0.Y2, AH1.Y2};
  TPair f1 = {0.0, 0.0};
  auto direct = [&](std::size_t AI) {
    const TPair x = {AX0[AI], AX1[AI]};
    const TPair f = x1 - x2;
    const TPair y = f - a1 * y1;
    TFloats m = __builtin_convertvector(y, TFloats);
    m = TFloats{std::fabs(m[0]), std::fabs(m[1])};
    std::memcpy(AS + 2 * AI, &m, sizeof m);
    if (ATops)
      for (int c = 0; c < 2; ++c) Track(ATops[c], static_cast<double>(m[c]) * g[2 * AI + c], AI);
    x2 = x1;
    x1 = x;
    f1 = f;
    y2 = y1;
    y1 = y;
  };
  direct(0);
  // The steps keep each pair of frames in one vector: inputs, differences and outputs of
  // frames n - 1 and n.
  TQuad x = {x2[0], x2[1], x1[0], x1[1]}, f = {0.0, 0.0, f1[0], f1[1]}, y = {y2[0], y2[1], y1[0], y1[1]};
  std::array<double, 2 * kChunks> uppers;
  double lower[2] = {ATops ? ATops[0].Top : 0.0, ATops ? ATops[1].Top : 0.0};
  const std::size_t i =
      ATops ? FilterStepsFor<true>(AX0, AX1, AFrames, FA1, FC2, x, f, y, AS, FChunkGrowth.data(), uppers.data(), lower)
            : FilterStepsFor<false>(AX0, AX1, AFrames, FA1, FC2, x, f, y, AS, nullptr, nullptr, nullptr);
  x2 = TPair{x[0], x[1]};
  x1 = TPair{x[2], x[3]};
  f1 = TPair{f[2], f[3]};
  y2 = TPair{y[0], y[1]};
  y1 = TPair{y[2], y[3]};
  if (i < AFrames) direct(i);
  if (ATops) TrackChunks(AS, uppers.data(), lower, i, ATops);
  AH0 = {x1[0], x2[0], y1[0], y2[0]};
  AH1 = {x1[1], x2[1], y1[1], y2[1]};
  // A sample that is not finite makes both outputs of its step and every later one not
  // finite (c2 > 0), or stays in the inputs kept.
  const TPair all = x1 + x2 + y1 + y2;
  return std::isfinite(all[0]) && std::isfinite(all[1]);
}

void TALPPMFollower::PrepareGrowth(double AKeep) {
  if (AKeep == FGrowthKeep) return;
  FGrowthKeep = AKeep;
  FGrowth.resize(2 * kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) FGrowth[2 * i] = FGrowth[2 * i + 1] = std::pow(AKeep, -static_cast<double>(i + 1));
  // The filter's chunks start at frame 1.
  FChunkGrowth.assign(2 * kChunks, 0.0);
  for (std::size_t q = 0; q < kChunks && 1 + q * kChunk < kBlock; ++q) {
    const auto from = FGrowth.begin() + static_cast<std::ptrdiff_t>(2 * (1 + q * kChunk));
    const auto to = FGrowth.begin() + static_cast<std::ptrdiff_t>(2 * std::min(1 + (q + 1) * kChunk, kBlock));
    const auto [least, greatest] = std::minmax_element(from, to);
    FChunkGrowth[2 * q] = *least;
    FChunkGrowth[2 * q + 1] = *greatest;
  }
}

// The weighted samples of the chunks that may hold a block's largest or come within the
// margin of it, tracked one by one into ATops, which hold the frames outside the chunks
// already. The filter bounded each chunk's weights by its largest magnitude times the least
// and times the greatest growth of its frames (rounding keeps the order): a chunk whose upper
// bound with the margin (AUppers) stays below a lower bound (ALower) holds neither.
void TALPPMFollower::TrackChunks(const float* AS, const double* AUppers, const double* ALower, std::size_t AEnd,
                                 TTops* ATops) const {
  const std::size_t chunks = (AEnd - 1 + kChunk - 1) / kChunk;  // the steps made frames 1 .. AEnd - 1
  // From the last chunk, where the weights are largest.
  for (std::size_t q = chunks; q-- > 0;)
    for (std::size_t c = 0; c < 2; ++c) {
      if (!(AUppers[2 * q + c] >= std::max(ALower[c], ATops[c].Top))) continue;
      const std::size_t end = std::min(1 + (q + 1) * kChunk, AEnd);
      for (std::size_t i = 1 + q * kChunk; i < end; ++i)
        Track(ATops[c], static_cast<double>(AS[2 * i + c]) * FGrowth[2 * i + c], i);
    }
}

// The sample that is last to win in a block of finite samples, or the value the block began
// with, when every other weighted sample is clearly below it and the release from it stays
// above the floor: sample i wins over an earlier peak P at j when s[i] > P k^(i - j), that is
// when s[i] k^-(i+1) > P k^-(j+1). ATops: the largest weighted sample, the largest of the
// others and where the first is; AS: every second float. False when the margin cannot tell.
bool TALPPMFollower::PlanBlock(const float* AS, const TTops& ATops, std::size_t AFrames, double AValue,
                               TRelease& ARelease) const {
  const double top = ATops.Top;
  if (!std::isfinite(top) || !std::isfinite(AValue)) return false;
  if (top == 0.0 && AValue <= kFloor) {
    // Nothing but zeros: the value drops to 0 at the first of them.
    ARelease = {0.0, 0};
    return true;
  }
  const double end = FGrowth[2 * (AFrames - 1)];  // k^-AFrames
  if (top * (1.0 + kMargin) < AValue) {
    if (AValue / end * (1.0 - kMargin) <= kFloor) return false;
    ARelease = {AValue, AFrames};
    return true;
  }
  // Only the largest may come within the margin of itself.
  const bool alone = !(ATops.Second * (1.0 + kMargin) >= top);
  if (!(top > AValue * (1.0 + kMargin)) || top / end * (1.0 - kMargin) <= kFloor || !alone) return false;
  ARelease = {static_cast<double>(AS[2 * ATops.Last]), AFrames - 1 - ATops.Last};
  return true;
}

void TALPPMFollower::Measure(const float* const* AChannels, std::uint32_t ACount, std::size_t AFrames,
                             std::uint32_t AHalfLifeMs) {
  const std::uint32_t count = std::min<std::uint32_t>(ACount, static_cast<std::uint32_t>(FFilters.size()));
  if (AFrames == 0 || count == 0) return;
  // Release: V falls by V / T per sample, T = HalfLife in samples, to 1/e after T samples. A
  // half-life or rate of 0 is a fault of the settings: the value then reads 0.
  const double samples = static_cast<double>(FRate) * AHalfLifeMs / 1000.0;
  const bool faulty = !(samples > 0.0) || !std::isfinite(samples);
  const double keep = faulty ? 0.0 : 1.0 - 1.0 / samples;
  const bool blocks = keep >= kMinBlockKeep && keep < 1.0;
  if (blocks) PrepareGrowth(keep);
  if (FRectified.size() < 2 * AFrames) FRectified.resize(2 * AFrames);
  float* s = FRectified.data();
  const auto finiteState = [](const THighPass& AH) {
    return std::isfinite(AH.X1) && std::isfinite(AH.X2) && std::isfinite(AH.Y1) && std::isfinite(AH.Y2);
  };
  for (std::uint32_t c = 0; c < count; c += 2) {
    // A lone last channel is filtered beside a copy of itself.
    const bool pair = c + 1 < count;
    const float* x0 = AChannels[c];
    const float* x1 = AChannels[pair ? c + 1 : c];
    THighPass& h0 = FFilters[c];
    THighPass spare = h0;
    THighPass& h1 = pair ? FFilters[c + 1] : spare;
    const THighPass before0 = h0, before1 = h1;
    // One block weighed from the filter's chunks, else weighed block by block.
    const bool weighed = blocks && AFrames <= kBlock;
    TTops tops[2];
    bool finite = finiteState(h0) && finiteState(h1);
    if (finite) finite = FilterPair(x0, x1, AFrames, h0, h1, s, weighed ? tops : nullptr);
    if (!finite) {
      h0 = before0;
      h1 = before1;
      FilterExact(x0, AFrames, h0, s);
      if (pair) FilterExact(x1, AFrames, h1, s + 1);
    }
    double v0 = FValues[c], v1 = pair ? FValues[c + 1] : 0.0;
    if (!finite || !blocks) {
      v0 = FollowEach(s, AFrames, v0, keep);
      if (pair) v1 = FollowEach(s + 1, AFrames, v1, keep);
    } else {
      for (std::size_t at = 0; at < AFrames; at += kBlock) {
        const std::size_t n = std::min(kBlock, AFrames - at);
        const float* sa = s + 2 * at;
        if (!weighed) Weigh(sa, FGrowth.data(), n, tops);
        TRelease r0{0.0, 0}, r1{0.0, 0};
        if (!PlanBlock(sa, tops[0], n, v0, r0)) r0 = {FollowEach(sa, n, v0, keep), 0};
        if (pair && !PlanBlock(sa + 1, tops[1], n, v1, r1)) r1 = {FollowEach(sa + 1, n, v1, keep), 0};
        v0 = r0.From;
        v1 = r1.From;
        Release(v0, r0.Steps, v1, r1.Steps, keep);
      }
    }
    FValues[c] = faulty ? 0.0 : v0;
    if (pair) FValues[c + 1] = faulty ? 0.0 : v1;
  }
}
