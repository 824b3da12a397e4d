/*
 * Implements the replaying source pin: under the pin's data lock it records the current start
 * message as messages pass and, on connect, links the sink and collects what it must replay.
 * Delivery to sinks happens after that lock is released.
 */
#include "platform/pack/SLStreamPins.h"

#include "platform/pack/SLBuffers.h"

const TOWDataType IOWBinaryStream{"IOWBinaryStream"};

bool TSLOWSourcePin::Connect(TOWSinkPin& ASink) {
  std::vector<IOWNotifyOperation> replay;
  {
    // Linking and reading what to replay happen together, so a sink gets each start
    // exactly once: in a send that saw it connected, or in this replay.
    std::lock_guard<std::mutex> guard(FDataLock);
    if (!Link(ASink)) {
      return false;
    }
    AppendReplay(replay);
  }
  // Replay runs outside the data lock, so a sink's handler may send on this pin again.
  for (const auto& operation : replay) {
    NotifySink(ASink, operation, true);
  }
  return true;
}

TOWNotifyResult TSLOWSourcePin::Notify(const IOWNotifyOperation& AOperation) {
  TSinkList sinks;
  {
    std::lock_guard<std::mutex> guard(FDataLock);
    Remember(AOperation);
    sinks = Snapshot();
  }
  // A sink linked after this snapshot is not reached here but gets the remembered start through
  // its replay.
  return Deliver(sinks, AOperation);
}

void TSLOWSourcePin::Remember(const IOWNotifyOperation& AOperation) {
  // Only start and stop messages change what a new sink is replayed; any other leaves it in place.
  if (AOperation->Is<TOWStartOperation>()) {
    FStartOperation = AOperation;
  } else if (AOperation->Is<TOWStopOperation>()) {
    FStartOperation.reset();
  }
}

void TSLOWSourcePin::AppendReplay(std::vector<IOWNotifyOperation>& AReplay) const {
  if (FStartOperation) {
    AReplay.push_back(FStartOperation);
  }
}

IOWNotifyOperation TSLOWSourcePin::GetStartOperation() const {
  std::lock_guard<std::mutex> guard(FDataLock);
  return FStartOperation;
}

TOWNotifyResult TSLOWSourcePin::SubmitBuffer(std::shared_ptr<ISLData> AData) {
  const ISLDataBuffer* buffer = AData ? AData->AsDataBuffer() : nullptr;
  // For example a 512-sample buffer sends 512, and null data or data that is not a buffer sends 1.
  const auto samples = buffer != nullptr ? static_cast<std::int32_t>(buffer->GetSize()) : 1;
  return Notify(std::make_shared<TOWSuppliedBufferOperation>(std::move(AData), samples));
}

TOWNotifyResult TSLOWSourcePin::Stop() { return Notify(std::make_shared<TOWStopOperation>()); }

TOWNotifyResult TSLOWSourcePin::EndStop() { return Notify(std::make_shared<TOWEndStopOperation>()); }

TOWNotifyResult TSLOWSourcePin::FileEndNoStop() { return Notify(std::make_shared<TOWFileEndNoStopOperation>()); }
