// The clock that the filter graphs of a test run on.
#pragma once

#include <memory>

#include "platform/dshow/DSClocks.h"

namespace velmor_test {

// Every graph made while it lives takes AClock; the factory before it comes back after.
class TClockScope {
 public:
  explicit TClockScope(std::shared_ptr<dshow::IReferenceClock> AClock) {
    FPrevious = dshow::SetDefaultClockFactory([AClock] { return AClock; });
  }
  ~TClockScope() { dshow::SetDefaultClockFactory(FPrevious); }
  TClockScope(const TClockScope&) = delete;
  TClockScope& operator=(const TClockScope&) = delete;

 private:
  dshow::ClockFactory FPrevious;
};

}  // namespace velmor_test
