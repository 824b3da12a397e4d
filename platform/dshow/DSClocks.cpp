/*
 * Implements the advise table and the two clocks built on it. Each clock guards its table with its
 * own mutex and notifies its condition variable after changes. SteadyClock's worker thread sleeps
 * until the earliest due time or a notify, then fires what is due. ManualClock fires synchronously
 * inside each call that moves time or adds an advise. CreateDefaultClock calls a replaceable
 * process-wide factory and falls back to a new SteadyClock when none is set.
 */
#include "platform/dshow/DSClocks.h"

#include <chrono>

namespace dshow {

// Cookies come from a counter that starts at 1 and only increases, so 0 is never handed out.
DWORD_PTR AdviseTable::AddSingle(REFERENCE_TIME ADue, HEVENT AEvent) {
  const DWORD_PTR cookie = FNextCookie++;
  FItems.emplace(cookie, TItem{ADue, 0, AEvent, nullptr});
  return cookie;
}

DWORD_PTR AdviseTable::AddPeriodic(REFERENCE_TIME AStart, REFERENCE_TIME APeriod, HSEMAPHORE ASemaphore) {
  const DWORD_PTR cookie = FNextCookie++;
  FItems.emplace(cookie, TItem{AStart, APeriod, nullptr, ASemaphore});
  return cookie;
}

bool AdviseTable::Remove(DWORD_PTR ACookie) { return FItems.erase(ACookie) != 0; }

// Walks the whole map once. A due one-shot item sets its event and is erased. A periodic item
// releases its semaphore once per period that elapsed and moves Due past ANow. Example: Due 100,
// Period 30, ANow 170 gives times = 70/30 + 1 = 3, Release(3), and Due becomes 190.
int AdviseTable::FireDue(REFERENCE_TIME ANow) {
  int fired = 0;
  for (auto it = FItems.begin(); it != FItems.end();) {
    TItem& item = it->second;
    if (item.Due > ANow) {
      ++it;
      continue;
    }
    if (item.Period == 0) {
      if (item.Event) item.Event->Set();
      it = FItems.erase(it);
      ++fired;
      continue;
    }
    const std::int64_t times = (ANow - item.Due) / item.Period + 1;
    if (item.Semaphore) item.Semaphore->Release(times);
    item.Due += times * item.Period;
    fired += static_cast<int>(times);
    ++it;
  }
  return fired;
}

// Linear scan over every item. ADue is written only when an item exists, and its incoming value is
// ignored because the first item overwrites it.
bool AdviseTable::NextDue(REFERENCE_TIME& ADue) const {
  bool any = false;
  for (const auto& [cookie, item] : FItems) {
    if (!any || item.Due < ADue) ADue = item.Due;
    any = true;
  }
  return any;
}

// Same scan as NextDue, but periodic items (Period != 0) are skipped.
bool AdviseTable::NextSingleDue(REFERENCE_TIME& ADue) const {
  bool any = false;
  for (const auto& [cookie, item] : FItems) {
    if (item.Period != 0) continue;
    if (!any || item.Due < ADue) ADue = item.Due;
    any = true;
  }
  return any;
}

// --- SteadyClock ----------------------------------------------------------------------------

SteadyClock::SteadyClock() : FThread([this] { Run(); }) {}

// The flag is set under the lock before notifying, so Run cannot test FStopping and then miss the
// wake-up. The join keeps the worker from touching the table once destruction proceeds.
SteadyClock::~SteadyClock() {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FStopping = true;
  }
  FChanged.notify_all();
  FThread.join();
}

// Steady-clock nanoseconds divided by 100 give 100 ns units. Run multiplies by 100 to convert
// back, so both sides use the steady_clock epoch.
REFERENCE_TIME SteadyClock::Now() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

HRESULT SteadyClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  if (const HRESULT hr = Faults::Check("IReferenceClock::GetTime"); FAILED(hr)) return hr;
  *pTime = Now();
  return S_OK;
}

// The due time is baseTime + streamTime. The notify wakes Run so it recomputes its sleep when this
// advise is earlier than the one it waits for.
HRESULT SteadyClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie || !hEvent) return E_POINTER;
  if (const HRESULT hr = Faults::Check("IReferenceClock::AdviseTime"); FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    *pdwAdviseCookie = FAdvises.AddSingle(baseTime + streamTime, hEvent);
  }
  FChanged.notify_all();
  return S_OK;
}

HRESULT SteadyClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                    DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie || !hSemaphore) return E_POINTER;
  if (const HRESULT hr = Faults::Check("IReferenceClock::AdvisePeriodic"); FAILED(hr)) return hr;
  // In the table Period 0 marks a one-shot item, and FireDue divides by the period, so only
  // positive periods are accepted.
  if (periodTime <= 0) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    *pdwAdviseCookie = FAdvises.AddPeriodic(startTime, periodTime, hSemaphore);
  }
  FChanged.notify_all();
  return S_OK;
}

// Returns S_FALSE for an unknown cookie, for example a one-shot advise that already fired and was
// erased.
HRESULT SteadyClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  std::lock_guard<std::mutex> guard(FMutex);
  return FAdvises.Remove(dwAdviseCookie) ? S_OK : S_FALSE;
}

