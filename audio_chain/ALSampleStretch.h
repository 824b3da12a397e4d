#pragma once
// Taking one output buffer's worth of an input whose rate differs from the output's: how many
// input frames that is, how many frames a prefill holds back, and the nearest-neighbour
// stretch of the taken frames onto the output buffer.

#include <cstdint>

#include "audio_chain/ALSimpleAudioBuffer.h"

// Round(ABufferSize * AInputRate / AOutputRate), ties to even; 0 when the output rate is 0.
std::uint32_t ALNeededSamples(std::uint32_t ABufferSize, std::uint32_t AInputRate, float AOutputRate);

// Round(AMilliseconds * AOutputRate / 1000), ties to even.
std::int32_t ALPrefillSamples(std::uint32_t AMilliseconds, float AOutputRate);

// Fills every frame of ATarget from ASource (same container width, any frame counts):
// target frame i takes source frame Round(i * step) (ties to even, limited to the last frame),
// step = source frames / target frames; target channel j takes source channel
// min(j, source channels - 1), so a mono source reaches every target channel.
// ASource must hold at least one frame.
void ALStretchSamples(const IALAudioBuffer& ASource, IALAudioBuffer& ATarget);
