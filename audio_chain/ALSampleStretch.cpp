/*
 * Helpers that work out how many input frames make one output buffer and how many the prefill
 * holds back. They also stretch a taken run onto a target buffer by nearest neighbour, frame by
 * frame, copying whole samples of 1, 2, 3 or 4 bytes.
 */
#include "audio_chain/ALSampleStretch.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "platform/ipp/ippRounding.h"

namespace {

using ipp_detail::RoundHalfEven;

template <std::size_t Bytes>
void StretchFrames(const std::uint8_t* ASource, std::uint32_t ASourceFrames, std::uint32_t ASourceChannels,
                   std::uint8_t* ATarget, std::uint32_t ATargetFrames, std::uint32_t ATargetChannels) {
  const std::size_t sourceStep = std::size_t{ASourceChannels} * Bytes;
  // E.g. 480 source frames onto 441 target frames: step is about 1.088, so target frame 1 reads
  // source 1 and frame 10 reads round(10.88) = 11.
  const double step = static_cast<double>(ASourceFrames) / static_cast<double>(ATargetFrames);
  // Caps the rounded position so the last target frames never read past the source;
  // ALStretchSamples returns before a zero source count can reach here.
  const double last = static_cast<double>(ASourceFrames - 1);
  // Every channel reads at the same positions, so the index is found once per frame.
  double p = 0;
  for (std::uint32_t i = 0; i < ATargetFrames; ++i, p += step) {
    const auto index = static_cast<std::size_t>(std::min(RoundHalfEven(p), last));
    const std::uint8_t* source = ASource + index * sourceStep;
    for (std::uint32_t j = 0; j < ATargetChannels; ++j) {
      // Target channels beyond the source's repeat its last channel: stereo onto six channels
      // gives channels 2 to 5 the copy of channel 1.
      std::memcpy(ATarget, source + std::size_t{std::min(j, ASourceChannels - 1)} * Bytes, Bytes);
      ATarget += Bytes;
    }
  }
}

}  // namespace

// E.g. a 512-frame buffer at 48000 Hz with input at 44100 Hz: 512 * 44100 / 48000 = 470.4, so 470
// input frames.
std::uint32_t ALNeededSamples(std::uint32_t ABufferSize, std::uint32_t AInputRate, float AOutputRate) {
  if (!(AOutputRate > 0)) {
    return 0;
  }
  // The product in 64 bits: a 32-bit one wraps for long buffers at high rates.
  const double needed =
      RoundHalfEven(static_cast<double>(std::uint64_t{ABufferSize} * AInputRate) / static_cast<double>(AOutputRate));
  // Results beyond the 32-bit range saturate at its maximum.
  return needed >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(needed);
}

std::int32_t ALPrefillSamples(std::uint32_t AMilliseconds, float AOutputRate) {
  const double count = RoundHalfEven(static_cast<double>(AMilliseconds) * static_cast<double>(AOutputRate) / 1000.0);
  // A negative rate gives a negative count, which is held at 0; large counts saturate.
  return count >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::max(count, 0.0));
}

void ALStretchSamples(const IALAudioBuffer& ASource, IALAudioBuffer& ATarget) {
  const std::uint32_t sourceFrames = ASource.GetSize();
  const std::uint32_t targetFrames = ATarget.GetSize();
  const std::uint32_t width = ATarget.GetSampleBitWidth();
  assert(sourceFrames > 0 && ASource.GetSampleBitWidth() == width);
  // Nothing is written in these cases, so the target keeps its earlier contents.
  if (targetFrames == 0 || sourceFrames == 0 || ASource.GetChannels() == 0) {
    return;
  }
  const std::uint8_t* source = ASource.Read();
  std::uint8_t* target = ATarget.Write();
  const std::uint32_t sourceChannels = ASource.GetChannels();
  const std::uint32_t targetChannels = ATarget.GetChannels();
  switch (width) {
    case 8: StretchFrames<1>(source, sourceFrames, sourceChannels, target, targetFrames, targetChannels); break;
    case 16: StretchFrames<2>(source, sourceFrames, sourceChannels, target, targetFrames, targetChannels); break;
    case 24: StretchFrames<3>(source, sourceFrames, sourceChannels, target, targetFrames, targetChannels); break;
    // Any width other than 8, 16 or 24 bits is copied as 4-byte samples.
    default: StretchFrames<4>(source, sourceFrames, sourceChannels, target, targetFrames, targetChannels); break;
  }
}
