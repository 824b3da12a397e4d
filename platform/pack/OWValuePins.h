// Real-value pins: a meter publishes one value with its range per channel; a gauge listens.
//
//   TOWRealValueWithRangeSourcePin out(this);
//   if (out.GetValue() != v) out.Submit(v, 0, 32767);
//   TOWRealValueSinkPin in(this, [](double v, double lo, double hi) { ... });
#pragma once

#include <atomic>
#include <functional>

#include "platform/pack/OWPins.h"

extern const TOWDataType IOWRealStream;

class TOWRealValueWithRangeSourcePin : public TOWSourcePin {
 public:
  explicit TOWRealValueWithRangeSourcePin(TObject* AOwner) : TOWSourcePin(AOwner, &IOWRealStream, {}) {}

  // The value last submitted (0 before the first).
  double GetValue() const { return FValue.load(std::memory_order_relaxed); }
  TOWNotifyResult Submit(double AValue, double AMin, double AMax) {
    FValue.store(AValue, std::memory_order_relaxed);
    return Notify(std::make_shared<TOWRealValueWithRangeOperation>(AValue, AMin, AMax));
  }

 private:
  std::atomic<double> FValue{0.0};
};

// Values arrive on the sender's thread; a value without range reports min = max = 0.
class TOWRealValueSinkPin : public TOWSinkPin {
 public:
  using TOnValue = std::function<void(double AValue, double AMin, double AMax)>;
  TOWRealValueSinkPin(TObject* AOwner, TOnValue AOnValue)
      : TOWSinkPin(AOwner, &IOWRealStream,
                   [onValue = std::move(AOnValue)](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                                   const IOWNotifyOperation& AOperation) {
                     if (const auto* ranged = AOperation->As<TOWRealValueWithRangeOperation>()) {
                       onValue(ranged->GetValue(), ranged->GetMin(), ranged->GetMax());
                     } else if (const auto* value = AOperation->As<TOWRealValueOperation>()) {
                       onValue(value->GetValue(), 0.0, 0.0);
                     }
                     return TOWNotifyResult{};
                   }) {}
};
