/*
 * Implements the framework's threads and best-effort priority. TSLThread wraps one body and a
 * termination flag the body polls; TProcessingThread keeps its queue, busy flag and stopping flag
 * in a shared state object whose copy its static loop owns, so a detached thread never touches the
 * destroyed object. Bodies and jobs run through SLRunGuarded and jobs run with the state mutex
 * released.
 */
#include "platform/pack/SLThreads.h"

#include <atomic>
#include <utility>

#include <pthread.h>
#include <sched.h>

#include "platform/pack/SLErrors.h"

// --- priorities ---------------------------------------------------------------------------

namespace {
thread_local TSLThreadPriority GAppliedPriority = tpNormal;
}

bool SLApplyThreadPriority(TSLThreadPriority APriority) {
  // Recorded even when the scheduling change is refused or not asked for.
  GAppliedPriority = APriority;
  if (APriority != tpTimeCritical) {
    return false;
  }
  const int low = sched_get_priority_min(SCHED_FIFO);
  const int high = sched_get_priority_max(SCHED_FIFO);
  if (low < 0 || high < low) {
    return false;
  }
  sched_param param{};
  // Above ordinary real-time work, below the system's own highest levels.
  param.sched_priority = low + (high - low) * 3 / 4;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

TSLThreadPriority SLCurrentThreadPriority() { return GAppliedPriority; }

// --- TSLThread ----------------------------------------------------------------------------

TSLThread::TSLThread(std::string AName, TSLThreadPriority APriority, std::function<void(TSLThread&)> ABody)
    : FName(std::move(AName)), FPriority(APriority), FTerminated(std::make_shared<std::atomic<bool>>(false)) {
  // The lambda holds its own copy of the name for the guard's report.
  FThread = std::thread([this, body = std::move(ABody), name = FName] { SLRunGuarded(name, [&] { body(*this); }); });
}

TSLThread::~TSLThread() {
  Terminate();
  if (FThread.joinable()) {
    // A thread cannot join itself, so destruction from its own body detaches.
    if (IsCurrentThread()) {
      FThread.detach();
    } else {
      FThread.join();
    }
  }
}

void TSLThread::Terminate() { FTerminated->store(true); }

bool TSLThread::IsTerminated() const { return FTerminated->load(); }

void TSLThread::WaitFor() {
  if (FThread.joinable() && !IsCurrentThread()) {
    FThread.join();
  }
}

bool TSLThread::IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }

// --- TProcessingThread --------------------------------------------------------------------

TProcessingThread::TProcessingThread(std::string AName, TSLThreadPriority)
    : FName(std::move(AName)), FState(std::make_shared<TState>()) {
  FThread = std::thread(&TProcessingThread::Run, FState, FName);
}

TProcessingThread::~TProcessingThread() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(FState->Mutex);
    // Setting Stopping under the mutex makes Post refuse new jobs and Run return before taking
    // another.
    FState->Stopping = true;
    dropped.swap(FState->Jobs);
    FState->Changed.notify_all();
  }
  if (IsCurrentThread()) {
    FThread.detach();
  } else {
    // Waits for a running job to return; the dropped jobs are destroyed afterwards, outside the
    // lock.
    FThread.join();
  }
}

void TProcessingThread::Run(std::shared_ptr<TState> AState, std::string AName) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(AState->Mutex);
      AState->Changed.wait(guard, [&] { return AState->Stopping || !AState->Jobs.empty(); });
      // Stopping is checked before the queue, so jobs left when stopping never start.
      if (AState->Stopping) {
        return;
      }
      job = std::move(AState->Jobs.front());
      AState->Jobs.pop_front();
      AState->Busy = true;
    }
    SLRunGuarded(AName, job);
    // The job and its captures are destroyed before Busy clears, so WaitIdle returns only after
    // that.
    job = nullptr;
    {
      std::lock_guard<std::mutex> guard(AState->Mutex);
      AState->Busy = false;
      AState->Changed.notify_all();
    }
  }
}

void TProcessingThread::Post(std::function<void()> AJob) {
  if (!AJob) {
    return;
  }
  // Woken after the lock is free: a waker that still held it would make the job thread wake
  // only to wait for the lock. The state is held here, as the job may already have released
  // this thread object by then.
  const std::shared_ptr<TState> state = FState;
  {
    std::lock_guard<std::mutex> guard(state->Mutex);
    if (state->Stopping) {
      return;
    }
    state->Jobs.push_back(std::move(AJob));
  }
  state->Changed.notify_all();
}

void TProcessingThread::Flush() {
  // Declared before the guard so the discarded jobs die after the unlock; the notify lets a
  // WaitIdle waiter see the empty queue.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> guard(FState->Mutex);
  dropped.swap(FState->Jobs);
  FState->Changed.notify_all();
}

void TProcessingThread::WaitIdle() {
  if (IsCurrentThread()) {
    return;
  }
  std::unique_lock<std::mutex> guard(FState->Mutex);
  // Stopping also ends the wait, as the loop will run no more jobs.
  FState->Changed.wait(guard, [&] { return FState->Stopping || (FState->Jobs.empty() && !FState->Busy); });
}

std::size_t TProcessingThread::PendingCount() const {
  std::lock_guard<std::mutex> guard(FState->Mutex);
  return FState->Jobs.size();
}

bool TProcessingThread::IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }
