// One adaptive NN filter stage of an APE channel, run in the encoder's direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::mac {

// The widest vector instructions the filters (and the stereo predictor) may use, and the ones
// they use: the lower of the limit and what the processor runs. Every kind gives the same
// output; the tests narrow the limit to compare them.
enum class NNFilterVectors { Portable, Avx2 };
void SetNNFilterVectorLimit(NNFilterVectors limit);
NNFilterVectors NNFilterVectorsInUse();

class APENNFilter {
 public:
  // order: 16, 32, 64, 256 or 1280; shift: the fractional bits of the coefficients.
  APENNFilter(int order, int shift);

  // Replaces the values the decoder's stage must output with the values it reads.
  // State carries over between calls, so any split of a frame gives the same result.
  void Encode(int32_t* data, size_t count);

  // Back to the state at the start of a frame.
  void Reset();

 private:
  template <int N>
  void EncodeOrder(int32_t* data, size_t count);
  static constexpr size_t kWindow = 512;  // steps between moves of the histories

  int order_;
  int shift_;
  std::vector<int16_t> coeffs_;
  std::vector<int16_t> history_;  // clipped outputs, oldest first, window at pos_
  std::vector<int16_t> adapt_;    // adaptation values, aligned with history_
  size_t pos_ = 0;
  uint32_t avg_ = 0;
};

}  // namespace velmor::mac
