/*
 * Runs a component's procedure on one worker thread over a bounded FIFO queue. Push queues a
 * message, drops it, or waits for room with the release lock let go. The worker pops one message
 * at a time and is flagged Busy while it runs. All coordination goes through one shared TState,
 * which the worker holds by shared_ptr, so the state outlives a detached worker. Finish drains the
 * queue and then stops; the destructor discards the queue and then joins.
 */
#include "platform/pack/SLFilterThread.h"

#include <optional>
#include <utility>

#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"

TSLFilterThread::TSLFilterThread(TSLFilterThreadSettings ASettings, ISLLock* AReleaseLock, TProcess AProcess)
    : FSettings(std::move(ASettings)), FReleaseLock(AReleaseLock), FState(std::make_shared<TState>()) {
  // The worker gets its own shared_ptr to the state rather than this, so it never touches the
  // TSLFilterThread object itself.
  FThread = std::thread(&TSLFilterThread::Run, FState, std::move(AProcess));
}

TSLFilterThread::~TSLFilterThread() {
  // Queued messages are moved out under the mutex and destroyed only at the end of the destructor,
  // after Join and outside the mutex.
  std::deque<IOWNotifyOperation> dropped;
  {
    std::lock_guard<std::mutex> guard(FState->Mutex);
    FState->Stopping = true;
    dropped.swap(FState->Queue);
    FState->Changed.notify_all();
  }
  Join();
}

void TSLFilterThread::Finish() {
  {
    std::lock_guard<std::mutex> guard(FState->Mutex);
    FState->Draining = true;
    FState->Changed.notify_all();
  }
  Join();
  std::lock_guard<std::mutex> guard(FState->Mutex);
  FState->Stopping = true;
}

void TSLFilterThread::Join() {
  if (!FThread.joinable()) {
    return;
  }
  // Joining from the worker would wait for itself. Instead the queue is cleared and the worker is
  // detached; it leaves its loop once the current procedure returns.
  if (IsCurrentThread()) {
    // Released from its own procedure: the worker ends when the procedure returns.
    {
      std::lock_guard<std::mutex> guard(FState->Mutex);
      FState->Stopping = true;
      FState->Queue.clear();
      FState->Changed.notify_all();
    }
    FThread.detach();
  } else {
    FThread.join();
  }
}

void TSLFilterThread::Run(std::shared_ptr<TState> AState, TProcess AProcess) {
  for (;;) {
    IOWNotifyOperation operation;
    {
      std::unique_lock<std::mutex> guard(AState->Mutex);
      AState->Changed.wait(guard, [&] { return AState->Stopping || AState->Draining || !AState->Queue.empty(); });
      // Stopping ends the loop at once, while Draining ends it only once the queue is empty, so
      // Finish processes everything already queued. Setting Stopping and notifying wakes
      // WaitQueueEmpty and any blocked senders.
      if (AState->Stopping || AState->Queue.empty()) {
        AState->Stopping = true;
        AState->Changed.notify_all();
        return;
      }
      operation = std::move(AState->Queue.front());
      AState->Queue.pop_front();
      // Busy covers the span from pop to finish, so WaitQueueEmpty does not return while the last
      // message is still running.
      AState->Busy = true;
    }
    // Waiters are woken once the lock is free, so they do not wake only to wait for it.
    AState->Changed.notify_all();
    SLRunGuarded("filter worker", [&] { AProcess(operation); });
    operation.reset();
    {
      std::lock_guard<std::mutex> guard(AState->Mutex);
      AState->Busy = false;
    }
    AState->Changed.notify_all();
  }
}

void TSLFilterThread::RaiseQueueFull() {
  if (!FSettings.OnQueueFull) {
    return;
  }
  MainThreadExecute(FSettings.Owner, true, [event = FSettings.OnQueueFull, owner = FSettings.Owner] { event(owner); });
}

bool TSLFilterThread::Push(const IOWNotifyOperation& AOperation) {
  // The worker is woken once the lock is free: woken while the sender still held it, it would
  // wake only to wait for the lock.
  const std::shared_ptr<TState> state = FState;
  {
    std::unique_lock<std::mutex> guard(state->Mutex);
    if (state->Stopping || state->Draining) {
      return false;
    }
    if (state->Queue.size() < FSettings.QueueSize) {
      state->Queue.push_back(AOperation);
      guard.unlock();
      state->Changed.notify_all();
      return true;
    }
  }
  RaiseQueueFull();
  if (FSettings.FullMode == qfmDrop || IsCurrentThread()) {
    // The worker itself can never make room while it waits: drop rather than hang.
    return false;
  }
  // The release lock is dropped at every level for the wait. Because guard is declared after
  // released, guard is destroyed first, so the release lock is taken back only after the state
  // mutex is free.
  std::optional<TSLUnlockAll> released;
  if (FReleaseLock != nullptr) {
    released.emplace(*FReleaseLock);
  }
  std::unique_lock<std::mutex> guard(FState->Mutex);
  FState->Changed.wait(
      guard, [&] { return FState->Stopping || FState->Draining || FState->Queue.size() < FSettings.QueueSize; });
  if (FState->Stopping || FState->Draining) {
    return false;
  }
  FState->Queue.push_back(AOperation);
  guard.unlock();
  state->Changed.notify_all();
  return true;
}

void TSLFilterThread::FlushQueue() {
  std::deque<IOWNotifyOperation> dropped;
  std::lock_guard<std::mutex> guard(FState->Mutex);
  dropped.swap(FState->Queue);
  FState->Changed.notify_all();
}

void TSLFilterThread::WaitQueueEmpty() {
  if (IsCurrentThread()) {
    return;
  }
  std::unique_lock<std::mutex> guard(FState->Mutex);
  FState->Changed.wait(guard, [&] { return FState->Stopping || (FState->Queue.empty() && !FState->Busy); });
}

std::size_t TSLFilterThread::QueueCount() const {
  std::lock_guard<std::mutex> guard(FState->Mutex);
  return FState->Queue.size();
}

bool TSLFilterThread::IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }

TSLFilterThreadSettings TSLThreading::Snapshot(TObject* AOwner) const {
  std::lock_guard<ISLLock> guard(GetLock());
  TSLFilterThreadSettings settings;
  settings.Priority = FPriority;
  settings.QueueSize = FQueueSize;
  settings.FullMode = FFullMode;
  settings.OnQueueFull = FOnQueueFull;
  settings.Owner = AOwner;
  return settings;
}
