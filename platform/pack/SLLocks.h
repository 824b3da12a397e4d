// Locks of the component framework.
//
// TSLLock is a recursive lock that can also give up every level the calling thread holds and
// take them back (TSLUnlockAll), for the places where a component must wait "with its locks
// released". TSLPairedLock takes two locks as one: the input lock, then the output lock.
// Both satisfy BasicLockable, so std::lock_guard and std::unique_lock work with them.
//
// LOCK ORDER (one rule for the whole chain; every component follows it):
//  1. A component's stop lock is taken before any other lock of that component.
//  2. Its component lock comes next. For components with an input and an output side the
//     component lock is the paired lock: input lock first, then output lock. Taking them one
//     by one follows the same order: never take the input lock while holding only the output
//     lock. Settings groups (TLockPersistent) and their getters/setters use the owner's
//     component lock; a setting's change action runs while that lock is held. A collection
//     item's own lock (TLockCollectionItem) comes after its owner's component lock.
//  3. Across components, locks nest in stream order: a component may send downstream (source
//     pin Notify, SubmitBuffer, a change action that sends a start) while holding its own
//     locks, so an upstream component's locks are always taken before a downstream one's.
//     A UI thread changing a setting takes the same locks in the same order, so it waits for
//     a buffer in flight but cannot deadlock with it.
//  4. Messages sent upstream (sink pin Notify, master pump, query) and every wait (a full
//     queue, joining a thread, releasing a worker or a clock) are made without holding locks
//     that the other side may need: use TSLUnlockAll or leave the locked section first.
//     TSLFilterThread::Push releases the lock it was given while it waits for room.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The levels a thread held on a lock (or on the locks of a paired lock), for Reacquire.
struct TSLLockLevels {
  std::vector<unsigned> Counts;
};

class ISLLock {
 public:
  virtual ~ISLLock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual bool try_lock() = 0;
  virtual bool IsHeldByCurrentThread() const = 0;
  // Releases every level the calling thread holds (inner locks first) and appends the counts.
  virtual void ReleaseAll(TSLLockLevels& ALevels) = 0;
  // Takes back what ReleaseAll gave up, in lock order; consumes the counts it appended.
  virtual void Reacquire(TSLLockLevels& ALevels) = 0;
};

// The lock a settings group shares with its owner.
using IChangeNotifyLock = ISLLock;

class TSLLock final : public ISLLock {
 public:
  TSLLock() = default;
  TSLLock(const TSLLock&) = delete;
  TSLLock& operator=(const TSLLock&) = delete;

  void lock() override;
  void unlock() override;
  bool try_lock() override;
  bool IsHeldByCurrentThread() const override;
  void ReleaseAll(TSLLockLevels& ALevels) override;
  void Reacquire(TSLLockLevels& ALevels) override;

  // Levels the calling thread holds (0 when it holds none).
  unsigned HeldLevels() const;

 private:
  void Acquire(unsigned ALevels);

  mutable std::mutex FMutex;
  std::condition_variable FFree;
  std::thread::id FOwner;
  unsigned FDepth = 0;
};

// Two locks taken as one, first then second; released in the reverse order.
class TSLPairedLock final : public ISLLock {
 public:
  TSLPairedLock(ISLLock& AFirst, ISLLock& ASecond) : FFirst(AFirst), FSecond(ASecond) {}

  void lock() override;
  void unlock() override;
  bool try_lock() override;
  bool IsHeldByCurrentThread() const override;
  void ReleaseAll(TSLLockLevels& ALevels) override;
  void Reacquire(TSLLockLevels& ALevels) override;

  ISLLock& First() const { return FFirst; }
  ISLLock& Second() const { return FSecond; }

 private:
  ISLLock& FFirst;
  ISLLock& FSecond;
};

// Gives up every level of ALock that the calling thread holds, for the guard's lifetime.
class TSLUnlockAll {
 public:
  explicit TSLUnlockAll(ISLLock& ALock) : FLock(ALock) { FLock.ReleaseAll(FLevels); }
  ~TSLUnlockAll() { FLock.Reacquire(FLevels); }
  TSLUnlockAll(const TSLUnlockAll&) = delete;
  TSLUnlockAll& operator=(const TSLUnlockAll&) = delete;

 private:
  ISLLock& FLock;
  TSLLockLevels FLevels;
};
