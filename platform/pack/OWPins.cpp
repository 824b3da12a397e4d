/*
 * Implements pin wiring and delivery. Connections and functional-dependency lists change only
 * under GPinMutex. A send takes a snapshot of the sink list under the mutex and then delivers
 * outside it, so handlers can send without deadlocking on the mutex. Sink lists are replaced
 * rather than edited, so a snapshot stays unchanged while it is being iterated. TSendGuard keeps a
 * per-thread stack of sending pins to catch loops. TOWPinList is separate and uses its own lock.
 */
#include "platform/pack/OWPins.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/pack/SLErrors.h"

const TOWDataType IOWStream{"IOWStream"};

namespace {
std::mutex GPinMutex;

// The pins sending on this thread, innermost last.
thread_local std::vector<const TOWBasicPin*> GSending;

void Erase(std::vector<TOWBasicPin*>& AList, const TOWBasicPin* APin) {
  AList.erase(std::remove(AList.begin(), AList.end(), APin), AList.end());
}
}  // namespace

// --- TOWBasicPin --------------------------------------------------------------------------

TOWBasicPin::TOWBasicPin(TObject* AOwner, TOWDataTypeID ADataType, TOWPinDispatch ADispatch)
    : FOwner(AOwner), FDataType(ADataType), FDispatch(std::move(ADispatch)) {}

// Unlinks in both directions, so no other pin keeps a pointer to this one.
TOWBasicPin::~TOWBasicPin() {
  std::lock_guard<std::mutex> guard(GPinMutex);
  for (TOWBasicPin* source : FFunctionalSources) {
    Erase(source->FFunctionalDependents, this);
  }
  for (TOWBasicPin* dependent : FFunctionalDependents) {
    Erase(dependent->FFunctionalSources, this);
  }
}

void TOWBasicPin::AddFunctionalSource(TOWBasicPin& ASource) {
  std::lock_guard<std::mutex> guard(GPinMutex);
  // Duplicates are ignored, so each source is listed once and one Remove undoes it.
  if (std::find(FFunctionalSources.begin(), FFunctionalSources.end(), &ASource) == FFunctionalSources.end()) {
    FFunctionalSources.push_back(&ASource);
    ASource.FFunctionalDependents.push_back(this);
  }
}

void TOWBasicPin::RemoveFunctionalSource(TOWBasicPin& ASource) {
  std::lock_guard<std::mutex> guard(GPinMutex);
  Erase(FFunctionalSources, &ASource);
  Erase(ASource.FFunctionalDependents, this);
}

std::vector<TOWBasicPin*> TOWBasicPin::GetFunctionalSources() const {
  std::lock_guard<std::mutex> guard(GPinMutex);
  return FFunctionalSources;
}

bool TOWBasicPin::DependsOn(const TOWBasicPin& AOther) const {
  std::lock_guard<std::mutex> guard(GPinMutex);
  std::vector<const TOWBasicPin*> pending{this};
  std::unordered_set<const TOWBasicPin*> seen{this};
  while (!pending.empty()) {
    const TOWBasicPin* pin = pending.back();
    pending.pop_back();
    // AppendFeeders adds a sink's connected source; a source pin adds nothing.
    std::vector<const TOWBasicPin*> next(pin->FFunctionalSources.begin(), pin->FFunctionalSources.end());
    pin->AppendFeeders(next);
    for (const TOWBasicPin* feeder : next) {
      if (feeder == &AOther) {
        return true;
      }
      if (seen.insert(feeder).second) {
        pending.push_back(feeder);
      }
    }
  }
  return false;
}

TOWNotifyResult TOWBasicPin::Receive(TOWNotifyState AState, const IOWNotifyOperation& AOperation) {
  // With no handler or a null message, the result is empty.
  if (!FDispatch || !AOperation) {
    return {};
  }
  return FDispatch(this, FDataType, AState, AOperation);
}

