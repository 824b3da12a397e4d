/*
 * Implements the process-wide queue through which any thread hands procedures to the UI thread.
 * One mutex guards the queue, the UI thread's id, the wake-up hook and the outstanding flag;
 * procedures and the hook run outside it, so they may queue more work. Execute sets the flag when
 * it calls the hook and ProcessPending clears it before draining, which limits the hook to once
 * per batch.
 */
#include "platform/pack/SLMainThread.h"

#include <utility>

#include "platform/pack/SLErrors.h"

// The constructing thread counts as the UI thread until SetMainThread names another.
TSLMainThreadQueue::TSLMainThreadQueue() : FMainThread(std::this_thread::get_id()) {}

TSLMainThreadQueue& TSLMainThreadQueue::Instance() {
  static TSLMainThreadQueue queue;
  return queue;
}

namespace {
// Created during static initialisation, so on the thread that started the process.
const TSLMainThreadQueue& GMainQueueAtStart = TSLMainThreadQueue::Instance();
}  // namespace

void TSLMainThreadQueue::SetMainThread(std::thread::id AThread) {
  std::lock_guard<std::mutex> guard(FMutex);
  FMainThread = AThread;
}

bool TSLMainThreadQueue::IsMainThread() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FMainThread == std::this_thread::get_id();
}

void TSLMainThreadQueue::Execute(const void* AOwner, std::function<void()> AProc, bool AForce) {
  if (!AProc) {
    return;
  }
  if (!AForce && IsMainThread()) {
    AProc();
    return;
  }
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FQueue.push_back(TEntry{AOwner, std::move(AProc)});
    // Only the first procedure queued since the last ProcessPending copies the hook, and the copy
    // runs after the lock is released.
    if (!FWakeOutstanding && FWakeUp) {
      FWakeOutstanding = true;
      wake = FWakeUp;
    }
  }
  if (wake) {
    wake();
  }
}

void TSLMainThreadQueue::DropPending(const void* AOwner) {
  std::deque<TEntry> dropped;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    std::deque<TEntry> kept;
    for (auto& entry : FQueue) {
      (entry.Owner == AOwner ? dropped : kept).push_back(std::move(entry));
    }
    FQueue.swap(kept);
  }
  // The dropped procedures (and what they captured) die outside the lock.
}

std::size_t TSLMainThreadQueue::ProcessPending() {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    // Cleared before draining, so a procedure queued during this run wakes the loop again even
    // though this loop may run it too.
    FWakeOutstanding = false;
  }
  std::size_t count = 0;
  for (;;) {
    TEntry entry;
    {
      std::lock_guard<std::mutex> guard(FMutex);
      if (FQueue.empty()) {
        return count;
      }
      entry = std::move(FQueue.front());
      FQueue.pop_front();
    }
    // Run unlocked, so a procedure may itself call Execute or DropPending.
    SLRunGuarded("main-thread queue", entry.Proc);
    ++count;
  }
}

std::size_t TSLMainThreadQueue::PendingCount() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FQueue.size();
}

void TSLMainThreadQueue::SetWakeUp(std::function<void()> AWakeUp) {
  std::lock_guard<std::mutex> guard(FMutex);
  FWakeUp = std::move(AWakeUp);
  FWakeOutstanding = false;
}
