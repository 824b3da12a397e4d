/*
 * A mutex-guarded FIFO of events. Post appends and wakes waiters, and Get takes the front event,
 * blocking with an optional timeout.
 */
#include "platform/dshow/DSEventQueue.h"

#include <chrono>

namespace dshow {

void EventQueue::Post(long ACode, LONG_PTR AParam1, LONG_PTR AParam2) {
  std::lock_guard<std::mutex> guard(FMutex);
  FEvents.push_back(TEvent{ACode, AParam1, AParam2});
  FChanged.notify_all();
  // Runs with FMutex held, so a callback that calls back into this queue would block on the
  // non-recursive mutex.
  if (FNotify) FNotify();
}

HRESULT EventQueue::Get(long& ACode, LONG_PTR& AParam1, LONG_PTR& AParam2, long AMilliseconds) {
  std::unique_lock<std::mutex> guard(FMutex);
  const auto any = [this] { return !FEvents.empty(); };
  // A negative timeout waits without limit. A timeout of 0 checks once.
  if (AMilliseconds < 0) {
    FChanged.wait(guard, any);
  } else if (!FChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds), any)) {
    return E_ABORT;
  }
  const TEvent e = FEvents.front();
  FEvents.pop_front();
  ACode = e.Code;
  AParam1 = e.Param1;
  AParam2 = e.Param2;
  return S_OK;
}

void EventQueue::SetNotify(std::function<void()> ANotify) {
  std::lock_guard<std::mutex> guard(FMutex);
  FNotify = std::move(ANotify);
}

std::size_t EventQueue::Count() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FEvents.size();
}

void EventQueue::Clear() {
  std::lock_guard<std::mutex> guard(FMutex);
  FEvents.clear();
}

}  // namespace dshow
