#include "audio_files/ACS_MainThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

TAuMainThread& TAuMainThread::Instance() {
  static TAuMainThread instance;
  return instance;
}

void TAuMainThread::SetUIThread(std::thread::id id) {
  std::lock_guard lock(FMutex);
  FUIThreadSet = true;
  FUIThread = id;
}

bool TAuMainThread::IsUIThread() const {
  {
    std::lock_guard lock(FMutex);
    if (FUIThreadSet) return FUIThread == std::this_thread::get_id();
  }
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

void TAuMainThread::Execute(std::function<void()> proc, bool force) {
  if (!force && IsUIThread()) {
    proc();
    return;
  }
  std::function<void()> onPending;
  {
    std::lock_guard lock(FMutex);
    if (FQueue.empty()) onPending = FOnPending;
    FQueue.push_back(std::move(proc));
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

void TAuMainThread::SetOnPending(std::function<void()> onPending) {
  std::lock_guard lock(FMutex);
  FOnPending = std::move(onPending);
}

void TAuMainThread::SetOnException(std::function<void(std::exception_ptr)> onException) {
  std::lock_guard lock(FMutex);
  FOnException = std::move(onException);
}

void TAuMainThread::WaitUntil(const std::function<bool()>& ready) {
  if (!IsUIThread()) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, ready);
    return;
  }
  for (;;) {
    ProcessQueue();
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return !FQueue.empty() || ready(); });
    if (ready()) return;
  }
}

void TAuMainThread::Wake() {
  { std::lock_guard lock(FMutex); }
  FChanged.notify_all();
}
