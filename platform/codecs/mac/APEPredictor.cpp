#include "platform/codecs/mac/APEPredictor.h"

#include <cstddef>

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

// One channel through the frame: `a` its stage-1 values, `b` its cross input, each indexed
// by block and readable four blocks before the first.
template <APEPredictor::Sum S>
bool APEPredictor::StereoPass(Channel& ch, const int64_t* a, const int64_t* b, int32_t* x, size_t count) {
  int32_t kA[4], kB[5];
  for (int k = 0; k < 4; ++k) kA[k] = ch.kA[k];
  for (int k = 0; k < 5; ++k) kB[k] = ch.kB[k];
  bool differ = false;
  for (ptrdiff_t t = 0; t < static_cast<ptrdiff_t>(count); ++t) {  // signed: t - 4 may be before 0
    const int64_t hA[4] = {a[t - 1], a[t - 1] - a[t - 2], a[t - 2] - a[t - 3], a[t - 3] - a[t - 4]};
    const int64_t hB[5] = {b[t], b[t] - b[t - 1], b[t - 1] - b[t - 2], b[t - 2] - b[t - 3], b[t - 3] - b[t - 4]};
    const int64_t pa = hA[0] * kA[0] + hA[1] * kA[1] + hA[2] * kA[2] + hA[3] * kA[3];
    const int64_t pb = hB[0] * kB[0] + hB[1] * kB[1] + hB[2] * kB[2] + hB[3] * kB[3] + hB[4] * kB[4];

    const int64_t narrow = Wrap32(static_cast<int64_t>(Wrap32(pa)) + (Wrap32(pb) >> 1)) >> 10;
    const int64_t exact = (pa + (pb >> 1)) >> 10;
    differ |= narrow != exact;
    const int64_t prediction = S == Sum::Wrap32 ? narrow : exact;

    const int32_t r = Wrap32(a[t] - prediction);
    x[t] = r;
    const int32_t s = Sign(r);
    for (int k = 0; k < 4; ++k) kA[k] += Sign(hA[k]) * s;
    for (int k = 0; k < 5; ++k) kB[k] += Sign(hB[k]) * s;
  }
  for (int k = 0; k < 4; ++k) ch.kA[k] = kA[k];
  for (int k = 0; k < 5; ++k) ch.kB[k] = kB[k];
  return differ;
}

// The channels' stage-1 values depend on their samples alone, so they are taken first; the
// residuals, each channel's own chain of adaptations, are then worked out a channel at a time.
template <APEPredictor::Sum S>
bool APEPredictor::EncodeStereoWith(int32_t* x0, int32_t* x1, size_t count) {
  if (count == 0) return false;
  constexpr size_t kBefore = 5;
  int32_t* x[2] = {x0, x1};
  for (int n = 0; n < 2; ++n) {
    std::vector<int64_t>& values = stageOne_[n];
    values.resize(kBefore + count);
    for (size_t t = 0; t < count; ++t) values[kBefore + t] = StageOne(ch_[n], x[n][t]);
  }
  int64_t* a0 = stageOne_[0].data() + kBefore;
  int64_t* a1 = stageOne_[1].data() + kBefore;
  // The history: channel 0's own four, channel 1's five (its older ones are channel 0's cross
  // input history).
  for (int k = 0; k < 4; ++k) {
    a0[-1 - k] = ch_[0].a[k];
    a1[-1 - k] = ch_[1].a[k];
  }
  a1[-5] = ch_[0].b[3];

  // Channel 0's cross input is channel 1's previous stage-1 value, channel 1's is channel 0's
  // current one.
  bool differ = StereoPass<S>(ch_[0], a0, a1 - 1, x0, count);
  differ |= StereoPass<S>(ch_[1], a1, a0, x1, count);

  for (int k = 0; k < 4; ++k) {
    const ptrdiff_t i = static_cast<ptrdiff_t>(count) - 1 - k;  // may reach into the history
    ch_[0].a[k] = a0[i];
    ch_[1].a[k] = a1[i];
    ch_[0].b[k] = a1[i - 1];
    ch_[1].b[k] = a0[i];
  }
  return differ;
}

bool APEPredictor::EncodeStereo(int32_t* x0, int32_t* x1, size_t count, Sum sum) {
  return sum == Sum::Wrap32 ? EncodeStereoWith<Sum::Wrap32>(x0, x1, count)
                            : EncodeStereoWith<Sum::Exact64>(x0, x1, count);
}

}  // namespace velmor::mac
