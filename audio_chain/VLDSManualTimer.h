// A reference clock whose time moves only when its owner clocks it: the renderers of a graph
// wait on it and each Clock lets the waiting samples go, so the graph advances at the pace
// of its consumer. Ticks that come while nobody waits are saved, up to 30, for later advises.
//
// Cookies are identifiers from a counter, never reused, so a late Unadvise of a fired advise
// cannot cancel a newer one. Every operation runs inside one re-entrant section.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dshow/DSInterfaces.h"

class TVLDSManualTimer final : public dshow::IReferenceClock {
 public:
  static constexpr std::int32_t MaxKicks = 30;

  dshow::HRESULT GetTime(dshow::REFERENCE_TIME* pTime) override;
  dshow::HRESULT AdviseTime(dshow::REFERENCE_TIME baseTime, dshow::REFERENCE_TIME streamTime, dshow::HEVENT hEvent,
                            dshow::DWORD_PTR* pdwAdviseCookie) override;
  dshow::HRESULT AdvisePeriodic(dshow::REFERENCE_TIME rtStartTime, dshow::REFERENCE_TIME rtPeriodTime,
                                dshow::HSEMAPHORE hSemaphore, dshow::DWORD_PTR* pdwAdviseCookie) override;
  // Always S_OK; a cookie that names no pending advise changes nothing.
  dshow::HRESULT Unadvise(dshow::DWORD_PTR dwAdviseCookie) override;

  void SetTime(dshow::REFERENCE_TIME ATime);
  void Reset();
  // Signals every one-shot advise (and forgets it) and releases every periodic one by one.
  void Clock();
  void Clear();

  std::int32_t GetKickCounter() const;

 private:
  struct TVLDSSingleTimerRecord {
    dshow::DWORD_PTR Cookie;
    dshow::HEVENT Event;
  };
  struct TVLDSPereiodicTimerRecord {
    dshow::DWORD_PTR Cookie;
    dshow::HSEMAPHORE Semaphore;
  };

  dshow::REFERENCE_TIME FStartTime = 0;
  std::vector<TVLDSSingleTimerRecord> FFirstSingleTimer;
  std::vector<TVLDSPereiodicTimerRecord> FFirstPereiodicTimer;
  dshow::REFERENCE_TIME FCurrentTimeStep = 0;
  dshow::REFERENCE_TIME FExtStep = 0;
  mutable std::recursive_mutex FSection;
  std::int32_t FKickCounter = 0;
  dshow::DWORD_PTR FNextCookie = 1;
};
