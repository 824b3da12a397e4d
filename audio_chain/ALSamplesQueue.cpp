/*
 * A frame-counted FIFO of audio buffers guarded by one mutex. Push appends and may wait on FPulled
 * for room. Pop copies exactly the target's size out of one or more buffers, tracking how far into
 * the head buffer it has read. Pop, Clear, SetAccepting and SetMaxSamples each notify waiting
 * producers.
 */
#include "audio_chain/ALSamplesQueue.h"

#include <algorithm>
#include <chrono>

std::uint32_t TALSamplesQueue::GetCollectedSamples() const {
  std::lock_guard<std::mutex> guard(FSection);
  return FCollectedSamples;
}

std::uint32_t TALSamplesQueue::GetMaxSamples() const {
  std::lock_guard<std::mutex> guard(FSection);
  return FMaxSamples;
}

void TALSamplesQueue::SetMaxSamples(std::uint32_t AValue) {
  {
    std::lock_guard<std::mutex> guard(FSection);
    FMaxSamples = AValue;
  }
  // A raised limit may already leave room.
  FPulled.notify_all();
}

std::uint32_t TALSamplesQueue::GetWaitingProducers() const {
  std::lock_guard<std::mutex> guard(FSection);
  return FWaiting;
}

bool TALSamplesQueue::Push(std::shared_ptr<IALAudioBuffer> ABuffer) {
  std::unique_lock<std::mutex> guard(FSection);
  // Strictly greater: with a limit of 10000 and 9900 held, a 512-frame push still goes in (10412),
  // and the next one waits.
  while (FAccepting && FCollectedSamples > FMaxSamples) {
    ++FWaiting;
    FPulled.wait_for(guard, std::chrono::seconds(1));
    --FWaiting;
  }
  // Checked again after waking, so a stop during the wait drops the buffer rather than queuing it.
  if (!FAccepting) {
    return false;
  }
  const std::uint32_t size = ABuffer->GetSize();
  FBuffers.push_back(std::move(ABuffer));
  FCollectedSamples += size;
  return true;
}

bool TALSamplesQueue::GetAccepting() const {
  std::lock_guard<std::mutex> guard(FSection);
  return FAccepting;
}

void TALSamplesQueue::SetAccepting(bool AValue) {
  {
    std::lock_guard<std::mutex> guard(FSection);
    FAccepting = AValue;
  }
  // A producer waiting for room drops its buffer now.
  FPulled.notify_all();
}

bool TALSamplesQueue::Pop(IALAudioBuffer& ATarget) {
  {
    std::lock_guard<std::mutex> guard(FSection);
    const std::uint32_t needed = ATarget.GetSize();
    if (FCollectedSamples < needed) {
      return false;
    }
    std::uint32_t offset = 0;
    while (offset < needed) {
      const auto& head = FBuffers.front();
      // The head may be partly read already; FExtractOffset is where the last Pop stopped in it.
      const std::uint32_t remaining = head->GetSize() - FExtractOffset;
      const std::uint32_t count = std::min(needed - offset, remaining);
      if (count != 0) {
        head->CopyTo(FExtractOffset, ATarget, offset, count);
      }
      offset += count;
      // E.g. needed 300, head of 256 read up to 100: 156 are taken and the head is dropped; the
      // next 144 come from the following buffer.
      if (count == remaining) {
        FBuffers.pop_front();
        FExtractOffset = 0;
      } else {
        FExtractOffset += count;
      }
    }
    FCollectedSamples -= needed;
  }
  // Notified after the lock is released, so a woken producer can take the mutex at once.
  FPulled.notify_all();
  return true;
}

void TALSamplesQueue::Clear() {
  {
    std::lock_guard<std::mutex> guard(FSection);
    FBuffers.clear();
    FExtractOffset = 0;
    FCollectedSamples = 0;
  }
  // A producer waiting for room has it now (a stop or a new start clears the queue).
  FPulled.notify_all();
}
