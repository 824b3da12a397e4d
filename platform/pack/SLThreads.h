// Threads of the component framework.
//
// TSLThread runs one body on its own std::thread; TProcessingThread (a job thread) runs
// posted procedures one after another. Whatever a body or a job throws is caught and handed
// to the unhandled-exception hook (SLErrors.h); the process never terminates because of it,
// and a job thread goes on with its next job.
//
// Destroying a thread object stops and joins it; from inside its own body or job it detaches
// instead (the thread then ends on its own once the body or job returns). Never destroy or
// join a thread while holding a lock its body may need (SLLocks.h, rule 4).
//
// The body starts inside the constructor: compose a TSLThread into a class (as its last
// member) rather than deriving from it, so the body never sees a half-built object.
//
// Priorities are recorded and applied best effort: the platform may not let an ordinary
// process raise them, and nothing relies on them for correctness.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

enum TSLThreadPriority : int { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Applies APriority to the calling thread, best effort: a time-critical thread asks for
// real-time FIFO scheduling and keeps its ordinary scheduling when the system refuses (no
// privilege, no real-time budget); the other levels keep the ordinary scheduling. Returns
// whether the thread now runs with real-time scheduling.
bool SLApplyThreadPriority(TSLThreadPriority APriority);
// The priority last applied to the calling thread; tpNormal when none was.
TSLThreadPriority SLCurrentThreadPriority();

class TSLThread {
 public:
  // The body polls IsTerminated() (or waits on its own signals) and returns when asked to.
  TSLThread(std::string AName, TSLThreadPriority APriority, std::function<void(TSLThread&)> ABody);
  ~TSLThread();
  TSLThread(const TSLThread&) = delete;
  TSLThread& operator=(const TSLThread&) = delete;

  void Terminate();
  bool IsTerminated() const;
  // Joins (after Terminate, or when the body ends on its own). A no-op on the thread itself.
  void WaitFor();
  bool IsCurrentThread() const;
  const std::string& GetName() const { return FName; }
  TSLThreadPriority GetPriority() const { return FPriority; }

 private:
  const std::string FName;
  const TSLThreadPriority FPriority;
  std::shared_ptr<std::atomic<bool>> FTerminated;
  std::thread FThread;
};

// A job thread: runs posted procedures in order on its own thread.
class TProcessingThread {
 public:
  explicit TProcessingThread(std::string AName = "job thread", TSLThreadPriority APriority = tpNormal);
  // Pending jobs are dropped; a running job finishes first (unless this is called from it).
  ~TProcessingThread();
  TProcessingThread(const TProcessingThread&) = delete;
  TProcessingThread& operator=(const TProcessingThread&) = delete;

  void Post(std::function<void()> AJob);
  // Drops the jobs not yet started.
  void Flush();
  // Waits until no job is pending or running. Returns at once when called from a job.
  void WaitIdle();
  std::size_t PendingCount() const;
  bool IsCurrentThread() const;

 private:
  struct TState {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Jobs;
    bool Busy = false;
    bool Stopping = false;
  };

  const std::string FName;
  std::shared_ptr<TState> FState;
  std::thread FThread;

  static void Run(std::shared_ptr<TState> AState, std::string AName);
};
