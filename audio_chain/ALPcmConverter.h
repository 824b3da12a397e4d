#pragma once
// Brings planar float audio from its own speakers and rate to an output layout and rate: the
// channels are placed by speaker (ALSpeakerMix.h), then resampled with libswresample. The
// resampler keeps a few frames of history; Flush hands out what it still holds, so a stream's
// end is not lost. Output frames come in the output's channel order, as floats of full scale
// 1.0.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_chain/ALSpeakerMix.h"

struct SwrContext;

class TALPcmConverter {
 public:
  TALPcmConverter() = default;
  ~TALPcmConverter();
  TALPcmConverter(const TALPcmConverter&) = delete;
  TALPcmConverter& operator=(const TALPcmConverter&) = delete;

  // Throws std::runtime_error when the resampler cannot be set up.
  void Setup(const std::vector<TALSpeaker>& AInSpeakers, std::uint32_t AInRate,
             const std::vector<TALSpeaker>& AOutSpeakers, std::uint32_t AOutRate);
  void Reset();
  bool IsSetUp() const { return FSetUp; }

  // Converts AFrames frames (AIn[channel][frame], the input's channels); returns the output
  // frame count, readable through Output(channel) until the next call. With nothing to place
  // or resample, the output is the input itself: AIn must then stay as it is until read.
  std::uint32_t Process(const float* const* AIn, std::uint32_t AFrames);
  // The frames the resampler still holds at the end of a stream.
  std::uint32_t Flush();
  const float* Output(std::uint32_t AChannel) const { return FOutPlanes[AChannel]; }
  std::uint32_t OutputChannels() const { return static_cast<std::uint32_t>(FOut.size()); }

 private:
  std::uint32_t Resample(const float* const* AIn, std::uint32_t AFrames);

  bool FSetUp = false;
  TALMixMatrix FMatrix;
  bool FIdentity = true;
  std::vector<std::vector<float>> FMixed;
  std::vector<std::vector<float>> FOut;
  // What Output reads: FOut's planes, or the input's when it passes unchanged.
  std::vector<const float*> FOutPlanes;
  // The planes handed to the resampler.
  std::vector<const float*> FPlanes;
  SwrContext* FResampler = nullptr;
};
