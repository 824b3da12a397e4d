/*
 * Brings planar float audio from the input's speakers and rate to the output's. Setup builds the
 * speaker mix matrix and, only when both rates are non-zero and differ, a libswresample context
 * that keeps the same unnamed layout on both sides. Process mixes each output channel from the
 * input channels, or for an identity mix points straight at the input planes, then either exposes
 * those planes or hands them to Resample. Flush drains what the resampler still holds. FOutPlanes
 * is the state Output reads after each Process or Flush call.
 */
#include "audio_chain/ALPcmConverter.h"

#include <stdexcept>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

TALPcmConverter::~TALPcmConverter() { Reset(); }

void TALPcmConverter::Reset() {
  // swr_free also nulls FResampler, so Reset from the destructor after an earlier Reset frees
  // nothing twice.
  if (FResampler) swr_free(&FResampler);
  FSetUp = false;
  FMatrix.clear();
  FMixed.clear();
  FOut.clear();
  FOutPlanes.clear();
  FPlanes.clear();
  FIdentity = true;
}

void TALPcmConverter::Setup(const std::vector<TALSpeaker>& AInSpeakers, std::uint32_t AInRate,
                            const std::vector<TALSpeaker>& AOutSpeakers, std::uint32_t AOutRate) {
  // A second Setup frees the previous resampler and drops the old planes before building new ones.
  Reset();
  FMatrix = ALSpeakerMixMatrix(AInSpeakers, AOutSpeakers);
  FIdentity = ALIsIdentityMix(FMatrix);
  const int channels = static_cast<int>(AOutSpeakers.size());
  FMixed.assign(AOutSpeakers.size(), {});
  FOut.assign(AOutSpeakers.size(), {});
  FOutPlanes.assign(AOutSpeakers.size(), nullptr);
  FPlanes.assign(AOutSpeakers.size(), nullptr);
  // A zero rate or no output channels leaves FResampler null, so Process returns as many frames as
  // it got.
  if (AInRate != AOutRate && AInRate > 0 && AOutRate > 0 && channels > 0) {
    // The channels are placed already: the resampler only changes the rate, on the same
    // (unnamed) layout on both sides.
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = channels;
    if (swr_alloc_set_opts2(&FResampler, &layout, AV_SAMPLE_FMT_FLTP, static_cast<int>(AOutRate), &layout,
                            AV_SAMPLE_FMT_FLTP, static_cast<int>(AInRate), 0, nullptr) < 0 ||
        swr_init(FResampler) < 0) {
      // The context may be allocated before swr_init fails; FSetUp stays false, so Process then
      // returns 0.
      if (FResampler) swr_free(&FResampler);
      throw std::runtime_error("The resampler cannot be set up.");
    }
  }
  FSetUp = true;
}

std::uint32_t TALPcmConverter::Process(const float* const* AIn, std::uint32_t AFrames) {
  if (!FSetUp) return 0;
  const std::size_t outChannels = FMatrix.size();
  std::vector<const float*>& planes = FPlanes;
  if (FIdentity) {
    for (std::size_t t = 0; t < outChannels; ++t) planes[t] = AIn[t];
  } else {
    for (std::size_t t = 0; t < outChannels; ++t) {
      std::vector<float>& mixed = FMixed[t];
      // Resizes the plane and zeroes it, because each input's share is added into it below.
      mixed.assign(AFrames, 0.0f);
      for (std::size_t s = 0; s < FMatrix[t].size(); ++s) {
        const float gain = FMatrix[t][s];
        if (gain == 0.0f) continue;
        const float* in = AIn[s];
        for (std::uint32_t i = 0; i < AFrames; ++i) mixed[i] += gain * in[i];
      }
      planes[t] = mixed.data();
    }
  }
  if (!FResampler) {
    for (std::size_t t = 0; t < outChannels; ++t) FOutPlanes[t] = planes[t];
    return AFrames;
  }
  return Resample(planes.data(), AFrames);
}

std::uint32_t TALPcmConverter::Flush() {
  if (!FSetUp || !FResampler) return 0;
  // A null input of 0 frames makes swr_convert return the frames still buffered in the context.
  return Resample(nullptr, 0);
}

std::uint32_t TALPcmConverter::Resample(const float* const* AIn, std::uint32_t AFrames) {
  // The bound covers the new frames plus those the context still holds, so the planes below are
  // always large enough.
  const int room = swr_get_out_samples(FResampler, static_cast<int>(AFrames));
  if (room <= 0) return 0;
  std::vector<std::uint8_t*> out(FOut.size());
  for (std::size_t t = 0; t < FOut.size(); ++t) {
    // Only grown: a plane cut to each call's count would be filled with zeros again by the next.
    if (FOut[t].size() < static_cast<std::size_t>(room)) FOut[t].resize(static_cast<std::size_t>(room));
    out[t] = reinterpret_cast<std::uint8_t*>(FOut[t].data());
  }
  const int produced =
      swr_convert(FResampler, out.data(), room, reinterpret_cast<const std::uint8_t**>(const_cast<const float**>(AIn)),
                  static_cast<int>(AFrames));
  // A negative swr_convert error is reported as 0 frames.
  const std::uint32_t count = produced > 0 ? static_cast<std::uint32_t>(produced) : 0;
  for (std::size_t t = 0; t < FOut.size(); ++t) FOutPlanes[t] = FOut[t].data();
  return count;
}
