/*
 * A process-wide queue of calls for the UI thread, with all its state under FMutex. Execute runs a
 * call inline or queues it, signalling FOnPending when the queue turns from empty to non-empty.
 * RunOne pops one entry under the lock, runs it unlocked and passes on whatever it throws.
 * WaitUntil either blocks on FChanged or, on the UI thread, runs the queue between checks.
 */
#include "audio_files/ACS_MainThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

TAuMainThread& TAuMainThread::Instance() {
  static TAuMainThread instance;
  return instance;
}

void TAuMainThread::SetUIThread(std::thread::id AId) {
  std::lock_guard lock(FMutex);
  FUIThreadSet = true;
  FUIThread = AId;
}

bool TAuMainThread::IsUIThread() const {
  {
    std::lock_guard lock(FMutex);
    if (FUIThreadSet) return FUIThread == std::this_thread::get_id();
  }
  // Without SetUIThread this relies on Linux, where only the process's main thread has a thread id
  // equal to the process id.
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

void TAuMainThread::Execute(std::function<void()> AProc, bool AForce) {
  if (!AForce && IsUIThread()) {
    AProc();
    return;
  }
  // The hook is copied under the lock and called after the lock is released, so the hook may
  // itself queue or process calls. It fires only for the first entry of a batch.
  std::function<void()> onPending;
  {
    std::lock_guard lock(FMutex);
    if (FQueue.empty()) onPending = FOnPending;
    FQueue.push_back(std::move(AProc));
  }
  FChanged.notify_all();
  if (onPending) onPending();
}

bool TAuMainThread::RunOne() {
  std::function<void()> proc;
  std::function<void(std::exception_ptr)> onException;
  {
    std::lock_guard lock(FMutex);
    if (FQueue.empty()) return false;
    proc = std::move(FQueue.front());
    FQueue.pop_front();
    onException = FOnException;
  }
  // Runs unlocked so that the call may queue further calls.
  try {
    proc();
  } catch (...) {
    if (onException) {
      onException(std::current_exception());
    } else {
      try {
        throw;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "velmor: event handler failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "velmor: event handler failed\n");
      }
    }
  }
  return true;
}

std::size_t TAuMainThread::ProcessQueue() {
  std::size_t n = 0;
  while (RunOne()) ++n;
  return n;
}

bool TAuMainThread::HasPending() const {
  std::lock_guard lock(FMutex);
  return !FQueue.empty();
}

void TAuMainThread::SetOnPending(std::function<void()> AOnPending) {
  std::lock_guard lock(FMutex);
  FOnPending = std::move(AOnPending);
}

void TAuMainThread::SetOnException(std::function<void(std::exception_ptr)> AOnException) {
  std::lock_guard lock(FMutex);
  FOnException = std::move(AOnException);
}

void TAuMainThread::WaitUntil(const std::function<bool()>& AReady) {
  if (!IsUIThread()) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, AReady);
    return;
  }
  // What is already ready runs nothing: a caller that waits for a stopped writer must not
  // have queued events (the next entry's start, say) run in the middle of its own handler.
  std::unique_lock lock(FMutex);
  // Queued calls run with the lock released, and the condition is then checked again. With an
  // empty queue the thread sleeps until Execute or Wake notifies it.
  while (!AReady()) {
    if (FQueue.empty()) {
      FChanged.wait(lock);
      continue;
    }
    lock.unlock();
    ProcessQueue();
    lock.lock();
  }
}

// Taking and dropping the lock orders the notify after any waiter that checked ready() under the
// lock has started waiting, so a change made before Wake is not missed.
void TAuMainThread::Wake() {
  { std::lock_guard lock(FMutex); }
  FChanged.notify_all();
}
