// An event a thread can wait on: manual-reset (stays set until Reset) or auto-reset (one
// waiter takes it). WaitFor with a time-out is for re-checking loops such as a full queue's
// producer; tests never rely on its timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TSLEvent {
 public:
  explicit TSLEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FSet(AInitialState) {}

  void Set() {
    std::lock_guard<std::mutex> guard(FMutex);
    FSet = true;
    if (FManualReset) {
      FChanged.notify_all();
    } else {
      FChanged.notify_one();
    }
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(FMutex);
    FSet = false;
  }
  // True when the event was set within AMilliseconds (negative: no time-out).
  bool WaitFor(std::int64_t AMilliseconds = -1) {
    std::unique_lock<std::mutex> guard(FMutex);
    const auto isSet = [this] { return FSet; };
    const bool set = AMilliseconds < 0 ? (FChanged.wait(guard, isSet), true)
                                       : FChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds), isSet);
    if (set && !FManualReset) {
      FSet = false;
    }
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
  bool FSet;
};
