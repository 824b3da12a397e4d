#include "audio_chain/ALMeterCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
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

void TALMeterSamples::Reset(std::uint32_t AChannels, std::uint32_t ABitsPerSample) {
  FQueues.assign(std::min<std::size_t>(AChannels, kALMeterMaxChannels), {});
  FHead = 0;
  FBitsPerSample = ABitsPerSample;
}

void TALMeterSamples::Clear() {
  for (auto& q : FQueues) q.clear();
  FHead = 0;
}

namespace {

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
  for (std::size_t c = 0; c < FQueues.size(); ++c) {
    auto& q = FQueues[c];
    const std::size_t at = q.size();
    q.resize(at + AFrames);
    dst[c] = q.data() + at;
  }
  switch (width) {
    case 1: Deinterleave<1>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
    case 2: Deinterleave<2>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
    case 3: Deinterleave<3>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
    default: Deinterleave<4>(AData, AFrames, ABlockAlign, dst.data(), FQueues.size()); break;
  }
}

void TALMeterSamples::Consume(std::size_t AFrames) {
  FHead = std::min(FHead + AFrames, FQueues.empty() ? 0 : FQueues[0].size());
  if (FQueues.empty() || FHead < FQueues[0].size() / 2) return;
  for (auto& q : FQueues) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(FHead));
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

// AW = AS AG for AN pairs of samples (two channels side by side); the largest of each channel
// into ATops.
void Weigh(const float* AS, const double* AG, double* AW, std::size_t AN, double* ATops) {
  TPair top = {0.0, 0.0};
  for (std::size_t i = 0; i < AN; ++i) {
    TFloats s;
    std::memcpy(&s, AS + 2 * i, sizeof s);
    const TPair w = __builtin_convertvector(s, TPair) * TPair{AG[i], AG[i]};
    std::memcpy(AW + 2 * i, &w, sizeof w);
    top = MaxPair(top, w);
  }
  ATops[0] = top[0];
  ATops[1] = top[1];
}

