#include "platform/codecs/mac/APEFrameEncoder.h"

#include <algorithm>

#include "platform/codecs/mac/APECrc32.h"
#include "platform/codecs/mac/APEEntropyEncoder.h"
#include "platform/codecs/mac/APERangeEncoder.h"

namespace velmor::mac {
namespace {

constexpr uint32_t kFlagsFollow = 0x80000000u;
constexpr uint32_t kMonoSilence = 1;
constexpr uint32_t kStereoSilence = 3;
constexpr uint32_t kPseudoStereo = 4;

struct Stage {
  int order;
  int shift;
};

// NN stages per level, in the decoder's order (the encoder runs them backwards).
std::vector<Stage> StagesOf(int level) {
  switch (level) {
    case 2000: return {{16, 11}};
    case 3000: return {{64, 11}};
    case 4000: return {{32, 10}, {256, 13}};
    case 5000: return {{16, 11}, {256, 13}, {1280, 15}};
    default: return {};
  }
}

void PushBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

APEFrameEncoder::APEFrameEncoder(int level, int channels, int bitsPerSample)
    : level_(level),
      channels_(channels),
      bits_(bitsPerSample),
      // The insane level is read with exact sums by the decoders of its time.
      sum_(level == 5000 ? APEPredictor::Sum::Exact64 : APEPredictor::Sum::Wrap32) {
  for (auto& list : filters_)
    for (const Stage& s : StagesOf(level)) list.emplace_back(s.order, s.shift);
}

void APEFrameEncoder::Unpack(const uint8_t* pcm, size_t blocks) {
  for (int c = 0; c < channels_; ++c) x_[c].resize(blocks);
  const size_t samples = blocks * channels_;
  int32_t* x0 = x_[0].data();
  int32_t* x1 = channels_ == 2 ? x_[1].data() : nullptr;
  for (size_t i = 0; i < samples; ++i) {
    int32_t v;
    if (bits_ == 8) {
      v = int32_t{pcm[i]} - 128;
    } else if (bits_ == 16) {
      v = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    } else {
      const uint32_t u = uint32_t{pcm[3 * i]} | uint32_t{pcm[3 * i + 1]} << 8 | uint32_t{pcm[3 * i + 2]} << 16;
      v = static_cast<int32_t>(u << 8) >> 8;
    }
    if (x1 && (i & 1))
      x1[i >> 1] = v;
    else
      x0[x1 ? i >> 1 : i] = v;
  }
}

void APEFrameEncoder::CodeChannels(size_t blocks, int channels, std::vector<uint8_t>& logical) {
  for (int c = 0; c < channels; ++c)
    for (auto it = filters_[c].rbegin(); it != filters_[c].rend(); ++it) {
      it->Reset();
      it->Encode(x_[c].data(), blocks);
    }
  APERangeEncoder rc(logical);
  APEEntropyEncoder::EncodeFrame(rc, x_[0].data(), channels == 2 ? x_[1].data() : nullptr, blocks);
  rc.Flush();
}

bool APEFrameEncoder::Encode(const uint8_t* pcm, size_t blocks, std::vector<uint8_t>& out) {
  const uint32_t crc = Crc32(pcm, blocks * channels_ * (bits_ / 8)) >> 1;
  Unpack(pcm, blocks);

  std::vector<uint8_t>& logical = logical_;
  logical.clear();
  bool differ = false;
  const int32_t* x0 = x_[0].data();
  const bool silent = std::all_of(x0, x0 + blocks, [](int32_t v) { return v == 0; }) &&
                      (channels_ == 1 || std::all_of(x_[1].begin(), x_[1].end(), [](int32_t v) { return v == 0; }));
  if (silent) {
    // Decoded from the flags alone; the filler word keeps the frame above the decoder's minimum.
    PushBigEndian(logical, crc | kFlagsFollow);
    PushBigEndian(logical, channels_ == 1 ? kMonoSilence : kStereoSilence);
    PushBigEndian(logical, 0);
  } else if (channels_ == 2 && x_[0] == x_[1]) {
    PushBigEndian(logical, crc | kFlagsFollow);
    PushBigEndian(logical, kPseudoStereo);
    predictor_.Reset();
    predictor_.EncodeMono(x_[0].data(), blocks);
    CodeChannels(blocks, 1, logical);
  } else {
    PushBigEndian(logical, crc);
    predictor_.Reset();
    if (channels_ == 1) {
      predictor_.EncodeMono(x_[0].data(), blocks);
    } else {
      int32_t* l = x_[0].data();
      int32_t* r = x_[1].data();
      for (size_t t = 0; t < blocks; ++t) {
        const int32_t side = r[t] - l[t];
        r[t] = l[t] + side / 2;
        l[t] = side;
      }
      differ = predictor_.EncodeStereo(l, r, blocks, sum_);
    }
    CodeChannels(blocks, channels_, logical);
  }

  // The decoder reads the frame as 32-bit little-endian words, most significant byte first.
  logical.resize((logical.size() + 3) & ~size_t{3}, 0);
  const size_t at = out.size();
  out.resize(at + logical.size());
  for (size_t i = 0; i < logical.size(); i += 4)
    for (int k = 0; k < 4; ++k) out[at + i + k] = logical[i + 3 - k];
  return differ;
}

}  // namespace velmor::mac
