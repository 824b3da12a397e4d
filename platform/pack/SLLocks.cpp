/*
 * Implements a recursive lock as an owner id and a depth, guarded by a mutex, with a condition
 * variable for waiters, plus a pair of such locks taken in a fixed order. ReleaseAll and Reacquire
 * let a thread drop every level it holds and later take the same number back; the counts are kept
 * on a stack in TSLLockLevels.
 */
#include "platform/pack/SLLocks.h"

#include <cassert>

void TSLLock::lock() { Acquire(1); }

void TSLLock::Acquire(unsigned ALevels) {
  // A zero count comes from ReleaseAll on a lock the thread did not hold, so nothing is taken
  // back.
  if (ALevels == 0) {
    return;
  }
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(FMutex);
  if (FDepth > 0 && FOwner == me) {
    FDepth += ALevels;
    return;
  }
  // The whole count is set at once: ReleaseAll at depth 3 followed by Reacquire restores depth 3,
  // not 1.
  FFree.wait(guard, [this] { return FDepth == 0; });
  FOwner = me;
  FDepth = ALevels;
}

bool TSLLock::try_lock() {
  const auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(FMutex);
  if (FDepth > 0 && FOwner != me) {
    return false;
  }
  FOwner = me;
  ++FDepth;
  return true;
}

void TSLLock::unlock() {
  std::lock_guard<std::mutex> guard(FMutex);
  assert(FDepth > 0 && FOwner == std::this_thread::get_id());
  if (--FDepth == 0) {
    FOwner = std::thread::id();
    // notify_one suffices because only one waiter can take the freed lock.
    FFree.notify_one();
  }
}

unsigned TSLLock::HeldLevels() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return (FDepth > 0 && FOwner == std::this_thread::get_id()) ? FDepth : 0;
}

bool TSLLock::IsHeldByCurrentThread() const { return HeldLevels() > 0; }

void TSLLock::ReleaseAll(TSLLockLevels& ALevels) {
  unsigned held = 0;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    if (FDepth > 0 && FOwner == std::this_thread::get_id()) {
      held = FDepth;
      FDepth = 0;
      FOwner = std::thread::id();
      FFree.notify_one();
    }
  }
  ALevels.Counts.push_back(held);
}

void TSLLock::Reacquire(TSLLockLevels& ALevels) {
  assert(!ALevels.Counts.empty());
  const unsigned levels = ALevels.Counts.back();
  ALevels.Counts.pop_back();
  Acquire(levels);
}

void TSLPairedLock::lock() {
  FFirst.lock();
  FSecond.lock();
}

void TSLPairedLock::unlock() {
  FSecond.unlock();
  FFirst.unlock();
}

bool TSLPairedLock::try_lock() {
  if (!FFirst.try_lock()) {
    return false;
  }
  if (!FSecond.try_lock()) {
    // Backs out the first lock, so a failed try leaves nothing held.
    FFirst.unlock();
    return false;
  }
  return true;
}

bool TSLPairedLock::IsHeldByCurrentThread() const {
  return FFirst.IsHeldByCurrentThread() && FSecond.IsHeldByCurrentThread();
}

// The counts are stacked: second's pushed first, so Reacquire pops first's, then second's.
void TSLPairedLock::ReleaseAll(TSLLockLevels& ALevels) {
  FSecond.ReleaseAll(ALevels);
  FFirst.ReleaseAll(ALevels);
}

void TSLPairedLock::Reacquire(TSLLockLevels& ALevels) {
  FFirst.Reacquire(ALevels);
  FSecond.Reacquire(ALevels);
}
