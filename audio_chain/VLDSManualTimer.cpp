/*
 * Keeps the clock's time as a start time plus a step. AdviseTime and AdvisePeriodic set both and
 * queue their event or semaphore, and Clock releases what is queued. A Clock with nothing queued
 * is banked in FKickCounter, and each later AdviseTime spends one banked tick by firing at once.
 */
#include "audio_chain/VLDSManualTimer.h"

#include <algorithm>

using namespace dshow;

HRESULT TVLDSManualTimer::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FSection);
  *pTime = FStartTime + FCurrentTimeStep;
  FCurrentTimeStep += FExtStep;
  return S_OK;
}

HRESULT TVLDSManualTimer::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                     DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie || !hEvent) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FSection);
  FStartTime = baseTime;
  // The step grows by the gap to the new stream time, or by the stream time itself when that is
  // not ahead: at step 500, stream time 400 gives 400.
  FExtStep = FCurrentTimeStep < streamTime ? streamTime - FCurrentTimeStep : streamTime;
  FCurrentTimeStep = streamTime;
  // Cookies start at 1 and come from one counter shared with periodic advises, so 0 is never
  // handed out.
  const DWORD_PTR cookie = FNextCookie++;
  FFirstSingleTimer.push_back(TVLDSSingleTimerRecord{cookie, hEvent});
  *pdwAdviseCookie = cookie;
  if (streamTime == 0) Clock();  // the first sample of a stream goes without waiting
  if (FKickCounter > 0) {
    Clock();
    --FKickCounter;
  }
  return S_OK;
}

HRESULT TVLDSManualTimer::AdvisePeriodic(REFERENCE_TIME rtStartTime, REFERENCE_TIME rtPeriodTime, HSEMAPHORE hSemaphore,
                                         DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie || !hSemaphore) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FSection);
  FStartTime = rtStartTime;
  FCurrentTimeStep = rtPeriodTime;
  const DWORD_PTR cookie = FNextCookie++;
  FFirstPereiodicTimer.push_back(TVLDSPereiodicTimerRecord{cookie, hSemaphore});
  *pdwAdviseCookie = cookie;
  return S_OK;
}

HRESULT TVLDSManualTimer::Unadvise(DWORD_PTR dwAdviseCookie) {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  auto single = std::find_if(FFirstSingleTimer.begin(), FFirstSingleTimer.end(),
                             [&](const auto& r) { return r.Cookie == dwAdviseCookie; });
  if (single != FFirstSingleTimer.end()) {
    FFirstSingleTimer.erase(single);
    return S_OK;
  }
  auto periodic = std::find_if(FFirstPereiodicTimer.begin(), FFirstPereiodicTimer.end(),
                               [&](const auto& r) { return r.Cookie == dwAdviseCookie; });
  // Cookies are unique across both lists, so at most one record goes.
  if (periodic != FFirstPereiodicTimer.end()) FFirstPereiodicTimer.erase(periodic);
  return S_OK;
}

void TVLDSManualTimer::SetTime(REFERENCE_TIME ATime) {
  // Under the section as well: the streaming thread reads these at any time.
  std::lock_guard<std::recursive_mutex> guard(FSection);
  FStartTime = ATime;
  // GetTime returns ATime unchanged until an advise sets a new step.
  FCurrentTimeStep = 0;
  FExtStep = 0;
}

void TVLDSManualTimer::Reset() {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  FStartTime = 0;
  FCurrentTimeStep = 0;
  FKickCounter = 0;
}

void TVLDSManualTimer::Clock() {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  // A tick is banked only when no advise of either kind is pending, and never beyond MaxKicks.
  if (FFirstSingleTimer.empty() && FFirstPereiodicTimer.empty() && FKickCounter < MaxKicks) ++FKickCounter;
  for (const auto& r : FFirstSingleTimer) r.Event->Set();
  FFirstSingleTimer.clear();
  // Periodic records stay, so every Clock releases each semaphore again until Unadvise or Clear.
  for (const auto& r : FFirstPereiodicTimer) r.Semaphore->Release(1);
}

void TVLDSManualTimer::Clear() {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  FFirstSingleTimer.clear();
  FFirstPereiodicTimer.clear();
}

std::int32_t TVLDSManualTimer::GetKickCounter() const {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  return FKickCounter;
}
