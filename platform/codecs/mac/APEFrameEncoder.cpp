/*
 * Encodes one frame of interleaved PCM into APE frame bytes. The PCM's CRC comes first. The
 * samples are then unpacked into per-channel int32 arrays, and the frame is coded in one of three
 * ways: all-silent frames as flags alone, identical stereo channels as one channel flagged
 * pseudo-stereo, and anything else through the mid/side step, the predictor, each channel's NN
 * stages and the entropy coder. The resulting stream is padded to whole words and byte-swapped
 * word by word onto the end of out. Encode returns what the stereo predictor reports; silent,
 * pseudo-stereo and mono frames return false.
 */
#include "platform/codecs/mac/APEFrameEncoder.h"

#include <algorithm>
#include <cstring>

#include "platform/codecs/mac/APECrc32.h"
#include "platform/codecs/mac/APEEntropyEncoder.h"
#include "platform/codecs/mac/APERangeEncoder.h"

namespace velmor::mac {
namespace {

// Set on the CRC word when a flags word follows it, which is why the CRC is shifted right by one.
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
  // Any other level, such as 1000, gets no NN stages.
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

// A sample of Bits bits at p (little-endian; 8-bit unsigned).
template <int Bits>
int32_t Sample(const uint8_t* p) {
  if constexpr (Bits == 8) {
    // Unsigned 8-bit samples are centred: 128 becomes 0.
    return int32_t{p[0]} - 128;
  } else if constexpr (Bits == 16) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
  } else {
    const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    // Sign extension through the top byte: bytes FF FF FF give 0xFFFFFF00, and the arithmetic
    // shift back gives -1.
    return static_cast<int32_t>(u << 8) >> 8;
  }
}

// One loop per layout: a choice of width or channel inside the loop would keep it from being
// vectorised.
template <int Bits>
void UnpackAs(const uint8_t* pcm, size_t blocks, int32_t* x0, int32_t* x1) {
  constexpr size_t kBytes = Bits / 8;
  if (!x1) {
    for (size_t t = 0; t < blocks; ++t) x0[t] = Sample<Bits>(pcm + kBytes * t);
  } else {
    for (size_t t = 0; t < blocks; ++t) {
      x0[t] = Sample<Bits>(pcm + 2 * kBytes * t);
      x1[t] = Sample<Bits>(pcm + 2 * kBytes * t + kBytes);
    }
  }
}

}  // namespace

APEFrameEncoder::APEFrameEncoder(int level, int channels, int bitsPerSample)
    : level_(level),
      channels_(channels),
      bits_(bitsPerSample),
      // The insane level is read with exact sums by the decoders of its time.
      sum_(level == 5000 ? APEPredictor::Sum::Exact64 : APEPredictor::Sum::Wrap32) {
  // Every channel gets its own filter for each of the level's stages.
  for (auto& list : filters_)
    for (const Stage& s : StagesOf(level)) list.emplace_back(s.order, s.shift);
}

void APEFrameEncoder::Unpack(const uint8_t* pcm, size_t blocks) {
  for (int c = 0; c < channels_; ++c) x_[c].resize(blocks);
  int32_t* x0 = x_[0].data();
  // A null second channel selects the single-channel loops.
  int32_t* x1 = channels_ == 2 ? x_[1].data() : nullptr;
  switch (bits_) {
    case 8: UnpackAs<8>(pcm, blocks, x0, x1); break;
    case 16: UnpackAs<16>(pcm, blocks, x0, x1); break;
    // Any width other than 8 and 16 is read as 24-bit.
    default: UnpackAs<24>(pcm, blocks, x0, x1); break;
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
  // The CRC covers the raw PCM bytes before unpacking; the shift keeps bit 31 free for
  // kFlagsFollow.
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
    // A zero filler word.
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
        // For l=10 and r=4, side is -6, r becomes 10 + -3 = 7, and l becomes -6; the division
        // truncates toward zero, so a side of -7 also halves to -3.
        const int32_t side = r[t] - l[t];
        r[t] = l[t] + side / 2;
        l[t] = side;
      }
      // The insane level's exact-sum mode is passed here, and only here can differ become true.
      differ = predictor_.EncodeStereo(l, r, blocks, sum_);
    }
    CodeChannels(blocks, channels_, logical);
  }

  // The decoder reads the frame as 32-bit little-endian words, most significant byte first.
  logical.resize((logical.size() + 3) & ~size_t{3}, 0);
  const size_t at = out.size();
  out.resize(at + logical.size());
  const uint8_t* from = logical.data();
  uint8_t* to = out.data() + at;
  for (size_t i = 0; i < logical.size(); i += 4) {
    uint32_t word;
    std::memcpy(&word, from + i, 4);
    // Each group of four logical bytes a b c d is stored as d c b a.
    word = __builtin_bswap32(word);
    std::memcpy(to + i, &word, 4);
  }
  return differ;
}

}  // namespace velmor::mac
