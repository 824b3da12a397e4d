// The adaptive predictor of version 3990 (stage-1 filter and the A/B stages), encoder direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::mac {

class APEPredictor {
 public:
  // How a stereo prediction is summed. Decoders differ: some wrap the sums at 32 bits, others
  // keep them exact; the two agree unless a sum leaves the 32-bit range.
  enum class Sum { Wrap32, Exact64 };

  APEPredictor() { Reset(); }
  void Reset();

  // Mono (and identical-channel) frames: samples become residuals, in place.
  void EncodeMono(int32_t* x, size_t count);

  // Stereo frames: x0 the side signal, x1 the mid signal, both become residuals in place.
  // With exact sums, returns true when, at some block, sums wrapped at 32 bits would have
  // predicted otherwise; with wrapped sums, which every decoder reads alike, returns false.
  // Where the processor has AVX2 (and NNFilterVectorsInUse allows it), wrapped sums are taken
  // for both channels at once, giving the same residuals.
  bool EncodeStereo(int32_t* x0, int32_t* x1, size_t count, Sum sum);

 private:
  struct Channel {
    int32_t kA[4];
    int32_t kB[5];
    int64_t a[4];  // a[t-1] ... a[t-4]
    int64_t b[4];  // b[t-1] ... b[t-4]
    int64_t last;  // previous output of the channel
  };

  // Stage-1 value of sample y: y minus 31/32 of the previous sample.
  static int64_t StageOne(Channel& c, int32_t y);
  static int64_t SumA(const Channel& c, int64_t (&h)[4]);
  static void Adapt(Channel& c, const int64_t (&hA)[4], const int64_t* hB, int32_t residual);
  static void Push(int64_t (&hist)[4], int64_t v);
  template <Sum S>
  static bool StereoPass(Channel& c, const int64_t* a, const int64_t* b, int32_t* x, size_t count);
  template <Sum S>
  bool EncodeStereoWith(int32_t* x0, int32_t* x1, size_t count);

  Channel ch_[2];
  std::vector<int64_t> stageOne_[2];  // a frame's stage-1 values per channel, after their history
  std::vector<int32_t> scratch_;      // the vector path's pieces of them
};

}  // namespace velmor::mac
