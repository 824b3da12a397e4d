// Time-range pins: a player publishes its position with the range it lies in and the range's
// length in days; a control (a position slider) listens, and may write a position back.
//
//   TOWInt64TimeRangedStatePin progress(this, [this](std::int64_t v) { Seek(v); });
//   progress.Submit(current, 0, stop, stopDays);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/pack/OWPins.h"

inline const TOWDataType IOWInt64TimeRangedStream{"IOWInt64TimeRangedStream"};

// A position; the range's bounds; the end time in days.
class TOWInt64TimeRangedOperation : public TOWNotifyOperation {
 public:
  TOWInt64TimeRangedOperation(std::int64_t AValue, std::int64_t AMin, std::int64_t AMax, double AEndTime)
      : FValue(AValue), FMin(AMin), FMax(AMax), FEndTime(AEndTime) {}
  std::int64_t GetValue() const { return FValue; }
  std::int64_t GetMin() const { return FMin; }
  std::int64_t GetMax() const { return FMax; }
  double GetEndTime() const { return FEndTime; }

 private:
  const std::int64_t FValue, FMin, FMax;
  const double FEndTime;
};

// A value a control writes back upstream.
class TOWInt64ValueOperation : public TOWNotifyOperation {
 public:
  explicit TOWInt64ValueOperation(std::int64_t AValue) : FValue(AValue) {}
  std::int64_t GetValue() const { return FValue; }

 private:
  const std::int64_t FValue;
};

class TOWInt64TimeRangedStatePin : public TOWSourcePin {
 public:
  using TOnChange = std::function<void(std::int64_t AValue)>;
  TOWInt64TimeRangedStatePin(TObject* AOwner, TOnChange AOnChange)
      : TOWSourcePin(AOwner, &IOWInt64TimeRangedStream,
                     [onChange = std::move(AOnChange)](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                                       const IOWNotifyOperation& AOperation) {
                       if (const auto* value = AOperation->As<TOWInt64ValueOperation>(); value && onChange) {
                         onChange(value->GetValue());
                       }
                       return TOWNotifyResult{};
                     }) {}

  // The value last submitted (0 before the first).
  std::int64_t GetValue() const { return FValue.load(std::memory_order_relaxed); }
  TOWNotifyResult Submit(std::int64_t AValue, std::int64_t AMin, std::int64_t AMax, double AEndTime) {
    FValue.store(AValue, std::memory_order_relaxed);
    return Notify(std::make_shared<TOWInt64TimeRangedOperation>(AValue, AMin, AMax, AEndTime));
  }

 private:
  std::atomic<std::int64_t> FValue{0};
};

// Ranged values arrive on the sender's thread; Write sends a position back to the source.
class TOWInt64TimeRangedSinkPin : public TOWSinkPin {
 public:
  using TOnValue = std::function<void(std::int64_t AValue, std::int64_t AMin, std::int64_t AMax, double AEndTime)>;
  TOWInt64TimeRangedSinkPin(TObject* AOwner, TOnValue AOnValue)
      : TOWSinkPin(AOwner, &IOWInt64TimeRangedStream,
                   [onValue = std::move(AOnValue)](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                                   const IOWNotifyOperation& AOperation) {
                     if (const auto* ranged = AOperation->As<TOWInt64TimeRangedOperation>(); ranged && onValue) {
                       onValue(ranged->GetValue(), ranged->GetMin(), ranged->GetMax(), ranged->GetEndTime());
                     }
                     return TOWNotifyResult{};
                   }) {}
  TOWNotifyResult Write(std::int64_t AValue) { return Notify(std::make_shared<TOWInt64ValueOperation>(AValue)); }
};
