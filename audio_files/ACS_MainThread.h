#pragma once
// The user-interface thread's queue for the readers' and writers' events.
//
// A call handed over on the UI thread without force runs at once; any other is queued
// and runs, in order, when the UI thread processes the queue. The application connects
// the queue to its event loop with SetOnPending (post one event per batch, and call
// ProcessQueue from it); tests call ProcessQueue by hand.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class TAuMainThread {
 public:
  static TAuMainThread& Instance();

  // The UI thread is the process's main thread unless set here.
  void SetUIThread(std::thread::id AId);
  bool IsUIThread() const;

  void Execute(std::function<void()> AProc, bool AForce = false);

  // Runs queued calls until the queue is empty; returns how many ran. UI thread only.
  std::size_t ProcessQueue();
  bool HasPending() const;

  // Called on the queuing thread whenever the queue turns from empty to non-empty.
  void SetOnPending(std::function<void()> AOnPending);
  // Receives what a queued call threw; by default it is written to stderr.
  void SetOnException(std::function<void(std::exception_ptr)> AOnException);

  // Returns once ready() holds; on the UI thread it runs queued calls meanwhile, none when
  // ready() already holds.
  // ready() runs under the queue's lock: it may read atomics only. Whoever changes what
  // it reads calls Wake().
  void WaitUntil(const std::function<bool()>& AReady);
  void Wake();

 private:
  TAuMainThread() = default;
  bool RunOne();

  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FQueue;
  std::function<void()> FOnPending;
  std::function<void(std::exception_ptr)> FOnException;
  bool FUIThreadSet = false;
  std::thread::id FUIThread;
};
