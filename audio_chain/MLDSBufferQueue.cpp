/*
 * Moves sample blocks from a producer to a consumer: Add wraps AddMulti, which copies every piece
 * into one new node under the section, and Get hands the head node to the caller. Each change then
 * stores the node count, which HasData reads without the lock.
 */
#include "audio_chain/MLDSBufferQueue.h"

#include <cstring>

void TMLDSBufferQueue::Add(std::int64_t ATimeStart, std::int64_t ATimeEnd, const void* ABuffer,
                           std::uint32_t ABufferLen) {
  AddMulti(ATimeStart, ATimeEnd, {{ABuffer, ABufferLen}});
}

void TMLDSBufferQueue::AddMulti(std::int64_t ATimeStart, std::int64_t ATimeEnd,
                                const std::vector<std::pair<const void*, std::uint32_t>>& APieces) {
  TVLDSBufferQueueNodeHeader header;
  header.TimeStart = ATimeStart;
  header.TimeEnd = ATimeEnd;
  // Sizes are summed before locking; a null piece counts as zero bytes, matching the copy loop
  // that skips it, so pieces (p,4),(null,8),(q,2) give a 6-byte block.
  for (const auto& [data, length] : APieces) header.BufferSize += data ? length : 0;
  std::lock_guard<std::mutex> guard(FSection);
  auto node = std::make_unique<TVLDSBufferQueueNode>(header);
  std::uint8_t* at = node->Data();
  for (const auto& [data, length] : APieces) {
    if (!data || length == 0) continue;
    std::memcpy(at, data, length);
    at += length;
  }
  FNodes.push_back(std::move(node));
  FCount.store(FNodes.size(), std::memory_order_release);
}

PVLDSBufferQueueNode TMLDSBufferQueue::Get() {
  std::lock_guard<std::mutex> guard(FSection);
  if (FNodes.empty()) return nullptr;
  PVLDSBufferQueueNode node = std::move(FNodes.front());
  FNodes.pop_front();
  FCount.store(FNodes.size(), std::memory_order_release);
  return node;
}

void TMLDSBufferQueue::Clear() {
  // Declared before the guard, so the dropped nodes are destroyed after the section is released.
  std::deque<PVLDSBufferQueueNode> dropped;
  std::lock_guard<std::mutex> guard(FSection);
  dropped.swap(FNodes);
  FCount.store(0, std::memory_order_release);
}
