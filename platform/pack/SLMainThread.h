// The main-thread execution queue: how worker threads hand work to the user-interface thread.
//
//   MainThreadExecute(this, false, [this] { ... });   // from any thread
//
// Called on the UI thread without force, the procedure runs at once, inside the call.
// Otherwise (another thread, or force) it is queued and runs later on the UI thread; all
// queued procedures run in the order they were queued, whoever queued them. The wake-up hook
// runs once per batch: when a procedure is queued and no wake-up is outstanding. The
// application's hook posts one event to its loop, whose handler calls ProcessPending(); tests
// call ProcessPending() themselves. A component drops its queued procedures with
// DropPending(this) (TLockComponent does so when it is destroyed).
//
// The UI thread is the thread that started the process (static initialisation), unless the
// application names another with SetMainThread().
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TSLMainThreadQueue {
 public:
  static TSLMainThreadQueue& Instance();

  void SetMainThread(std::thread::id AThread = std::this_thread::get_id());
  bool IsMainThread() const;

  void Execute(const void* AOwner, std::function<void()> AProc, bool AForce = false);
  // Removes the owner's queued procedures; one already running is not affected.
  void DropPending(const void* AOwner);
  // Runs queued procedures on the calling (UI) thread until the queue is empty; a procedure
  // queued while they run is run too. A procedure that throws is reported to the
  // unhandled-exception hook (SLErrors.h) and the rest still run. Returns how many ran.
  std::size_t ProcessPending();
  std::size_t PendingCount() const;
  // Called on the posting thread, outside the queue's lock, once per batch.
  void SetWakeUp(std::function<void()> AWakeUp);

 private:
  struct TEntry {
    const void* Owner;
    std::function<void()> Proc;
  };

  mutable std::mutex FMutex;
  std::thread::id FMainThread;
  std::deque<TEntry> FQueue;
  std::function<void()> FWakeUp;
  bool FWakeOutstanding = false;

  TSLMainThreadQueue();
};

inline void MainThreadExecute(const void* AOwner, bool AForce, std::function<void()> AProc) {
  TSLMainThreadQueue::Instance().Execute(AOwner, std::move(AProc), AForce);
}
