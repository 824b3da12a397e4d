#pragma once
// The bytes of what the MP4 helper hands back (counts and lengths as 32-bit numbers, arrays as
// they lie in memory), and their reading in the program, where each item is charged what it
// takes here (its object, its heap block, the allocator's overhead) before room is made for
// it: a helper taken over by a file may answer anything.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmor::ffio::wire {

class TWriter {
 public:
  explicit TWriter(const std::function<bool(const void*, size_t)>& Put) : FPut(Put) {}
  bool U32(uint64_t V) {
    if (V > UINT32_MAX) return false;
    const uint32_t X = uint32_t(V);
    return FPut(&X, sizeof X);
  }
  bool Raw(const void* P, size_t N) { return N == 0 || FPut(P, N); }
  // N items of Each bytes: their count, then their bytes.
  bool Items(const void* P, size_t N, size_t Each) { return U32(N) && Raw(P, N * Each); }

 private:
  const std::function<bool(const void*, size_t)>& FPut;
};

class TReader {
 public:
  // What the allocator adds to a block beyond what was asked for, at most.
  static constexpr uint64_t kBlockOverhead = 32;

  TReader(const std::function<bool(void*, size_t)>& Get, uint64_t Max) : FGet(Get), FLeft(Max) {}

  bool Raw(void* P, size_t N) { return N == 0 || FGet(P, N); }
  bool U32(uint32_t& V) { return Raw(&V, sizeof V); }
  // N items of Each bytes against what may still be taken, taken when they fit.
  bool Take(uint64_t N, uint64_t Each = 1) {
    if (Each != 0 && N > FLeft / Each) return false;
    FLeft -= N * Each;
    return true;
  }
  // A heap block of N items of Each bytes (none for 0 items).
  bool TakeBlock(uint64_t N, uint64_t Each) { return N == 0 || (Take(N, Each) && Take(kBlockOverhead)); }
  // A count of items that are then made room for at once (reserve), each charged Each.
  bool Count(uint32_t& N, uint64_t Each) { return U32(N) && TakeBlock(N, Each); }

  // At most Max items.
  template <class T>
  bool Items(std::vector<T>& Out, uint32_t Max = UINT32_MAX) {
    uint32_t N = 0;
    if (!U32(N) || N > Max || !TakeBlock(N, sizeof(T))) return false;
    Out.resize(N);
    return Raw(Out.data(), size_t(N) * sizeof(T));
  }
  // The string object itself is charged with what holds it; here its heap block, when its
  // characters do not fit in the object.
  bool Text(std::string& Out, uint32_t Max) {
    uint32_t N = 0;
    if (!U32(N) || N > Max || (N > std::string().capacity() && !TakeBlock(uint64_t(N) + 1, 1))) return false;
    Out.resize(N);
    return Raw(Out.data(), N);
  }

 private:
  const std::function<bool(void*, size_t)>& FGet;
  uint64_t FLeft;
};

}  // namespace velmor::ffio::wire
