// Pins: the only way components talk.
//
// A source pin (output) connects to any number of sink pins (inputs); a sink pin has at most
// one source. source.Notify(op) hands op to every connected sink's handler, one after the
// other, synchronously on the caller's thread, and returns the combined result; sink.Notify(op)
// sends op upstream to its source's handler. A message sent through an unconnected pin is
// dropped (empty result). Receivers answer in place: by overwriting the fields of a pump
// request, or by sending another message back through the same pins before they return.
//
// Handlers get (Sender = the receiving pin, its data type, the delivery state, the message).
// A pin re-entered while it is sending, more than OWMaxPinDepth levels deep on one thread,
// throws ESLException("The pin depends on itself. Please protect with functional
// dependency."). A filter lists its input pin as a functional source of its output pin
// (AddFunctionalSource), so DependsOn() can tell a data path from a loop.
//
// Connections are guarded by one pin-layer mutex, never held while a message is delivered.
// Connect and disconnect pins while no stream runs through them (at wiring, at shutdown).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/pack/OWOperations.h"
#include "platform/pack/SLLocks.h"

class TObject;
class TOWSinkPin;
class TOWSourcePin;

constexpr int OWMaxPinDepth = 200;

// Identifies what a pin carries; compared by address.
struct TOWDataType {
  const char* Name;
};
using TOWDataTypeID = const TOWDataType*;

// A plain stream of messages, for pins that name no type of their own.
extern const TOWDataType IOWStream;

struct TOWNotifyResult {
  static constexpr std::uint32_t Handled = 1;
  std::uint32_t Flags = 0;

  bool IsEmpty() const { return Flags == 0; }
  TOWNotifyResult& operator|=(TOWNotifyResult AOther) {
    Flags |= AOther.Flags;
    return *this;
  }
  friend bool operator==(TOWNotifyResult A, TOWNotifyResult B) { return A.Flags == B.Flags; }
};

struct TOWNotifyState {
  bool NewLink = false;        // the replay a newly connected sink receives
  bool LastIteration = false;  // the last receiver of this send
};

class TOWBasicPin;
using TOWPinDispatch = std::function<TOWNotifyResult(TOWBasicPin* Sender, TOWDataTypeID DataTypeID,
                                                     TOWNotifyState State, const IOWNotifyOperation& Operation)>;

class TOWBasicPin {
 public:
  TOWBasicPin(TObject* AOwner, TOWDataTypeID ADataType, TOWPinDispatch ADispatch);
  virtual ~TOWBasicPin();
  TOWBasicPin(const TOWBasicPin&) = delete;
  TOWBasicPin& operator=(const TOWBasicPin&) = delete;

  TObject* GetOwner() const { return FOwner; }
  TOWDataTypeID GetDataType() const { return FDataType; }
  // Set before the pin is connected.
  void SetDispatch(TOWPinDispatch ADispatch) { FDispatch = std::move(ADispatch); }

  virtual bool IsConnected() const = 0;
  virtual void DisconnectAll() = 0;

  // Functional dependency: this pin's data depends on ASource's.
  void AddFunctionalSource(TOWBasicPin& ASource);
  void RemoveFunctionalSource(TOWBasicPin& ASource);
  std::vector<TOWBasicPin*> GetFunctionalSources() const;
  // True when data reaching this pin can come from AOther: through functional sources and
  // the connections feeding them.
  bool DependsOn(const TOWBasicPin& AOther) const;

 protected:
  // Runs this pin's handler (the message arrived on this pin).
  TOWNotifyResult Receive(TOWNotifyState AState, const IOWNotifyOperation& AOperation);
  // Brackets a send: counts this pin's depth on the calling thread.
  class TSendGuard {
   public:
    explicit TSendGuard(const TOWBasicPin& APin);
    ~TSendGuard();
    TSendGuard(const TSendGuard&) = delete;
    TSendGuard& operator=(const TSendGuard&) = delete;
  };

  friend class TOWSourcePin;
  friend class TOWSinkPin;

 private:
  TObject* const FOwner;
  const TOWDataTypeID FDataType;
  TOWPinDispatch FDispatch;
  std::vector<TOWBasicPin*> FFunctionalSources;     // guarded by the pin-layer mutex
  std::vector<TOWBasicPin*> FFunctionalDependents;  // the pins listing this one

  virtual void AppendFeeders(std::vector<const TOWBasicPin*>& AOut) const = 0;
};

class TOWSourcePin : public TOWBasicPin {
 public:
  using TOWBasicPin::TOWBasicPin;
  ~TOWSourcePin() override;

  // Connects ASink (taking it from its previous source); false when the data types differ.
  virtual bool Connect(TOWSinkPin& ASink);
  void Disconnect(TOWSinkPin& ASink);
  void DisconnectAll() override;
  bool IsConnected() const override;
  std::size_t SinkCount() const;
  std::vector<TOWSinkPin*> GetSinks() const;

  // Sends to every connected sink in connection order; the results are combined.
  virtual TOWNotifyResult Notify(const IOWNotifyOperation& AOperation);
  // Sends to one connected sink only.
  TOWNotifyResult NotifySink(TOWSinkPin& ASink, const IOWNotifyOperation& AOperation, bool ANewLink = false);

 protected:
  using TSinkList = std::shared_ptr<const std::vector<TOWSinkPin*>>;
  // Links ASink under the pin-layer mutex; false when the types differ.
  bool Link(TOWSinkPin& ASink);
  TSinkList Snapshot() const;
  TOWNotifyResult Deliver(const TSinkList& ASinks, const IOWNotifyOperation& AOperation);

 private:
  friend class TOWSinkPin;
  TSinkList FSinks;  // replaced, never changed in place; guarded by the pin-layer mutex

  void UnlinkLocked(TOWSinkPin& ASink);
  void AppendFeeders(std::vector<const TOWBasicPin*>& AOut) const override;
};

class TOWSinkPin : public TOWBasicPin {
 public:
  using TOWBasicPin::TOWBasicPin;
  ~TOWSinkPin() override;

  bool Connect(TOWSourcePin& ASource) { return ASource.Connect(*this); }
  void Disconnect();
  void DisconnectAll() override { Disconnect(); }
  bool IsConnected() const override;
  TOWSourcePin* GetSourcePin() const;

  // Sends upstream to the connected source's handler.
  virtual TOWNotifyResult Notify(const IOWNotifyOperation& AOperation);

 private:
  friend class TOWSourcePin;
  TOWSourcePin* FSource = nullptr;  // guarded by the pin-layer mutex

  void AppendFeeders(std::vector<const TOWBasicPin*>& AOut) const override;
};

// An ordered list of pins with its own lock (index i is input i).
class TOWPinList {
 public:
  TSLLock& GetLock() const { return FLock; }
  void Add(TOWBasicPin& APin);
  void Remove(TOWBasicPin& APin);
  int IndexOf(const TOWBasicPin& APin) const;
  std::size_t Count() const;
  TOWBasicPin* Get(std::size_t AIndex) const;
  // Moves the pin at AFrom to ATo, swapping it with the pin there.
  void Exchange(std::size_t AFrom, std::size_t ATo);
  std::vector<TOWBasicPin*> Items() const;

 private:
  mutable TSLLock FLock;
  std::vector<TOWBasicPin*> FPins;
};
