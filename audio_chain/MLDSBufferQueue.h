// The locked, unbounded queue between a graph's streaming thread and a grabber's worker:
// each block is a copy of one sample's bytes with its start and end time (100 ns).
// Add, Get and Clear take the section, so each block is taken by exactly one of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct TVLDSBufferQueueNodeHeader {
  std::uint32_t BufferSize = 0;  // data bytes
  std::int64_t TimeStart = 0;
  std::int64_t TimeEnd = 0;
};

// A header followed by its bytes, in one allocation.
class TVLDSBufferQueueNode {
 public:
  explicit TVLDSBufferQueueNode(const TVLDSBufferQueueNodeHeader& AHeader)
      : FHeader(AHeader), FData(new std::uint8_t[AHeader.BufferSize ? AHeader.BufferSize : 1]) {}
  const TVLDSBufferQueueNodeHeader& Header() const { return FHeader; }
  std::uint8_t* Data() { return FData.get(); }
  const std::uint8_t* Data() const { return FData.get(); }

 private:
  TVLDSBufferQueueNodeHeader FHeader;
  std::unique_ptr<std::uint8_t[]> FData;
};
using PVLDSBufferQueueNode = std::unique_ptr<TVLDSBufferQueueNode>;

class IMLDSBufferQueue {
 public:
  virtual ~IMLDSBufferQueue() = default;
  virtual void Add(std::int64_t ATimeStart, std::int64_t ATimeEnd, const void* ABuffer, std::uint32_t ABufferLen) = 0;
  // One block holding all the pieces one after the other.
  virtual void AddMulti(std::int64_t ATimeStart, std::int64_t ATimeEnd,
                        const std::vector<std::pair<const void*, std::uint32_t>>& APieces) = 0;
  // The head block (the caller owns it), null when the queue is empty.
  virtual PVLDSBufferQueueNode Get() = 0;
  virtual void Clear() = 0;
  virtual bool HasData() const = 0;
};

class TMLDSBufferQueue final : public IMLDSBufferQueue {
 public:
  void Add(std::int64_t ATimeStart, std::int64_t ATimeEnd, const void* ABuffer, std::uint32_t ABufferLen) override;
  void AddMulti(std::int64_t ATimeStart, std::int64_t ATimeEnd,
                const std::vector<std::pair<const void*, std::uint32_t>>& APieces) override;
  PVLDSBufferQueueNode Get() override;
  void Clear() override;
  bool HasData() const override { return FCount.load(std::memory_order_acquire) > 0; }
  static void DestroyBlock(PVLDSBufferQueueNode& ABlock) { ABlock.reset(); }

 private:
  std::mutex FSection;
  std::deque<PVLDSBufferQueueNode> FNodes;
  std::atomic<std::size_t> FCount{0};
};