TOWBasicPin::TSendGuard::TSendGuard(const TOWBasicPin& APin) {
  // Counts how many entries for this pin the thread's stack already holds; with OWMaxPinDepth at
  // 200, the 201st nested send from one pin throws.
  const auto depth = std::count(GSending.begin(), GSending.end(), &APin);
  if (depth >= OWMaxPinDepth) {
    throw ESLException("The pin depends on itself. Please protect with functional dependency.");
  }
  GSending.push_back(&APin);
}

// Guards nest strictly, so the last entry is this guard's pin.
TOWBasicPin::TSendGuard::~TSendGuard() { GSending.pop_back(); }

// --- TOWSourcePin -------------------------------------------------------------------------

TOWSourcePin::~TOWSourcePin() { DisconnectAll(); }

bool TOWSourcePin::Link(TOWSinkPin& ASink) {
  // The data type is const, so it is checked before taking the lock.
  if (ASink.GetDataType() != GetDataType()) {
    return false;
  }
  std::lock_guard<std::mutex> guard(GPinMutex);
  if (ASink.FSource == this) {
    return true;
  }
  // A sink has only one source, so it is first taken from its previous one.
  if (ASink.FSource != nullptr) {
    ASink.FSource->UnlinkLocked(ASink);
  }
  // Builds a new vector, so snapshots held by sends in progress stay valid.
  auto sinks = std::make_shared<std::vector<TOWSinkPin*>>(FSinks ? *FSinks : std::vector<TOWSinkPin*>());
  sinks->push_back(&ASink);
  FSinks = std::move(sinks);
  ASink.FSource = this;
  return true;
}

bool TOWSourcePin::Connect(TOWSinkPin& ASink) { return Link(ASink); }

void TOWSourcePin::UnlinkLocked(TOWSinkPin& ASink) {
  // Does nothing for a sink that is linked to another source or to none.
  if (ASink.FSource != this) {
    return;
  }
  auto sinks = std::make_shared<std::vector<TOWSinkPin*>>(*FSinks);
  sinks->erase(std::remove(sinks->begin(), sinks->end(), &ASink), sinks->end());
  FSinks = std::move(sinks);
  ASink.FSource = nullptr;
}

void TOWSourcePin::Disconnect(TOWSinkPin& ASink) {
  std::lock_guard<std::mutex> guard(GPinMutex);
  UnlinkLocked(ASink);
}

void TOWSourcePin::DisconnectAll() {
  std::lock_guard<std::mutex> guard(GPinMutex);
  if (FSinks) {
    // Clears each sink's back-pointer before the list is dropped.
    for (TOWSinkPin* sink : *FSinks) {
      sink->FSource = nullptr;
    }
  }
  FSinks.reset();
}

bool TOWSourcePin::IsConnected() const { return SinkCount() > 0; }

std::size_t TOWSourcePin::SinkCount() const {
  std::lock_guard<std::mutex> guard(GPinMutex);
  return FSinks ? FSinks->size() : 0;
}

std::vector<TOWSinkPin*> TOWSourcePin::GetSinks() const {
  std::lock_guard<std::mutex> guard(GPinMutex);
  return FSinks ? *FSinks : std::vector<TOWSinkPin*>();
}

TOWSourcePin::TSinkList TOWSourcePin::Snapshot() const {
  std::lock_guard<std::mutex> guard(GPinMutex);
  return FSinks;
}

// Only the final sink sees LastIteration; results are ORed, so Handled from any sink makes the
// combined result Handled.
TOWNotifyResult TOWSourcePin::Deliver(const TSinkList& ASinks, const IOWNotifyOperation& AOperation) {
  TOWNotifyResult result;
  if (!ASinks || ASinks->empty()) {
    return result;
  }
  TSendGuard send(*this);
  for (std::size_t i = 0; i < ASinks->size(); ++i) {
    TOWNotifyState state;
    state.LastIteration = i + 1 == ASinks->size();
    result |= (*ASinks)[i]->Receive(state, AOperation);
  }
  return result;
}

