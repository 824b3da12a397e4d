/*
 * Provides three tick sources. The base class busy-waits by re-reading its own count. The system
 * source derives ticks from steady_clock and sleeps. The manual source jumps its time forward and
 * logs each wait under a mutex. Ticks() creates the system source on first use, and SetTicks swaps
 * it.
 */
#include "platform/forms/FormsTicks.h"

#include <chrono>
#include <thread>

namespace {
std::mutex GTicksMutex;
std::shared_ptr<TFTickSource> GTicks;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The system's tick count is the monotonic clock in whole milliseconds: a wait that may end
// at the tick AAfter ticks past its start ends at the instant that tick begins.
void SleepTicks(std::uint64_t AAfter) {
  // Truncating to whole milliseconds first makes the target the start of a tick: at 10.7 ms, a
  // wait of 3 ends at 13.0 ms, when the count first reads 13.
  const auto start = std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
  std::this_thread::sleep_until(steady_clock::time_point(start + milliseconds(AAfter)));
}
}  // namespace

void TFTickSource::WaitMoreThan(std::uint32_t AMs) {
  // The unsigned difference survives a wrap: a start of 0xFFFFFFFE and a now of 1 give 3.
  const std::uint32_t start = GetTickCount();
  while (static_cast<std::uint32_t>(GetTickCount() - start) <= AMs) std::this_thread::yield();
}

void TFTickSource::WaitAtLeast(std::uint32_t AMs) {
  const std::uint32_t start = GetTickCount();
  while (static_cast<std::uint32_t>(GetTickCount() - start) < AMs) std::this_thread::yield();
}

std::uint32_t TFSystemTicks::GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Keeps only the low 32 bits of the millisecond count, so it wraps.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// One extra tick makes the elapsed count exceed AMs rather than just reach it. Widening to 64 bits
// first keeps 0xFFFFFFFF + 1 from wrapping to 0.
void TFSystemTicks::WaitMoreThan(std::uint32_t AMs) { SleepTicks(std::uint64_t{AMs} + 1); }

void TFSystemTicks::WaitAtLeast(std::uint32_t AMs) { SleepTicks(AMs); }

std::uint32_t TFManualTicks::GetTickCount() {
  std::lock_guard lock(FMutex);
  return FNow;
}

void TFManualTicks::Advance(std::uint32_t AMs) {
  std::lock_guard lock(FMutex);
  FNow += AMs;
}

void TFManualTicks::WaitMoreThan(std::uint32_t AMs) {
  std::lock_guard lock(FMutex);
  FNow += AMs + 1;
  FWaited += AMs + 1;
  FWaits.push_back({AMs, false});
}

void TFManualTicks::WaitAtLeast(std::uint32_t AMs) {
  std::lock_guard lock(FMutex);
  FNow += AMs;
  FWaited += AMs;
  FWaits.push_back({AMs, true});
}

std::vector<TFManualTicks::TWait> TFManualTicks::Waits() const {
  std::lock_guard lock(FMutex);
  return FWaits;
}

std::uint64_t TFManualTicks::WaitedMs() const {
  std::lock_guard lock(FMutex);
  return FWaited;
}

void TFManualTicks::ClearWaits() {
  std::lock_guard lock(FMutex);
  FWaits.clear();
  FWaited = 0;
}

TFTickSource& Ticks() {
  std::lock_guard lock(GTicksMutex);
  if (!GTicks) GTicks = std::make_shared<TFSystemTicks>();
  return *GTicks;
}

std::shared_ptr<TFTickSource> SetTicks(std::shared_ptr<TFTickSource> ASource) {
  std::lock_guard lock(GTicksMutex);
  auto previous = std::move(GTicks);
  GTicks = std::move(ASource);
  return previous;
}
