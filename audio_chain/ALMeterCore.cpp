#include "audio_chain/ALMeterCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/ipp/ippiConvert32f.h"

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

void TALMeterSamples::Push(const std::uint8_t* AData, std::size_t AFrames, std::size_t ABlockAlign) {
  if (AData == nullptr || AFrames == 0 || FQueues.empty()) return;
  const std::size_t width = FBitsPerSample / 8;
  if (width == 0 || width > 4 || width * FQueues.size() > ABlockAlign) return;
  const IppiSize roi{1, static_cast<int>(AFrames)};
  const int step = static_cast<int>(ABlockAlign);
  for (std::size_t c = 0; c < FQueues.size(); ++c) {
    auto& q = FQueues[c];
    const std::size_t at = q.size();
    q.resize(at + AFrames);
    float* dst = q.data() + at;
    const std::uint8_t* src = AData + c * width;
    switch (width) {
      case 1:
        ippiConvert_8u32f_C1R(src, step, dst, 4, roi);
        for (std::size_t i = 0; i < AFrames; ++i) dst[i] -= 127.0f;
        break;
      case 2: ippiConvert_16s32f_C1R(reinterpret_cast<const Ipp16s*>(src), step, dst, 4, roi); break;
      case 3: ippiConvert_24s32f_C1R(src, step, dst, 4, roi); break;
      default: ippiConvert_32s32f_C1R(reinterpret_cast<const Ipp32s*>(src), step, dst, 4, roi); break;
    }
  }
}

void TALMeterSamples::Consume(std::size_t AFrames) {
  FHead = std::min(FHead + AFrames, FQueues.empty() ? 0 : FQueues[0].size());
  if (FQueues.empty() || FHead < FQueues[0].size() / 2) return;
  for (auto& q : FQueues) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(FHead));
  FHead = 0;
}

void TALPPMFollower::Reset(std::uint32_t AChannels, std::uint32_t ARate) {
  FRate = ARate;
  FStates.clear();
  const double p = ARate > 0 ? 1.0 - 40.0 * std::numbers::pi / ARate : 0.0;
  // y[n] = x[n - 1] - x[n - 2] + p y[n - 1], written with a0 = -1.
  const Ipp32f taps[] = {0.0f, -1.0f, 1.0f, -1.0f, static_cast<Ipp32f>(p), 0.0f};
  for (std::uint32_t c = 0; c < std::min<std::size_t>(AChannels, kALMeterMaxChannels); ++c) {
    IppsIIRState_32f* raw = nullptr;
    ippsIIRInitAlloc_32f(&raw, taps, 2, nullptr);
    FStates.emplace_back(raw);
  }
}

namespace {

// One sample of the follower: instant attack, release by the factor AKeep per sample, and
// values at or below 0.005 dropped to 0.
inline double Follow(double AValue, double ASample, double AKeep) {
  if (AValue <= 0.005) return ASample > AValue ? ASample : 0.0;
  return std::max(AValue * AKeep, ASample);  // ASample > AValue lands here as ASample
}

// A sample that is not finite resets the value.
inline double FollowChecked(double AValue, float ASample, double AKeep) {
  const double a = std::fabs(static_cast<double>(ASample));
  return std::isfinite(a) ? Follow(AValue, a, AKeep) : 0.0;
}

// No NaN and no infinity (all exponent bits set) among n floats.
bool AllFinite(const float* x, std::size_t n) {
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t u;
    std::memcpy(&u, x + i, sizeof u);
    bad |= static_cast<std::uint32_t>((u & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}

}  // namespace

void TALPPMFollower::Measure(float* const* AChannels, std::uint32_t ACount, std::size_t AFrames,
                             std::uint32_t AHalfLifeMs) {
  const std::uint32_t count = std::min<std::uint32_t>(ACount, static_cast<std::uint32_t>(FStates.size()));
  if (AFrames == 0) return;
  // Release: V falls by V / T per sample, T = HalfLife in samples, to 1/e after T samples. A
  // half-life or rate of 0 is a fault of the settings: the value then reads 0.
  const double samples = static_cast<double>(FRate) * AHalfLifeMs / 1000.0;
  const bool faulty = !(samples > 0.0) || !std::isfinite(samples);
  const double keep = faulty ? 0.0 : 1.0 - 1.0 / samples;
  for (std::uint32_t c = 0; c < count; ++c) ippsIIR_32f_I(AChannels[c], static_cast<int>(AFrames), FStates[c].get());
  std::uint32_t c = 0;
  // Channels in pairs, so that two independent followers share the loop.
  for (; c + 1 < count; c += 2) {
    const float* x0 = AChannels[c];
    const float* x1 = AChannels[c + 1];
    double v0 = FValues[c], v1 = FValues[c + 1];
    if (AllFinite(x0, AFrames) && AllFinite(x1, AFrames)) {
      for (std::size_t i = 0; i < AFrames; ++i) {
        v0 = Follow(v0, std::fabs(static_cast<double>(x0[i])), keep);
        v1 = Follow(v1, std::fabs(static_cast<double>(x1[i])), keep);
      }
    } else {
      for (std::size_t i = 0; i < AFrames; ++i) {
        v0 = FollowChecked(v0, x0[i], keep);
        v1 = FollowChecked(v1, x1[i], keep);
      }
    }
    FValues[c] = faulty ? 0.0 : v0;
    FValues[c + 1] = faulty ? 0.0 : v1;
  }
  for (; c < count; ++c) {
    const float* x = AChannels[c];
    double v = FValues[c];
    for (std::size_t i = 0; i < AFrames; ++i) v = FollowChecked(v, x[i], keep);
    FValues[c] = faulty ? 0.0 : v;
  }
}
