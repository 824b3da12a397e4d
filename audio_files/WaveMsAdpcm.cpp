#include "audio_files/WaveMsAdpcm.h"

#include "audio_files/WaveLittleEndian.h"

#include <algorithm>

namespace {

constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Keeps delta × adaptation within 32 bits; the output has long clipped by then.
constexpr std::int64_t kMaxDelta = 0x7FFFFFFF / 768;

struct TChannel {
  int Coef1 = 0, Coef2 = 0;
  std::int64_t Delta = 0;
  int Sample1 = 0, Sample2 = 0;

  std::int16_t Apply(unsigned nibble) {
    const int code = nibble & 8 ? static_cast<int>(nibble) - 16 : static_cast<int>(nibble);
    const std::int64_t predicted =
        (static_cast<std::int64_t>(Sample1) * Coef1 + static_cast<std::int64_t>(Sample2) * Coef2) / 256;
    const int sample = static_cast<int>(std::clamp<std::int64_t>(predicted + code * Delta, -32768, 32767));
    Delta = std::clamp<std::int64_t>(Delta * kAdaptation[nibble & 15] / 256, 16, kMaxDelta);
    Sample2 = Sample1;
    Sample1 = sample;
    return static_cast<std::int16_t>(sample);
  }
};

bool StartChannel(TChannel& c, const TMS_ADPCM_INFO& info, std::uint8_t predictor, const std::uint8_t* delta,
                  const std::uint8_t* sample1, const std::uint8_t* sample2) {
  if (predictor >= info.NumCoeff || predictor >= 32) return false;
  c.Coef1 = info.CoefSets[predictor][0];
  c.Coef2 = info.CoefSets[predictor][1];
  c.Delta = GetLE16s(delta);
  c.Sample1 = GetLE16s(sample1);
  c.Sample2 = GetLE16s(sample2);
  return true;
}

}  // namespace

bool MSADPCMLayoutValid(const TMS_ADPCM_INFO& info, unsigned channels) {
  if (channels < 1 || channels > 2 || info.NumCoeff < 1 || info.NumCoeff > 32) return false;
  const std::size_t header = 7 * channels;
  if (info.BlockLength <= header || info.SamplesPerBlock < 2) return false;
  const std::size_t codeBytes = channels == 1 ? (info.SamplesPerBlock - 2) / 2 : info.SamplesPerBlock - 2u;
  return codeBytes <= info.BlockLength - header;
}

std::size_t MSADPCMFramesPerBlock(const TMS_ADPCM_INFO& info, unsigned channels) {
  return channels == 1 ? 2 + (info.SamplesPerBlock - 2u) / 2 * 2 : info.SamplesPerBlock;
}

std::size_t DecodeMSADPCMMono(const std::uint8_t* block, const TMS_ADPCM_INFO& info, std::int16_t* out) {
  TChannel c;
  if (!StartChannel(c, info, block[0], block + 1, block + 3, block + 5)) return 0;
  *out++ = static_cast<std::int16_t>(c.Sample2);
  *out++ = static_cast<std::int16_t>(c.Sample1);
  const std::size_t bytes = (info.SamplesPerBlock - 2u) / 2;
  for (std::size_t i = 0; i < bytes; ++i) {
    *out++ = c.Apply(block[7 + i] >> 4);
    *out++ = c.Apply(block[7 + i] & 15);
  }
  return 2 + 2 * bytes;
}

std::size_t DecodeMSADPCMStereo(const std::uint8_t* block, const TMS_ADPCM_INFO& info, std::int16_t* out) {
  TChannel l, r;
  if (!StartChannel(l, info, block[0], block + 2, block + 6, block + 10) ||
      !StartChannel(r, info, block[1], block + 4, block + 8, block + 12))
    return 0;
  *out++ = static_cast<std::int16_t>(l.Sample2);
  *out++ = static_cast<std::int16_t>(r.Sample2);
  *out++ = static_cast<std::int16_t>(l.Sample1);
  *out++ = static_cast<std::int16_t>(r.Sample1);
  const std::size_t bytes = info.SamplesPerBlock - 2u;
  for (std::size_t i = 0; i < bytes; ++i) {
    *out++ = l.Apply(block[14 + i] >> 4);
    *out++ = r.Apply(block[14 + i] & 15);
  }
  return 2 + bytes;
}
