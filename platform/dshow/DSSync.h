// The waitable objects a reference clock signals: an event (HEVENT) and a semaphore
// (HSEMAPHORE). A renderer waits on its own event; a clock only sets or releases them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dshow {

class Event {
 public:
  explicit Event(bool AManualReset = false) : FManualReset(AManualReset) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    std::lock_guard<std::mutex> guard(FMutex);
    FSet = true;
    FChanged.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(FMutex);
    FSet = false;
  }
  // True when set within AMilliseconds (negative: no time-out); an auto-reset event clears.
  bool Wait(std::int64_t AMilliseconds = -1) {
    std::unique_lock<std::mutex> guard(FMutex);
    const auto isSet = [this] { return FSet; };
    bool set = true;
    if (AMilliseconds < 0) {
      FChanged.wait(guard, isSet);
    } else {
      set = FChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds), isSet);
    }
    if (set && !FManualReset) FSet = false;
    return set;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FSet;
  }

 private:
  const bool FManualReset;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  bool FSet = false;
};

class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Release(std::int64_t ACount = 1) {
    std::lock_guard<std::mutex> guard(FMutex);
    FCount += ACount;
    FChanged.notify_all();
  }
  bool Wait(std::int64_t AMilliseconds = -1) {
    std::unique_lock<std::mutex> guard(FMutex);
    const auto available = [this] { return FCount > 0; };
    bool ok = true;
    if (AMilliseconds < 0) {
      FChanged.wait(guard, available);
    } else {
      ok = FChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds), available);
    }
    if (ok) --FCount;
    return ok;
  }
  std::int64_t Count() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FCount;
  }

 private:
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::int64_t FCount = 0;
};

using HEVENT = Event*;
using HSEMAPHORE = Semaphore*;

}  // namespace dshow
