// The filter worker and its threading settings.
//
// A component with Threading.Enabled moves its data processing onto a TSLFilterThread: the
// delivering thread Push()es each message and returns; the worker runs the component's
// procedure for each one, in order. The queue holds Queue.Size messages (15 by default).
// When it is full, OnQueueFull is posted to the UI thread (forced, never run inline) and,
// with the block mode, the sender waits for room without time-out while the lock given to
// the worker is released (every level the sender holds; taken back before Push returns);
// with the drop mode the message is dropped.
//
//   FFilterThread = std::make_unique<TSLFilterThread>(Threading.Snapshot(this), &GetLock(),
//       [this](const IOWNotifyOperation& op) { std::lock_guard g(GetOutputLock()); ... });
//
// The procedure runs guarded: what it throws is reported (SLErrors.h), the worker goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/pack/OWOperations.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLLocks.h"
#include "platform/pack/SLThreads.h"

enum TSLQueueFullMode : int { qfmBlock, qfmDrop };

using TNotifyEvent = std::function<void(TObject* Sender)>;

// What a worker is created with (a copy of the threading settings at that time).
struct TSLFilterThreadSettings {
  TSLThreadPriority Priority = tpNormal;
  std::uint32_t QueueSize = 15;
  TSLQueueFullMode FullMode = qfmBlock;
  TNotifyEvent OnQueueFull;
  TObject* Owner = nullptr;  // the Sender of OnQueueFull, and the owner of its posts
};

class ISLFilterThread {
 public:
  virtual ~ISLFilterThread() = default;
  // False when the message was dropped (full queue in drop mode, or the worker is stopping).
  virtual bool Push(const IOWNotifyOperation& AOperation) = 0;
  // Discards the messages not yet processed.
  virtual void FlushQueue() = 0;
  // Waits until the queue is empty and nothing is being processed (at once on the worker).
  virtual void WaitQueueEmpty() = 0;
  virtual std::size_t QueueCount() const = 0;
};

class TSLFilterThread final : public ISLFilterThread {
 public:
  using TProcess = std::function<void(const IOWNotifyOperation& AOperation)>;

  // AReleaseLock (may be null): released by a sender that waits for room.
  TSLFilterThread(TSLFilterThreadSettings ASettings, ISLLock* AReleaseLock, TProcess AProcess);
  // Drops what is still queued, lets the running message finish, joins.
  ~TSLFilterThread() override;

  bool Push(const IOWNotifyOperation& AOperation) override;
  void FlushQueue() override;
  void WaitQueueEmpty() override;
  std::size_t QueueCount() const override;
  bool IsCurrentThread() const;

  // Processes what is queued, then stops the worker (used at a stream's stop, so the data
  // sent before the stop is not lost). Push refuses messages from then on.
  void Finish();

 private:
  struct TState {
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<IOWNotifyOperation> Queue;
    bool Busy = false;
    bool Stopping = false;  // refuse pushes
    bool Draining = false;  // stop once the queue is empty
  };

  const TSLFilterThreadSettings FSettings;
  ISLLock* const FReleaseLock;
  std::shared_ptr<TState> FState;
  std::thread FThread;

  void RaiseQueueFull();
  void Join();
  static void Run(std::shared_ptr<TState> AState, TProcess AProcess);
};

// The threading settings of a component (published as Threading): a settings group that
// shares the owner's lock. Changes apply to the next worker created.
class TSLThreading : public TLockPersistent {
 public:
  TSLThreading(TObject* AOwnerProperty, std::function<void()> AOnChange, ISLLock& ALock)
      : TLockPersistent(AOwnerProperty, std::move(AOnChange), ALock) {}

  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue) { GuardedSet(FEnabled, AValue); }
  TSLThreadPriority GetPriority() const { return LockedRead(FPriority); }
  void SetPriority(TSLThreadPriority AValue) { GuardedSet(FPriority, AValue); }
  // Queue.Size: at least 1.
  std::uint32_t GetQueueSize() const { return LockedRead(FQueueSize); }
  void SetQueueSize(std::uint32_t AValue) { GuardedSet(FQueueSize, AValue < 1 ? 1u : AValue); }
  TSLQueueFullMode GetQueueFullMode() const { return LockedRead(FFullMode); }
  void SetQueueFullMode(TSLQueueFullMode AValue) { GuardedSet(FFullMode, AValue); }
  void SetOnQueueFull(TNotifyEvent AEvent) { SLLockedStore(GetLock(), FOnQueueFull, std::move(AEvent)); }

  TSLFilterThreadSettings Snapshot(TObject* AOwner) const;

 private:
  bool FEnabled = false;
  TSLThreadPriority FPriority = tpNormal;
  std::uint32_t FQueueSize = 15;
  TSLQueueFullMode FFullMode = qfmBlock;
  TNotifyEvent FOnQueueFull;
};
