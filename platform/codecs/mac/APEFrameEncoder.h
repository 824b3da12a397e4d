// Codes one APE frame: checksum, frame flags, prediction, NN stages, entropy and range coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/mac/APENNFilter.h"
#include "platform/codecs/mac/APEPredictor.h"

namespace velmor::mac {

class APEFrameEncoder {
 public:
  // level 1000...5000; channels 1 or 2; bits 8, 16 or 24 (checked by the caller).
  APEFrameEncoder(int level, int channels, int bitsPerSample);

  // pcm holds `blocks` (>= 1) interleaved blocks laid out as in a WAV data chunk. Appends the
  // frame's bytes as stored in the file (whole 32-bit words) to `out`. Returns true when a
  // stereo block's prediction depends on how its sums are taken (see APEPredictor::Sum).
  bool Encode(const uint8_t* pcm, size_t blocks, std::vector<uint8_t>& out);

  int Level() const { return level_; }

 private:
  void Unpack(const uint8_t* pcm, size_t blocks);
  void CodeChannels(size_t blocks, int channels, std::vector<uint8_t>& logical);

  int level_;
  int channels_;
  int bits_;
  APEPredictor::Sum sum_;
  std::vector<APENNFilter> filters_[2];  // per channel, in the decoder's order
  APEPredictor predictor_;
  std::vector<int32_t> x_[2];
  std::vector<uint8_t> logical_;
};

}  // namespace velmor::mac
