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
  std::size_t Unmeasured() const { return FEnd - FHead; }
  std::uint32_t Channels() const { return static_cast<std::uint32_t>(FQueues.size()); }
  // The first unmeasured float of a channel; AFrames of them may be changed in place.
  float* Channel(std::uint32_t AChannel) { return FQueues[AChannel].data() + FHead; }
  void Consume(std::size_t AFrames);

 private:
  // Each queue's floats [FHead, FEnd) are unmeasured; the room after FEnd is kept between
  // pushes, so that the queues are not filled anew for every buffer.
  std::vector<std::vector<float>> FQueues;
  std::size_t FHead = 0, FEnd = 0;
  std::uint32_t FBitsPerSample = 0;
};

// The peak follower of the peak programme meter, one value per channel. The values survive
// Reset, so a new stream starts from the previous one's level.
//
// The high-pass rounds as the vector kit's biquad does (a first step, then two outputs per
// step), so the values are those of that filter followed sample by sample. A period is
// followed in blocks: a block's last winning sample (or the value it began with) is found
// from the samples weighted by the growth k^-(i+1), and only the release from there is
// stepped; where a margin cannot settle the order, the block is followed sample by sample.
// The filter bounds the weights of each chunk of the block from its largest magnitude; only
// the chunks whose weights may reach the block's largest are weighed sample by sample.
class TALPPMFollower {
 public:
  // One channel's weighted samples of a block: the largest (-1 before any), the largest of
  // the others, and where the largest is.
  struct TTops {
    double Top = -1.0, Second = -1.0;
    std::size_t Last = 0;
  };

  // New high-pass states for AChannels channels at ARate.
  void Reset(std::uint32_t AChannels, std::uint32_t ARate);
  // Filters AFrames floats of each of the first ACount channels and follows them; the floats
  // are left as they are.
  void Measure(const float* const* AChannels, std::uint32_t ACount, std::size_t AFrames, std::uint32_t AHalfLifeMs);
  const TALChannelReals& Values() const { return FValues; }

 private:
  struct THighPass {
    double X1 = 0.0, X2 = 0.0;  // inputs n - 1, n - 2
    double Y1 = 0.0, Y2 = 0.0;  // outputs n - 1, n - 2
  };
  // Where a block's release starts and how many steps it takes.
  struct TRelease {
    double From;
    std::size_t Steps;
  };

  // False when a sample or state was not finite; the states are then to be restored. With
  // ATops, the tops of each channel's weighted samples go there.
  bool FilterPair(const float* AX0, const float* AX1, std::size_t AFrames, THighPass& AH0, THighPass& AH1, float* AS,
                  TTops* ATops) const;
  void FilterExact(const float* AX, std::size_t AFrames, THighPass& AH, float* AS) const;
  void TrackChunks(const float* AS, const double* AUppers, const double* ALower, std::size_t AEnd,
                   TTops* ATops) const;
  void PrepareGrowth(double AKeep);
  bool PlanBlock(const float* AS, const TTops& ATops, std::size_t AFrames, double AValue, TRelease& ARelease) const;

  TALChannelReals FValues{};
  std::vector<THighPass> FFilters;
  // The biquad's coefficients, normalised by a0 as the kit does.
  double FB0 = 0.0, FB1 = 0.0, FB2 = 0.0, FA1 = 0.0, FA2 = 0.0, FC2 = 0.0, FC3 = 0.0;
  std::uint32_t FRate = 0;
  std::vector<float> FRectified;  // |filtered sample|, two channels side by side
  std::vector<double> FGrowth;       // k^-(i+1) for one block, each twice (two channels side by side)
  double FGrowthKeep = -1.0;
  std::vector<double> FChunkGrowth;  // the least and the greatest growth of each chunk's frames
};