// How many of AN weighted pairs come within the margin of each channel's top (ACounts), and
// the last of them (ALasts).
void Reaching(const double* AW, std::size_t AN, const double* ATops, std::size_t* ACounts, std::size_t* ALasts) {
  ACounts[0] = ACounts[1] = 0;
  ALasts[0] = ALasts[1] = 0;
  const TPair m = {1.0 + kMargin, 1.0 + kMargin};
  const TPair top = {ATops[0], ATops[1]};
  for (std::size_t i = 0; i < AN; ++i) {
    TPair w;
    std::memcpy(&w, AW + 2 * i, sizeof w);
    const TPair x = w * m;
#if defined(__SSE2__)
    const int hit = _mm_movemask_pd(_mm_cmpge_pd(x, top));
#else
    const int hit = (x[0] >= top[0] ? 1 : 0) | (x[1] >= top[1] ? 2 : 0);
#endif
    if (hit == 0) continue;
    for (int c = 0; c < 2; ++c)
      if (hit & (1 << c)) {
        ++ACounts[c];
        ALasts[c] = i;
      }
  }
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
// magnitudes go to AS in pairs; with AWeigh they are also weighted by the growth into AW as
// they are made (the filter waits on its recursion, which leaves room for that work).
template <bool AWeigh>
bool TALPPMFollower::FilterPair(const float* AX0, const float* AX1, std::size_t AFrames, THighPass& AH0, THighPass& AH1,
                                float* AS, double* AW, double* ATops) const {
  const TPair a1 = {FA1, FA1}, c2 = {FC2, FC2};
  const double* g = FGrowth.data();
  TPair top = {0.0, 0.0};
  TPair x1 = {AH0.X1, AH1.X1}, x2 = {AH0.X2, AH1.X2};
  TPair y1 = {AH0.Y1, AH1.Y1}, y2 = {AH0.Y2, AH1.Y2};
  TPair f1 = {0.0, 0.0};
  auto put = [&](std::size_t AI, TPair AY) {
    TFloats m = __builtin_convertvector(AY, TFloats);
    m = TFloats{std::fabs(m[0]), std::fabs(m[1])};
    std::memcpy(AS + 2 * AI, &m, sizeof m);
    if constexpr (AWeigh) {
      const TPair w = __builtin_convertvector(m, TPair) * TPair{g[AI], g[AI]};
      std::memcpy(AW + 2 * AI, &w, sizeof w);
      top = MaxPair(top, w);
    }
  };
  auto direct = [&](std::size_t AI) {
    const TPair x = {AX0[AI], AX1[AI]};
    const TPair f = x1 - x2;
    const TPair y = f - a1 * y1;
    put(AI, y);
    x2 = x1;
    x1 = x;
    f1 = f;
    y2 = y1;
    y1 = y;
  };
  direct(0);
  std::size_t i = 1;
  for (; i + 1 < AFrames; i += 2) {
    const TPair xa = {AX0[i], AX1[i]}, xb = {AX0[i + 1], AX1[i + 1]};
    const TPair fa = x1 - x2;
    const TPair fb = xa - x1;
    const TPair ya = fa - a1 * f1 + c2 * y2;
    const TPair yb = fb - a1 * fa + c2 * y1;
    put(i, ya);
    put(i + 1, yb);
    x2 = xa;
    x1 = xb;
    f1 = fb;
    y2 = ya;
    y1 = yb;
  }
  if (i < AFrames) direct(i);
  AH0 = {x1[0], x2[0], y1[0], y2[0]};
  AH1 = {x1[1], x2[1], y1[1], y2[1]};
  if constexpr (AWeigh) {
    ATops[0] = top[0];
    ATops[1] = top[1];
  }
  // A sample that is not finite makes both outputs of its step and every later one not
  // finite (c2 > 0), or stays in the inputs kept.
  const TPair all = x1 + x2 + y1 + y2;
  return std::isfinite(all[0]) && std::isfinite(all[1]);
}

void TALPPMFollower::PrepareGrowth(double AKeep) {
  if (AKeep == FGrowthKeep) return;
  FGrowthKeep = AKeep;
  FGrowth.resize(kBlock);
  FWeighted.resize(2 * kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) FGrowth[i] = std::pow(AKeep, -static_cast<double>(i + 1));
}

// The sample that is last to win in a block of finite samples, or the value the block began
// with, when every other weighted sample is clearly below it and the release from it stays
// above the floor: sample i wins over an earlier peak P at j when s[i] > P k^(i - j), that is
// when s[i] k^-(i+1) > P k^-(j+1). AReaching and ALast: how many weighted samples come within
// the margin of the largest, ATop, and the last of them; AS: every second float. False when
// the margin cannot tell.
bool TALPPMFollower::PlanBlock(const float* AS, double ATop, std::size_t AReaching, std::size_t ALast,
                               std::size_t AFrames, double AValue, TRelease& ARelease) const {
  if (!std::isfinite(ATop) || !std::isfinite(AValue)) return false;
  if (ATop == 0.0 && AValue <= kFloor) {
    // Nothing but zeros: the value drops to 0 at the first of them.
    ARelease = {0.0, 0};
    return true;
  }
  const double end = FGrowth[AFrames - 1];  // k^-AFrames
  if (ATop * (1.0 + kMargin) < AValue) {
    if (AValue / end * (1.0 - kMargin) <= kFloor) return false;
    ARelease = {AValue, AFrames};
    return true;
  }
  if (!(ATop > AValue * (1.0 + kMargin)) || ATop / end * (1.0 - kMargin) <= kFloor || AReaching != 1) return false;
  ARelease = {static_cast<double>(AS[2 * ALast]), AFrames - 1 - ALast};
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
  double* w = FWeighted.data();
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
    // One block of weighted samples made by the filter, else weighed block by block.
    const bool weighed = blocks && AFrames <= kBlock;
    double tops[2] = {0.0, 0.0};
    bool finite = finiteState(h0) && finiteState(h1);
    if (finite && weighed)
      finite = FilterPair<true>(x0, x1, AFrames, h0, h1, s, w, tops);
    else if (finite)
      finite = FilterPair<false>(x0, x1, AFrames, h0, h1, s, nullptr, nullptr);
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
        if (!weighed) Weigh(sa, FGrowth.data(), w, n, tops);
        std::size_t reaching[2], last[2];
        Reaching(w, n, tops, reaching, last);
        TRelease r0{0.0, 0}, r1{0.0, 0};
        if (!PlanBlock(sa, tops[0], reaching[0], last[0], n, v0, r0)) r0 = {FollowEach(sa, n, v0, keep), 0};
        if (pair && !PlanBlock(sa + 1, tops[1], reaching[1], last[1], n, v1, r1))
          r1 = {FollowEach(sa + 1, n, v1, keep), 0};
        v0 = r0.From;
        v1 = r1.From;
        Release(v0, r0.Steps, v1, r1.Steps, keep);
      }
    }
    FValues[c] = faulty ? 0.0 : v0;
    if (pair) FValues[c + 1] = faulty ? 0.0 : v1;
  }
}
