#include "platform/codecs/mac/APENNFilter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmor::mac {

APENNFilter::APENNFilter(int order, int shift)
    : order_(order), shift_(shift), coeffs_(order), history_(order + kWindow), adapt_(order + kWindow) {
  switch (order) {
    case 16:
    case 32:
    case 64:
    case 256:
    case 1280: break;
    default: throw std::invalid_argument("unsupported NN filter order");
  }
}

void APENNFilter::Reset() {
  std::fill(coeffs_.begin(), coeffs_.end(), 0);
  std::fill(history_.begin(), history_.end(), 0);
  std::fill(adapt_.begin(), adapt_.end(), 0);
  pos_ = 0;
  avg_ = 0;
}

void APENNFilter::Encode(int32_t* data, size_t count) {
  switch (order_) {
    case 16: EncodeOrder<16>(data, count); break;
    case 32: EncodeOrder<32>(data, count); break;
    case 64: EncodeOrder<64>(data, count); break;
    case 256: EncodeOrder<256>(data, count); break;
    default: EncodeOrder<1280>(data, count); break;
  }
}

template <int N>
void APENNFilter::EncodeOrder(int32_t* data, size_t count) {
  int16_t* __restrict coeffs = coeffs_.data();
  const int64_t round = int64_t{1} << (shift_ - 1);
  for (size_t t = 0; t < count; ++t) {
    const int16_t* __restrict hist = history_.data() + pos_;
    const int16_t* __restrict adapt = adapt_.data() + pos_;

    // The dot product wraps at 32 bits, as the decoder's does.
    uint32_t dot = 0;
    for (int i = 0; i < N; ++i) dot += static_cast<uint32_t>(int32_t{coeffs[i]} * hist[i]);
    const int64_t prediction = (static_cast<int64_t>(static_cast<int32_t>(dot)) + round) >> shift_;

    const int32_t out = data[t];
    const int32_t in = static_cast<int32_t>(static_cast<uint32_t>(out) - static_cast<uint32_t>(prediction));
    data[t] = in;

    // Sign-sign update; the int16 coefficients wrap.
    if (in > 0) {
      for (int i = 0; i < N; ++i) coeffs[i] = static_cast<int16_t>(coeffs[i] + adapt[i]);
    } else if (in < 0) {
      for (int i = 0; i < N; ++i) coeffs[i] = static_cast<int16_t>(coeffs[i] - adapt[i]);
    }

    const size_t next = pos_ + N;
    history_[next] = static_cast<int16_t>(std::clamp(out, -32768, 32767));
    const uint32_t magnitude = out < 0 ? 0u - static_cast<uint32_t>(out) : static_cast<uint32_t>(out);
    int16_t step = 0;
    if (out != 0) {
      const uint64_t avg = avg_;
      if (magnitude > 3 * avg)
        step = 32;
      else if (magnitude > avg + avg / 3)
        step = 16;
      else
        step = 8;
      if (out < 0) step = static_cast<int16_t>(-step);
    }
    avg_ += static_cast<uint32_t>(static_cast<int32_t>(magnitude - avg_) / 16);
    adapt_[next] = step;
    adapt_[next - 1] = static_cast<int16_t>(adapt_[next - 1] >> 1);
    adapt_[next - 2] = static_cast<int16_t>(adapt_[next - 2] >> 1);
    adapt_[next - 8] = static_cast<int16_t>(adapt_[next - 8] >> 1);

    if (++pos_ == kWindow) {
      std::memmove(history_.data(), history_.data() + kWindow, N * sizeof(int16_t));
      std::memmove(adapt_.data(), adapt_.data() + kWindow, N * sizeof(int16_t));
      pos_ = 0;
    }
  }
}

}  // namespace velmor::mac
