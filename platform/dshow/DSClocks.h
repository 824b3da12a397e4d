// Reference clocks of the media graph.
//
// SteadyClock: the machine's monotonic clock in 100 ns units; a thread of its own signals the
// advises when they fall due. ManualClock: time moves only when a test moves it (SetTime,
// Advance) or, with auto-advance, jumps to each one-shot advise as it is made, so a graph
// plays as fast as it decodes. A new graph takes its default clock from the default clock
// factory, which tests replace:
//
//   auto clock = std::make_shared<dshow::ManualClock>(true);
//   dshow::SetDefaultClockFactory([clock] { return clock; });
//
// Cookies are unique identifiers, never reused, so a late Unadvise cannot cancel another advise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dshow/DSInterfaces.h"

namespace dshow {

// The pending advises of a clock; not locked itself (its clock's lock guards it).
class AdviseTable {
 public:
  DWORD_PTR AddSingle(REFERENCE_TIME ADue, HEVENT AEvent);
  DWORD_PTR AddPeriodic(REFERENCE_TIME AStart, REFERENCE_TIME APeriod, HSEMAPHORE ASemaphore);
  bool Remove(DWORD_PTR ACookie);
  // Signals everything due at ANow (periodic ones as often as they fell due); returns how many.
  int FireDue(REFERENCE_TIME ANow);
  // The earliest due time; false when nothing is pending.
  bool NextDue(REFERENCE_TIME& ADue) const;
  bool NextSingleDue(REFERENCE_TIME& ADue) const;
  std::size_t Count() const { return FItems.size(); }
  void Clear() { FItems.clear(); }

 private:
  struct TItem {
    REFERENCE_TIME Due;
    REFERENCE_TIME Period;  // 0: one-shot
    HEVENT Event;
    HSEMAPHORE Semaphore;
  };
  std::map<DWORD_PTR, TItem> FItems;
  DWORD_PTR FNextCookie = 1;
};

class SteadyClock final : public IReferenceClock {
 public:
  SteadyClock();
  ~SteadyClock() override;

  HRESULT GetTime(REFERENCE_TIME* pTime) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                     DWORD_PTR* pdwAdviseCookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* pdwAdviseCookie) override;
  HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

 private:
  static REFERENCE_TIME Now();
  void Run();

  std::mutex FMutex;
  std::condition_variable FChanged;
  AdviseTable FAdvises;
  bool FStopping = false;
  std::thread FThread;
};

class ManualClock final : public IReferenceClock {
 public:
  explicit ManualClock(bool AAutoAdvance = false, REFERENCE_TIME AStart = 0);

  HRESULT GetTime(REFERENCE_TIME* pTime) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                     DWORD_PTR* pdwAdviseCookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* pdwAdviseCookie) override;
  HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

  // Moves the time (never back) and signals what fell due.
  void SetTime(REFERENCE_TIME ATime);
  void Advance(REFERENCE_TIME ADelta);
  // Moves to the earliest pending one-shot advise; false when none is pending.
  bool AdvanceToNextAdvise();
  void SetAutoAdvance(bool AValue);
  REFERENCE_TIME Time() const;
  std::size_t PendingAdvises() const;
  // Blocks until at least ACount advises are pending (for tests that step a waiting renderer).
  bool WaitForAdvises(std::size_t ACount, std::int64_t AMilliseconds) const;

 private:
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  AdviseTable FAdvises;
  REFERENCE_TIME FTime;
  bool FAutoAdvance;
};

using ClockFactory = std::function<std::shared_ptr<IReferenceClock>()>;
// An empty factory restores the steady clock. Returns the previous one.
ClockFactory SetDefaultClockFactory(ClockFactory AFactory);
std::shared_ptr<IReferenceClock> CreateDefaultClock();

}  // namespace dshow
