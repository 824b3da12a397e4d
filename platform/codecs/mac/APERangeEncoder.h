// The range coder of APE frames, writing the exact inverse of what the decoder reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codecs/mac/APEReciprocals.h"

namespace velmor::mac {

// Used inside the library only: hidden, its calls are direct and may be inlined. A copy codes on
// from where the original stands (see APEEntropyEncoder::EncodeFrame); the one that coded last
// is flushed.
class __attribute__((visibility("hidden"))) APERangeEncoder {
 public:
  // Appends to `out`, which holds what it wrote once Flush has been called.
  explicit APERangeEncoder(std::vector<uint8_t>& out) : out_(&out), next_(out.data() + out.size()), end_(next_) {
    MakeRoom();
    *next_++ = 0;  // the byte above the first that `low_` shifts out, raised by a carry out of it
  }

  // A symbol of `width` at `start` out of `total` (total <= 65536).
  [[gnu::always_inline]] void EncodeFreq(uint32_t total, uint32_t start, uint32_t width) {
    Normalise();
    Narrow(range_ / total, start, width);
  }

  // The same with the reciprocal `m` of the total (see APEReciprocals).
  [[gnu::always_inline]] void EncodeFreqBy(uint64_t m, uint32_t start, uint32_t width) {
    Normalise();
    Narrow(APEReciprocals::Divide(range_, m), start, width);
  }

  // The same with a total of 2^bits.
  [[gnu::always_inline]] void EncodeShift(unsigned bits, uint32_t start, uint32_t width) {
    Normalise();
    Narrow(range_ >> bits, start, width);
  }

  [[gnu::always_inline]] void EncodeBits(unsigned bits, uint32_t value) { EncodeShift(bits, value, 1); }

  // Sends the bottom of the final interval; the decoder reads all 4 bytes.
  void Flush() {
    Carry();
    MakeRoom();
    PutBigEndian((low_ & (kTop - 1)) << 1);
    next_ += 4;
    out_->resize(static_cast<size_t>(next_ - out_->data()));
  }

 private:
  static constexpr uint32_t kTop = 1u << 31;
  static constexpr uint32_t kBottom = 1u << 23;
  static constexpr size_t kMostPerShift = 4;  // bytes a shift may store, of which it keeps up to 3

  [[gnu::always_inline]] void Narrow(uint32_t unit, uint32_t start, uint32_t width) {
    low_ += unit * start;
    range_ = unit * width;
  }

  // Shifts out the top bytes of `low_` until the range is above kBottom again, all at once: how
  // many a symbol leaves varies, and a loop over them would be mispredicted at nearly every one.
  [[gnu::always_inline]] void Normalise() {
    Carry();
    MakeRoom();
    // As many shifts as a byte at a time would take: range_ is at least 1, so at most 3.
    const unsigned k = (range_ <= kBottom) + (range_ <= kBottom >> 8) + (range_ <= kBottom >> 16);
    PutBigEndian(low_ << 1);  // its first k bytes are bits 30...23, 22...15, 14...7
    next_ += k;
    low_ = (low_ << (8 * k)) & (kTop - 1);
    range_ <<= 8 * k;
  }

  // A carry out of `low_` goes into the bytes already stored; it stops at the frame's first
  // byte, which was 0 and takes at most one. Added without a branch: carries come at random.
  [[gnu::always_inline]] void Carry() {
    const uint32_t carry = low_ >> 31;
    low_ &= kTop - 1;
    uint8_t* p = next_ - 1;
    const uint32_t last = *p + carry;
    *p = static_cast<uint8_t>(last);
    if (last > 0xFF) [[unlikely]]
      while (++*--p == 0) {
      }
  }

  [[gnu::always_inline]] void MakeRoom() {
    if (static_cast<size_t>(end_ - next_) < kMostPerShift) [[unlikely]] {
      const Room room = Grow(*out_, next_);
      next_ = room.next;
      end_ = room.end;
    }
  }

  [[gnu::always_inline]] void PutBigEndian(uint32_t v) {
    const uint32_t be = __builtin_bswap32(v);
    std::memcpy(next_, &be, 4);
  }

  struct Room {
    uint8_t* next;
    uint8_t* end;
  };

  // Takes and gives the pointers by value: a coder whose address is never taken keeps its
  // state in registers, where the bytes it stores could otherwise be any of its fields.
  __attribute__((noinline)) static Room Grow(std::vector<uint8_t>& out, uint8_t* next) {
    const size_t used = static_cast<size_t>(next - out.data());
    out.resize(used + std::max<size_t>(used, 4096));
    return {out.data() + used, out.data() + out.size()};
  }

  std::vector<uint8_t>* out_;
  uint8_t* next_;  // where the next byte goes
  uint8_t* end_;   // of the room made
  uint32_t low_ = 0;
  uint32_t range_ = kTop;
};

}  // namespace velmor::mac
