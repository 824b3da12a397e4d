/*
 * Implements the Microsoft ADPCM block decoder. TChannel predicts each sample from the previous
 * two with a fixed-point coefficient pair, then adds the signed code scaled by an adaptive delta.
 * StartChannel loads a channel's header, after checking the predictor index against the file's
 * coefficient table. The layout check and the frame count tell the reader whether blocks are safe
 * to decode and how many frames each gives. The block decoders first write the two header samples
 * and then one sample per code.
 */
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

  std::int16_t Apply(unsigned ANibble) {
    // Nibbles 8 to 15 stand for -8 to -1.
    const int code = ANibble & 8 ? static_cast<int>(ANibble) - 16 : static_cast<int>(ANibble);
    const std::int64_t predicted =
        (static_cast<std::int64_t>(Sample1) * Coef1 + static_cast<std::int64_t>(Sample2) * Coef2) / 256;
    const int sample = static_cast<int>(std::clamp<std::int64_t>(predicted + code * Delta, -32768, 32767));
    // The delta is rescaled by the code's adaptation factor and floored at 16. For example, delta
    // 16 with nibble 7 gives 16 × 614 / 256 = 38.
    Delta = std::clamp<std::int64_t>(Delta * kAdaptation[ANibble & 15] / 256, 16, kMaxDelta);
    Sample2 = Sample1;
    Sample1 = sample;
    return static_cast<std::int16_t>(sample);
  }
};

bool StartChannel(TChannel& AC, const TMS_ADPCM_INFO& AInfo, std::uint8_t APredictor, const std::uint8_t* ADelta,
                  const std::uint8_t* ASample1, const std::uint8_t* ASample2) {
  // The second test also keeps the index inside the 32 rows of CoefSets.
  if (APredictor >= AInfo.NumCoeff || APredictor >= 32) return false;
  AC.Coef1 = AInfo.CoefSets[APredictor][0];
  AC.Coef2 = AInfo.CoefSets[APredictor][1];
  AC.Delta = GetLE16s(ADelta);
  AC.Sample1 = GetLE16s(ASample1);
  AC.Sample2 = GetLE16s(ASample2);
  return true;
}

}  // namespace

bool MSADPCMLayoutValid(const TMS_ADPCM_INFO& AInfo, unsigned AChannels) {
  if (AChannels < 1 || AChannels > 2 || AInfo.NumCoeff < 1 || AInfo.NumCoeff > 32) return false;
  const std::size_t header = 7 * AChannels;
  if (AInfo.BlockLength <= header || AInfo.SamplesPerBlock < 2) return false;
  // Mono packs two codes per byte, so 500 samples per block need 249 bytes. Stereo uses one byte
  // per frame, one nibble per channel.
  const std::size_t codeBytes = AChannels == 1 ? (AInfo.SamplesPerBlock - 2) / 2 : AInfo.SamplesPerBlock - 2u;
  return codeBytes <= AInfo.BlockLength - header;
}

std::size_t MSADPCMFramesPerBlock(const TMS_ADPCM_INFO& AInfo, unsigned AChannels) {
  // An odd mono count is rounded down: 501 gives 2 + 499 / 2 × 2 = 500.
  return AChannels == 1 ? 2 + (AInfo.SamplesPerBlock - 2u) / 2 * 2 : AInfo.SamplesPerBlock;
}

std::size_t DecodeMSADPCMMono(const std::uint8_t* ABlock, const TMS_ADPCM_INFO& AInfo, std::int16_t* AOut) {
  TChannel c;
  // The mono header holds the predictor at 0, the delta at 1, sample 1 at 3 and sample 2 at 5; the
  // codes start at 7.
  if (!StartChannel(c, AInfo, ABlock[0], ABlock + 1, ABlock + 3, ABlock + 5)) return 0;
  *AOut++ = static_cast<std::int16_t>(c.Sample2);
  *AOut++ = static_cast<std::int16_t>(c.Sample1);
  const std::size_t bytes = (AInfo.SamplesPerBlock - 2u) / 2;
  for (std::size_t i = 0; i < bytes; ++i) {
    *AOut++ = c.Apply(ABlock[7 + i] >> 4);
    *AOut++ = c.Apply(ABlock[7 + i] & 15);
  }
  return 2 + 2 * bytes;
}

std::size_t DecodeMSADPCMStereo(const std::uint8_t* ABlock, const TMS_ADPCM_INFO& AInfo, std::int16_t* AOut) {
  TChannel l, r;
  // The stereo header interleaves left and right fields: predictors at 0 and 1, deltas at 2 and 4,
  // first samples at 6 and 8, second samples at 10 and 12; the codes start at 14.
  if (!StartChannel(l, AInfo, ABlock[0], ABlock + 2, ABlock + 6, ABlock + 10) ||
      !StartChannel(r, AInfo, ABlock[1], ABlock + 4, ABlock + 8, ABlock + 12))
    return 0;
  *AOut++ = static_cast<std::int16_t>(l.Sample2);
  *AOut++ = static_cast<std::int16_t>(r.Sample2);
  *AOut++ = static_cast<std::int16_t>(l.Sample1);
  *AOut++ = static_cast<std::int16_t>(r.Sample1);
  const std::size_t bytes = AInfo.SamplesPerBlock - 2u;
  for (std::size_t i = 0; i < bytes; ++i) {
    *AOut++ = l.Apply(ABlock[14 + i] >> 4);
    *AOut++ = r.Apply(ABlock[14 + i] & 15);
  }
  // This equals SamplesPerBlock, since each code byte makes one stereo frame.
  return 2 + bytes;
}