// Holds the lock except while waiting. Each pass fires what is due, then sleeps until the next due
// time or until an add or the destructor notifies. An early wake-up just loops and fires nothing.
void SteadyClock::Run() {
  std::unique_lock<std::mutex> guard(FMutex);
  while (!FStopping) {
    FAdvises.FireDue(Now());
    REFERENCE_TIME due = 0;
    if (!FAdvises.NextDue(due)) {
      FChanged.wait(guard);
      continue;
    }
    // Multiplying due by 100 gives nanoseconds from the steady_clock epoch, which undoes the
    // division in Now.
    const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due * 100));
    FChanged.wait_until(guard, at);
  }
}

// --- ManualClock ----------------------------------------------------------------------------

ManualClock::ManualClock(bool AAutoAdvance, REFERENCE_TIME AStart) : FTime(AStart), FAutoAdvance(AAutoAdvance) {}

HRESULT ManualClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  if (const HRESULT hr = Faults::Check("IReferenceClock::GetTime"); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(FMutex);
  *pTime = FTime;
  return S_OK;
}

HRESULT ManualClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie || !hEvent) return E_POINTER;
  if (const HRESULT hr = Faults::Check("IReferenceClock::AdviseTime"); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(FMutex);
  const REFERENCE_TIME due = baseTime + streamTime;
  *pdwAdviseCookie = FAdvises.AddSingle(due, hEvent);
  // With auto-advance the clock jumps forward to the new due time, so the advise fires before this
  // call returns. Without auto-advance, a future advise waits for SetTime, Advance or
  // AdvanceToNextAdvise.
  if (FAutoAdvance && due > FTime) FTime = due;
  FAdvises.FireDue(FTime);
  FChanged.notify_all();
  return S_OK;
}

HRESULT ManualClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                    DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie || !hSemaphore) return E_POINTER;
  if (const HRESULT hr = Faults::Check("IReferenceClock::AdvisePeriodic"); FAILED(hr)) return hr;
  if (periodTime <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(FMutex);
  *pdwAdviseCookie = FAdvises.AddPeriodic(startTime, periodTime, hSemaphore);
  // Never auto-advances. If the start time has already passed, the semaphore is released once per
  // elapsed period right away.
  FAdvises.FireDue(FTime);
  FChanged.notify_all();
  return S_OK;
}

HRESULT ManualClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  std::lock_guard<std::mutex> guard(FMutex);
  const bool removed = FAdvises.Remove(dwAdviseCookie);
  // The notify lets WaitForAdvises recheck the pending count.
  FChanged.notify_all();
  return removed ? S_OK : S_FALSE;
}

void ManualClock::SetTime(REFERENCE_TIME ATime) {
  std::lock_guard<std::mutex> guard(FMutex);
  // An earlier time is ignored so the clock never runs backward, but anything due at the current
  // time still fires.
  if (ATime > FTime) FTime = ATime;
  FAdvises.FireDue(FTime);
  FChanged.notify_all();
}

void ManualClock::Advance(REFERENCE_TIME ADelta) {
  std::lock_guard<std::mutex> guard(FMutex);
  // A zero or negative delta leaves the time unchanged.
  if (ADelta > 0) FTime += ADelta;
  FAdvises.FireDue(FTime);
  FChanged.notify_all();
}

// Example: time 0, one-shots at 500 and 200, and a periodic advise at 50 with period 100. The
// clock moves to 200, fires the 200 one-shot, and releases the semaphore twice (for 50 and 150),
// after which the periodic advise is due at 250.
bool ManualClock::AdvanceToNextAdvise() {
  std::lock_guard<std::mutex> guard(FMutex);
  REFERENCE_TIME due = 0;
  if (!FAdvises.NextSingleDue(due)) return false;
  if (due > FTime) FTime = due;
  FAdvises.FireDue(FTime);
  FChanged.notify_all();
  return true;
}

void ManualClock::SetAutoAdvance(bool AValue) {
  std::lock_guard<std::mutex> guard(FMutex);
  FAutoAdvance = AValue;
}

REFERENCE_TIME ManualClock::Time() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FTime;
}

std::size_t ManualClock::PendingAdvises() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FAdvises.Count();
}

// Every add, removal and time move notifies FChanged. Fired one-shots leave the table, so only
// waiting advises count. Returns false on timeout.
bool ManualClock::WaitForAdvises(std::size_t ACount, std::int64_t AMilliseconds) const {
  std::unique_lock<std::mutex> guard(FMutex);
  return FChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds), [&] { return FAdvises.Count() >= ACount; });
}

// --- default clock --------------------------------------------------------------------------

namespace {
std::mutex GFactoryMutex;
ClockFactory GFactory;
}  // namespace

// The swap happens under GFactoryMutex. The previous factory is returned so a test can restore it.
ClockFactory SetDefaultClockFactory(ClockFactory AFactory) {
  std::lock_guard<std::mutex> guard(GFactoryMutex);
  ClockFactory previous = std::move(GFactory);
  GFactory = std::move(AFactory);
  return previous;
}

// Copies the factory under the lock but calls it outside. A factory that itself calls
// SetDefaultClockFactory therefore does not deadlock on the mutex.
std::shared_ptr<IReferenceClock> CreateDefaultClock() {
  ClockFactory factory;
  {
    std::lock_guard<std::mutex> guard(GFactoryMutex);
    factory = GFactory;
  }
  if (factory) return factory();
  return std::make_shared<SteadyClock>();
}

}  // namespace dshow
