// The graph's event queue: (code, param1, param2) in order of arrival. The notify callback
// runs on the enqueuing thread, inside the queue's lock, so replacing it is synchronous.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/dshow/DSTypes.h"

namespace dshow {

class EventQueue {
 public:
  void Post(long ACode, LONG_PTR AParam1, LONG_PTR AParam2);
  // E_ABORT when nothing arrives within AMilliseconds (0: nothing pending now).
  HRESULT Get(long& ACode, LONG_PTR& AParam1, LONG_PTR& AParam2, long AMilliseconds);
  void SetNotify(std::function<void()> ANotify);
  std::size_t Count() const;
  void Clear();

 private:
  struct TEvent {
    long Code;
    LONG_PTR Param1;
    LONG_PTR Param2;
  };
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TEvent> FEvents;
  std::function<void()> FNotify;
};

}  // namespace dshow