// The snapshot is taken once, so a sink connected during delivery does not receive this message.
TOWNotifyResult TOWSourcePin::Notify(const IOWNotifyOperation& AOperation) { return Deliver(Snapshot(), AOperation); }

TOWNotifyResult TOWSourcePin::NotifySink(TOWSinkPin& ASink, const IOWNotifyOperation& AOperation, bool ANewLink) {
  // Delivers only to a sink that is still linked to this source.
  if (ASink.GetSourcePin() != this) {
    return {};
  }
  TSendGuard send(*this);
  TOWNotifyState state;
  state.NewLink = ANewLink;
  state.LastIteration = true;
  return ASink.Receive(state, AOperation);
}

// A source has no upstream connection, so the walk adds nothing here.
void TOWSourcePin::AppendFeeders(std::vector<const TOWBasicPin*>&) const {}

// --- TOWSinkPin ---------------------------------------------------------------------------

TOWSinkPin::~TOWSinkPin() { Disconnect(); }

void TOWSinkPin::Disconnect() {
  std::lock_guard<std::mutex> guard(GPinMutex);
  if (FSource != nullptr) {
    FSource->UnlinkLocked(*this);
  }
}

bool TOWSinkPin::IsConnected() const { return GetSourcePin() != nullptr; }

TOWSourcePin* TOWSinkPin::GetSourcePin() const {
  std::lock_guard<std::mutex> guard(GPinMutex);
  return FSource;
}

TOWNotifyResult TOWSinkPin::Notify(const IOWNotifyOperation& AOperation) {
  // The source is read under the lock; the message is sent without it.
  TOWSourcePin* source = GetSourcePin();
  if (source == nullptr) {
    return {};
  }
  TSendGuard send(*this);
  TOWNotifyState state;
  state.LastIteration = true;
  return source->Receive(state, AOperation);
}

void TOWSinkPin::AppendFeeders(std::vector<const TOWBasicPin*>& AOut) const {
  // Reads FSource without locking; DependsOn calls this with the mutex already held.
  if (FSource != nullptr) {
    AOut.push_back(FSource);
  }
}

// --- TOWPinList ---------------------------------------------------------------------------

void TOWPinList::Add(TOWBasicPin& APin) {
  // Uses the list's own TSLLock, not the pin-layer mutex.
  std::lock_guard<TSLLock> guard(FLock);
  FPins.push_back(&APin);
}

void TOWPinList::Remove(TOWBasicPin& APin) {
  std::lock_guard<TSLLock> guard(FLock);
  Erase(FPins, &APin);
}

int TOWPinList::IndexOf(const TOWBasicPin& APin) const {
  std::lock_guard<TSLLock> guard(FLock);
  const auto it = std::find(FPins.begin(), FPins.end(), &APin);
  // Returns -1 when the pin is not in the list.
  return it == FPins.end() ? -1 : static_cast<int>(it - FPins.begin());
}

std::size_t TOWPinList::Count() const {
  std::lock_guard<TSLLock> guard(FLock);
  return FPins.size();
}

TOWBasicPin* TOWPinList::Get(std::size_t AIndex) const {
  std::lock_guard<TSLLock> guard(FLock);
  // An index out of range gives null.
  return AIndex < FPins.size() ? FPins[AIndex] : nullptr;
}

void TOWPinList::Exchange(std::size_t AFrom, std::size_t ATo) {
  std::lock_guard<TSLLock> guard(FLock);
  // An index out of range leaves the list unchanged.
  if (AFrom < FPins.size() && ATo < FPins.size()) {
    std::swap(FPins[AFrom], FPins[ATo]);
  }
}

// Returns a copy, so callers can iterate it without holding the lock.
std::vector<TOWBasicPin*> TOWPinList::Items() const {
  std::lock_guard<TSLLock> guard(FLock);
  return FPins;
}
