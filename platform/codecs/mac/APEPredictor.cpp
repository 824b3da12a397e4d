#include "platform/codecs/mac/APEPredictor.h"

namespace velmor::mac {
namespace {

int32_t Sign(int64_t v) { return (v > 0) - (v < 0); }

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

void APEPredictor::Reset() {
  for (Channel& c : ch_) c = Channel{{360, 317, -109, 98}, {0, 0, 0, 0, 0}, {}, {}, 0};
}

int64_t APEPredictor::StageOne(Channel& c, int32_t y) {
  const int64_t a = y - ((31 * c.last) >> 5);
  c.last = y;
  return a;
}

int64_t APEPredictor::SumA(const Channel& c, int64_t (&h)[4]) {
  h[0] = c.a[0];
  h[1] = c.a[0] - c.a[1];
  h[2] = c.a[1] - c.a[2];
  h[3] = c.a[2] - c.a[3];
  return h[0] * c.kA[0] + h[1] * c.kA[1] + h[2] * c.kA[2] + h[3] * c.kA[3];
}

void APEPredictor::Adapt(Channel& c, const int64_t (&hA)[4], const int64_t* hB, int32_t residual) {
  const int32_t s = Sign(residual);
  if (s == 0) return;
  for (int k = 0; k < 4; ++k) c.kA[k] += Sign(hA[k]) * s;
  if (hB)
    for (int k = 0; k < 5; ++k) c.kB[k] += Sign(hB[k]) * s;
}

void APEPredictor::Push(int64_t (&hist)[4], int64_t v) {
  hist[3] = hist[2];
  hist[2] = hist[1];
  hist[1] = hist[0];
  hist[0] = v;
}

void APEPredictor::EncodeMono(int32_t* x, size_t count) {
  Channel c = ch_[0];
  for (size_t t = 0; t < count; ++t) {
    int64_t hA[4];
    const int32_t prediction = Wrap32(SumA(c, hA)) >> 10;
    const int64_t a = StageOne(c, x[t]);
    const int32_t r = Wrap32(a - prediction);
    x[t] = r;
    Adapt(c, hA, nullptr, r);
    Push(c.a, a);
  }
  ch_[0] = c;
}

template <APEPredictor::Sum S>
inline int32_t APEPredictor::StereoStep(Channel& c, int64_t b0, int32_t x, bool& differ) {
  int64_t hA[4];
  const int64_t pa = SumA(c, hA);
  const int64_t hB[5] = {b0, b0 - c.b[0], c.b[0] - c.b[1], c.b[1] - c.b[2], c.b[2] - c.b[3]};
  int64_t pb = 0;
  for (int k = 0; k < 5; ++k) pb += hB[k] * c.kB[k];

  const int64_t narrow = Wrap32(static_cast<int64_t>(Wrap32(pa)) + (Wrap32(pb) >> 1)) >> 10;
  const int64_t exact = (pa + (pb >> 1)) >> 10;
  differ |= narrow != exact;
  const int64_t prediction = S == Sum::Wrap32 ? narrow : exact;

  const int64_t a = StageOne(c, x);
  const int32_t r = Wrap32(a - prediction);
  Adapt(c, hA, hB, r);
  Push(c.a, a);
  Push(c.b, b0);
  return r;
}

template <APEPredictor::Sum S>
bool APEPredictor::EncodeStereoWith(int32_t* x0, int32_t* x1, size_t count) {
  // The channels' states as locals, so that they can live in registers.
  Channel c0 = ch_[0];
  Channel c1 = ch_[1];
  bool differ = false;
  for (size_t t = 0; t < count; ++t) {
    // The cross input: channel 1's previous stage-1 value for channel 0, channel 0's current
    // one for channel 1.
    x0[t] = StereoStep<S>(c0, c1.a[0], x0[t], differ);
    x1[t] = StereoStep<S>(c1, c0.a[0], x1[t], differ);
  }
  ch_[0] = c0;
  ch_[1] = c1;
  return differ;
}

bool APEPredictor::EncodeStereo(int32_t* x0, int32_t* x1, size_t count, Sum sum) {
  return sum == Sum::Wrap32 ? EncodeStereoWith<Sum::Wrap32>(x0, x1, count)
                            : EncodeStereoWith<Sum::Exact64>(x0, x1, count);
}

}  // namespace velmor::mac
