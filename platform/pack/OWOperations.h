// Stream messages: what travels through pins.
//
// A message is created with std::make_shared (IOWNotifyOperation is its shared pointer) and
// is immutable once sent; only the pump request's fields are overwritten by receivers to
// claim the pump. Every message gets its identifier from one process-wide atomic counter
// when it is created, so a receiver can tell a new request from one it has answered.
// "Is a" tests match subclasses: Op->Is<TOWStopOperation>() is also true for an end stop.
//
//   auto op = std::make_shared<TOWPumpRequestOperation>(this, ptMaster, 5, 1.0);
//   OutputPin.Notify(op);
//   if (op->GetPump() == this) { /* nobody below claimed it */ }
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

class TObject;
class ISLData;

class TOWNotifyOperation;
using IOWNotifyOperation = std::shared_ptr<TOWNotifyOperation>;

class TOWNotifyOperation {
 public:
  TOWNotifyOperation();
  virtual ~TOWNotifyOperation() = default;
  TOWNotifyOperation(const TOWNotifyOperation&) = delete;
  TOWNotifyOperation& operator=(const TOWNotifyOperation&) = delete;

  std::uint32_t GetOperationID() const { return FOperationID; }

  template <class T>
  bool Is() const {
    return dynamic_cast<const T*>(this) != nullptr;
  }
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(this);
  }
  template <class T>
  T* As() {
    return dynamic_cast<T*>(this);
  }

 private:
  const std::uint32_t FOperationID;
};

// The identifier the next message will get minus one (the last one handed out).
std::uint32_t OWLastOperationID();

// --- starts -------------------------------------------------------------------------------

class TOWStartOperation : public TOWNotifyOperation {};

class TOWStartRateOperation : public TOWStartOperation {
 public:
  explicit TOWStartRateOperation(double ARate) : FRate(ARate) {}
  double GetRate() const { return FRate; }

 private:
  const double FRate;
};

// A stream whose data is not PCM (packet streams); its Rate is the same value.
class TOWStartSampleRateOperation : public TOWStartRateOperation {
 public:
  explicit TOWStartSampleRateOperation(double ASampleRate)
      : TOWStartRateOperation(ASampleRate), FSampleRate(ASampleRate) {}
  double GetSampleRate() const { return FSampleRate; }

 private:
  const double FSampleRate;
};

// --- ends ---------------------------------------------------------------------------------

class TOWStopOperation : public TOWNotifyOperation {};
// A stop because the source's data ended.
class TOWEndStopOperation : public TOWStopOperation {};
// The source has no more data but stays started.
class TOWFileEndNoStopOperation : public TOWNotifyOperation {};
// Between the Vorbis encoder and the Ogg writer only.
class TSLInternalStopOperation : public TOWStopOperation {};

// --- data ---------------------------------------------------------------------------------

class TOWSuppliedBufferOperation : public TOWNotifyOperation {
 public:
  // ASamples: the buffer's size in frames, or 1 for data that is not a data buffer.
  TOWSuppliedBufferOperation(std::shared_ptr<ISLData> AValue, std::int32_t ASamples)
      : FValue(std::move(AValue)), FSamples(ASamples) {}
  const std::shared_ptr<ISLData>& GetValue() const { return FValue; }
  std::int32_t GetSamples() const { return FSamples; }

 private:
  const std::shared_ptr<ISLData> FValue;
  const std::int32_t FSamples;
};

// --- pacing -------------------------------------------------------------------------------

// Ordered: a claim compares types first, then priorities.
enum TOWPumpType : int { ptNone, ptSlave, ptMaster, ptHardware };

// Sent downstream; receivers claim the pump by overwriting the fields on the sender's thread.
class TOWPumpRequestOperation : public TOWNotifyOperation {
 public:
  TOWPumpRequestOperation(TObject* APump, TOWPumpType APumpType, std::uint32_t APumpPriority, double ADesiredRate = 1.0)
      : FPump(APump), FPumpType(APumpType), FPumpPriority(APumpPriority), FDesiredRate(ADesiredRate) {}

  TObject* GetPump() const { return FPump; }
  TOWPumpType GetPumpType() const { return FPumpType; }
  std::uint32_t GetPumpPriority() const { return FPumpPriority; }
  double GetDesiredRate() const { return FDesiredRate; }

  void SetPump(TObject* APump) { FPump = APump; }
  void SetPumpType(TOWPumpType AType) { FPumpType = AType; }
  void SetPumpPriority(std::uint32_t APriority) { FPumpPriority = APriority; }
  void SetDesiredRate(double ARate) { FDesiredRate = ARate; }

  // Pump := AClaimer, PumpType := ptHardware, PumpPriority := APriority.
  void Claim(TObject* AClaimer, std::uint32_t APriority) {
    FPump = AClaimer;
    FPumpType = ptHardware;
    FPumpPriority = APriority;
  }

 private:
  TObject* FPump;
  TOWPumpType FPumpType;
  std::uint32_t FPumpPriority;
  double FDesiredRate;
};

// Sent downstream by a player right after its start: pacing begins.
class TOWStartPumpOperation : public TOWNotifyOperation {
 public:
  explicit TOWStartPumpOperation(TObject* APump) : FPump(APump) {}
  TObject* GetPump() const { return FPump; }

 private:
  TObject* const FPump;
};

// Sent upstream: the master asks for one more buffer.
class TOWMasterPumpOperation : public TOWNotifyOperation {
 public:
  explicit TOWMasterPumpOperation(TObject* APump) : FPump(APump) {}
  TObject* GetPump() const { return FPump; }

 private:
  TObject* const FPump;
};

// --- stream state -------------------------------------------------------------------------

class TOWSLPauseOperation : public TOWNotifyOperation {};
class TOWSLResumeOperation : public TOWNotifyOperation {};
class TOWFlushStreamOperation : public TOWNotifyOperation {};
// Upstream and synchronous: an upstream that will not stream answers with an ignore-stream
// message sent back down before the query's send returns.
class TOWQueryStreamOperation : public TOWNotifyOperation {};
class TOWIgnoreStreamOperation : public TOWNotifyOperation {};
class TOWActivateStreamOperation : public TOWNotifyOperation {};

// --- clock pins ---------------------------------------------------------------------------

class TOWClockOperation : public TOWNotifyOperation {
 public:
  explicit TOWClockOperation(std::int32_t ASamples) : FSamples(ASamples) {}
  std::int32_t GetSamples() const { return FSamples; }

 private:
  const std::int32_t FSamples;
};

class TOWClockNeededOperation : public TOWNotifyOperation {
 public:
  explicit TOWClockNeededOperation(bool AEnabled) : FEnabled(AEnabled) {}
  bool GetEnabled() const { return FEnabled; }

 private:
  const bool FEnabled;
};

// --- value pins ---------------------------------------------------------------------------

class TOWRealValueOperation : public TOWNotifyOperation {
 public:
  explicit TOWRealValueOperation(double AValue) : FValue(AValue) {}
  double GetValue() const { return FValue; }

 private:
  const double FValue;
};

class TOWRealValueWithRangeOperation : public TOWRealValueOperation {
 public:
  TOWRealValueWithRangeOperation(double AValue, double AMin, double AMax)
      : TOWRealValueOperation(AValue), FMin(AMin), FMax(AMax) {}
  double GetMin() const { return FMin; }
  double GetMax() const { return FMax; }

 private:
  const double FMin;
  const double FMax;
};
