/*
 * The system clock waits on a condition variable against steady_clock, and a Wake is held as a
 * flag until one wait consumes it. The manual clock keeps its own time. It records whether its
 * thread is waiting and for which deadline, so Advance and Settle can block until that thread is
 * idle.
 */
#include "platform/midi/MidiClock.h"

#include <chrono>

namespace velmor::midi {

std::int64_t TMidiSystemClock::NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void TMidiSystemClock::WaitUntil(std::int64_t ADeadlineUs) {
  std::unique_lock lock(FLock);
  if (ADeadlineUs == KMidiNever) {
    // KMidiNever means there is no deadline, so only a wake ends this wait.
    FChanged.wait(lock, [&] { return FWoken; });
  } else {
    auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(ADeadlineUs));
    FChanged.wait_until(lock, deadline, [&] { return FWoken; });
  }
  // Clearing the flag consumes the wake, so one Wake ends exactly one wait, even a wait that
  // begins later.
  FWoken = false;
}

void TMidiSystemClock::Wake() {
  std::lock_guard lock(FLock);
  FWoken = true;
  FChanged.notify_all();
}

std::int64_t TMidiManualClock::NowUs() {
  std::lock_guard lock(FLock);
  return FNow;
}

void TMidiManualClock::WaitUntil(std::int64_t ADeadlineUs) {
  std::unique_lock lock(FLock);
  FWaiting = true;
  FDeadline = ADeadlineUs;
  FChanged.notify_all();
  // Waiting is announced before blocking, so Advance's Idle check can see it.
  FChanged.wait(lock, [&] { return FWoken || FNow >= FDeadline; });
  FWoken = false;
  FWaiting = false;
  FChanged.notify_all();
}

void TMidiManualClock::Wake() {
  std::lock_guard lock(FLock);
  FWoken = true;
  FChanged.notify_all();
}

void TMidiManualClock::Attach() {
  std::lock_guard lock(FLock);
  ++FAttached;
}

void TMidiManualClock::Detach() {
  std::lock_guard lock(FLock);
  --FAttached;
  FChanged.notify_all();
}

// Requires FLock held. The clock is idle when no thread is attached, or when that thread waits
// with its deadline still ahead and no wake pending.
bool TMidiManualClock::Idle() const { return FAttached == 0 || (FWaiting && !FWoken && FNow < FDeadline); }

void TMidiManualClock::Advance(std::int64_t AMicroseconds) {
  std::unique_lock lock(FLock);
  FNow += AMicroseconds;
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return Idle(); });
}

void TMidiManualClock::Settle() {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [&] { return Idle(); });
}

}  // namespace velmor::midi
