#pragma once
// The measuring core of the level meters: the samples that arrived and are not yet measured,
// one float queue per channel, cut into periods; the value scales; and the peak follower of the
// peak programme meter (a 20 Hz DC-blocking high-pass, full-wave rectification, instant attack
// and exponential release).
//
// Not thread-safe: the owning component serialises every call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ipp/ippsFilters.h"

enum TALValueMode : int { vmLinear, vmDecibel };

constexpr std::size_t kALMeterMaxChannels = 32;

using TALChannelReals = std::array<double, kALMeterMaxChannels>;

struct TALMeterRange {
  double Min;
  double Max;
};

// 2^(container bits - 1) - 1: 127, 32767, 8388607, 2147483647.
double ALMeterFullScale(std::uint32_t ABitsPerSample);
// Linear: 0 .. full scale. Decibel: -20 log10(full scale) .. 20 log10(2).
TALMeterRange ALMeterRangeFor(TALValueMode AMode, double AFullScale);
// A measured value on the mode's scale; decibel values never fall below the range's minimum.
double ALMeterScaleValue(double AValue, TALValueMode AMode, double AFullScale);
// Frames per period: APeriod ms at ARate, at least 1.
std::uint32_t ALMeterPeriodFrames(std::uint32_t APeriodMs, std::uint32_t ARate);

// Incoming frames as floats, one queue per channel (at most kALMeterMaxChannels), all
// channels taken in one walk over the data. 8-bit codes are centred on the chain's zero level
// 127, so that silence measures as zero from the first sample.
class TALMeterSamples {
 public:
  void Reset(std::uint32_t AChannels, std::uint32_t ABitsPerSample);
  void Clear();
  void Push(const std::uint8_t* AData, std::size_t AFrames, std::size_t ABlockAlign);
  std::size_t Unmeasured() const { return FQueues.empty() ? 0 : FQueues[0].size() - FHead; }
  std::uint32_t Channels() const { return static_cast<std::uint32_t>(FQueues.size()); }
  // The first unmeasured float of a channel; AFrames of them may be changed in place.
  float* Channel(std::uint32_t AChannel) { return FQueues[AChannel].data() + FHead; }
  void Consume(std::size_t AFrames);

 private:
  std::vector<std::vector<float>> FQueues;
  std::size_t FHead = 0;
  std::uint32_t FBitsPerSample = 0;
};

// The peak follower of the peak programme meter, one value per channel. The values survive
// Reset, so a new stream starts from the previous one's level.
class TALPPMFollower {
 public:
  // New high-pass states for AChannels channels at ARate.
  void Reset(std::uint32_t AChannels, std::uint32_t ARate);
  // Filters AFrames floats of each of the first ACount channels in place and follows them.
  void Measure(float* const* AChannels, std::uint32_t ACount, std::size_t AFrames, std::uint32_t AHalfLifeMs);
  const TALChannelReals& Values() const { return FValues; }

 private:
  TALChannelReals FValues{};
  std::vector<IppsIIRStatePtr_32f> FStates;
  std::uint32_t FRate = 0;
};
