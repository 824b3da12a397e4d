// A source for the output's programs: it sends buffers as fast as the device hands them
// back, paced by the output's clock pin (samples played per returned buffer).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "audio_chain/ALAudioPins.h"
#include "platform/pack/OWClockPins.h"
#include "platform/pack/SLComponents.h"

class TClockPacedSource : public TObject {
 public:
  TClockPacedSource()
      : Pin(this,
            [](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation&) { return TOWNotifyResult{}; }),
        Clock(this, {}, [this](std::int32_t ASamples) {
          {
            std::lock_guard lock(FMutex);
            FPlayed += ASamples;
          }
          FChanged.notify_all();
        }) {}

  // Waits until fewer than AAhead of the ASent frames are still to be played.
  void WaitForRoom(std::int64_t ASent, std::int64_t AAhead) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return ASent - FPlayed < AAhead; });
  }

  TALOWAudioSourcePin Pin;
  TOWClockMultiSinkPin Clock;

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::int64_t FPlayed = 0;
};
