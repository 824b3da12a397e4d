// Clock pins: a clock source (a sound-card output) tells a player how many samples went by;
// the player answers on the same pins whether it needs clock messages.
//
//   TOWClockSourcePin clockOut(this);            // accepts no messages from its sinks
//   clockOut.SendClock(frames);
//   TOWClockMultiSinkPin clockIn(this, dispatch, [this](int32_t samples) { OnClockEvent(samples); });
//   clockIn.Notify(std::make_shared<TOWClockNeededOperation>(true));   // upstream
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pack/OWPins.h"

extern const TOWDataType IOWClockStream;

class TOWClockSourcePin : public TOWSourcePin {
 public:
  explicit TOWClockSourcePin(TObject* AOwner) : TOWSourcePin(AOwner, &IOWClockStream, {}) {}
  TOWNotifyResult SendClock(std::int32_t ASamples) { return Notify(std::make_shared<TOWClockOperation>(ASamples)); }
};

// Ticks (TOWClockOperation) go to AOnClock; every other message to ADispatch.
class TOWClockMultiSinkPin : public TOWSinkPin {
 public:
  TOWClockMultiSinkPin(TObject* AOwner, TOWPinDispatch ADispatch, std::function<void(std::int32_t ASamples)> AOnClock)
      : TOWSinkPin(AOwner, &IOWClockStream,
                   [dispatch = std::move(ADispatch), onClock = std::move(AOnClock)](
                       TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                       const IOWNotifyOperation& AOperation) -> TOWNotifyResult {
                     if (const auto* tick = AOperation->As<TOWClockOperation>()) {
                       if (onClock) {
                         onClock(tick->GetSamples());
                       }
                       return {};
                     }
                     return dispatch ? dispatch(ASender, AType, AState, AOperation) : TOWNotifyResult{};
                   }) {}
};
