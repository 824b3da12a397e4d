// The range coder of APE frames, writing the exact inverse of what the decoder reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::mac {

// Used inside the library only: hidden, its calls are direct and may be inlined.
class __attribute__((visibility("hidden"))) APERangeEncoder {
 public:
  // Appends to `out`, which holds what it wrote once Flush has been called.
  explicit APERangeEncoder(std::vector<uint8_t>& out) : out_(out), next_(out.data() + out.size()), end_(next_) {}

  // A symbol of `width` at `start` out of `total` (total <= 65536).
  void EncodeFreq(uint32_t total, uint32_t start, uint32_t width) {
    Normalise();
    const uint32_t unit = range_ / total;
    low_ += unit * start;
    range_ = unit * width;
  }

  // The same with a total of 2^bits.
  void EncodeShift(unsigned bits, uint32_t start, uint32_t width) {
    Normalise();
    const uint32_t unit = range_ >> bits;
    low_ += unit * start;
    range_ = unit * width;
  }

  void EncodeBits(unsigned bits, uint32_t value) { EncodeShift(bits, value, 1); }

  // Sends the bottom of the final interval; the decoder reads all 4 bytes.
  void Flush() {
    if (low_ >= kTop)
      Emit(cache_ + 1, 0x00);
    else
      Emit(cache_, 0xFF);
    const uint32_t v = low_ & (kTop - 1);
    Put(static_cast<uint8_t>(v >> 23));
    Put(static_cast<uint8_t>(v >> 15));
    Put(static_cast<uint8_t>(v >> 7));
    Put(static_cast<uint8_t>(v << 1));
    out_.resize(static_cast<size_t>(next_ - out_.data()));
  }

 private:
  static constexpr uint32_t kTop = 1u << 31;
  static constexpr uint32_t kBottom = 1u << 23;

  void Normalise() {
    while (range_ <= kBottom) ShiftByte();
  }

  void ShiftByte() {
    if (low_ < 0x7F800000u) {
      Emit(cache_, 0xFF);
      cache_ = low_ >> 23;
    } else if (low_ >= kTop) {
      Emit(cache_ + 1, 0x00);
      cache_ = (low_ >> 23) & 0xFF;
    } else {
      ++pending_;  // top byte 0xFF: a later carry may still reach it
    }
    low_ = (low_ << 8) & (kTop - 1);
    range_ <<= 8;
  }

  // The held-back byte, then the held-back run (0xFF without carry, 0x00 after one).
  void Emit(uint32_t first, uint8_t run) {
    Put(static_cast<uint8_t>(first));
    for (; pending_ > 0; --pending_) Put(run);
  }

  // Bytes go into room made ahead, a block at a time: a push per byte costs the coder a call.
  void Put(uint8_t b) {
    if (next_ == end_) [[unlikely]]
      Grow();
    *next_++ = b;
  }

  __attribute__((noinline)) void Grow() {
    const size_t used = static_cast<size_t>(next_ - out_.data());
    out_.resize(used + std::max<size_t>(used, 4096));
    next_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::vector<uint8_t>& out_;
  uint8_t* next_;  // where the next byte goes
  uint8_t* end_;   // of the room made
  uint32_t low_ = 0;
  uint32_t range_ = kTop;
  uint32_t cache_ = 0;
  size_t pending_ = 0;
};

}  // namespace velmor::mac
