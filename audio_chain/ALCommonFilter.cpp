/*
 * Implements the common audio filter. SinkDispatch sorts upstream messages; data gets a time stamp
 * under the input lock and goes to BufferOperation. The single-buffer path hands
 * FilterInternalOperation an input and an output buffer, then submits the output. SourceDispatch
 * sends downstream messages upstream when connected. A start resets the clock and format under the
 * component lock, and a stop resets them after the base's stop.
 */
#include "audio_chain/ALCommonFilter.h"

#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLErrors.h"

namespace {
const char* const KZeroRate = "The audio stream has a sample rate of 0.";
}

TALCommonFilter::TALCommonFilter(TComponent* AOwner)
    : TSLBasicThreadedEnableFilter(AOwner),
      FInputPin(
          this,
          [this](TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                 const IOWNotifyOperation& AOperation) { return SinkDispatch(ASender, AType, AState, AOperation); }),
      FOutputPin(this, [this](TOWBasicPin* ASender, TOWDataTypeID AType, TOWNotifyState AState,
                              const IOWNotifyOperation& AOperation) {
        return SourceDispatch(ASender, AType, AState, AOperation);
      }) {
  FOutputPin.AddFunctionalSource(FInputPin);
}

TALCommonFilter::~TALCommonFilter() {
  FInputPin.Disconnect();
  ReleaseFilterThread();
}

TALWaveFormatExtensible TALCommonFilter::GetWaveFormat() const {
  std::lock_guard<TSLLock> guard(GetInputLock());
  return FWaveFormat;
}

TOWNotifyResult TALCommonFilter::SinkDispatch(TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                              const IOWNotifyOperation& AOperation) {
  // The checks run in this order: only supplied-buffer messages reach DataOperation, and any other
  // unmatched message passes downstream unchanged.
  if (AOperation->Is<TOWStartWaveOperation>()) {
    return AudioStreamStart(AOperation);
  }
  if (AOperation->Is<TOWStopOperation>()) {
    StreamStop();
    return FOutputPin.Notify(AOperation);
  }
  if (AOperation->Is<TOWPumpRequestOperation>()) {
    return PumpRequest(AOperation);
  }
  if (AOperation->Is<TOWStartPumpOperation>()) {
    return StartPump(AOperation);
  }
  if (!AOperation->Is<TOWSuppliedBufferOperation>()) {
    return FOutputPin.Notify(AOperation);
  }
  return DataOperation(AOperation);
}

TOWNotifyResult TALCommonFilter::DataOperation(const IOWNotifyOperation& AOperation) {
  const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
  const auto buffer = TALAudioBuffer::AsAudioBuffer(data->GetValue());
  if (!buffer) {
    return {};  // not audio: nothing this filter can process
  }
  IOWNotifyOperation message = AOperation;
  {
    std::lock_guard<TSLLock> guard(GetInputLock());
    IMLTimeStamp& stamp = buffer->GetTimeStamp();
    // A stamp from upstream is kept and its end becomes the clock, so later unstamped buffers
    // continue from it.
    if (stamp.GetAvailable()) {
      FCurrentTime = stamp.GetEnd();
    } else {
      const std::uint32_t rate = buffer->GetSamplesPerSecond();
      if (rate == 0) {
        // The stream is refused before any division by the rate, and the buffer is left unstamped.
        throw ESLException(KZeroRate);
      }
      stamp.SetAvailable(true);
      stamp.SetBegin(FCurrentTime);
      // E.g. a size of 4800 at 48000 per second adds 4800 * 10000000 / 48000 = 1000000 units (0.1
      // s); the 64-bit cast keeps 4800 * 10000000 from overflowing 32 bits.
      FCurrentTime += static_cast<std::int64_t>(buffer->GetSize()) * 10000000 / rate;
      stamp.SetEnd(FCurrentTime);
      message = std::make_shared<TOWSuppliedBufferOperation>(data->GetValue(), data->GetSamples());
    }
  }
  // Sent on after the input lock is released.
  return BufferOperation(message);
}

TOWNotifyResult TALCommonFilter::IntSingleOperation(const IOWNotifyOperation& AOperation) {
  const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
  if (data == nullptr) {
    return {};
  }
  std::shared_ptr<IALAudioBuffer> input = TALAudioBuffer::CreateUniversal(data->GetValue());
  // The output starts as the input's MakeCopy; FilterInternalOperation may replace it or set it to
  // null.
  return IntBufferOperation(input, input->MakeCopy());
}

TOWNotifyResult TALCommonFilter::IntBufferOperation(const std::shared_ptr<IALAudioBuffer>& AInBuffer,
                                                    std::shared_ptr<IALAudioBuffer> AOutBuffer) {
  bool sendOutputData = true;
  if (GetEnabled()) {
    // With no output connected while NeedsOutput is true, processing is skipped, but the buffer is
    // still submitted unchanged.
    const bool doProcess = FOutputPin.IsConnected() || !NeedsOutput();
    InternalOperation(AInBuffer, AOutBuffer, sendOutputData, doProcess);
  }
  // A hook that clears the send flag or nulls the output buffer stops the submit.
  if (sendOutputData && AOutBuffer) {
    return FOutputPin.SubmitBuffer(AOutBuffer);
  }
  return {};
}

void TALCommonFilter::InternalOperation(const std::shared_ptr<IALAudioBuffer>& AInBuffer,
                                        std::shared_ptr<IALAudioBuffer>& AOutBuffer, bool& ASendOutputData,
                                        bool ADoProcess) {
  if (ADoProcess) {
    FilterInternalOperation(AInBuffer, AOutBuffer, ASendOutputData);
  }
}

void TALCommonFilter::FilterInternalOperation(const std::shared_ptr<IALAudioBuffer>&, std::shared_ptr<IALAudioBuffer>&,
                                              bool&) {}

TOWNotifyResult TALCommonFilter::AudioStreamStart(const IOWNotifyOperation& AOperation) {
  const auto* start = AOperation->As<TOWStartWaveOperation>();
  // The stream is refused before any lock is taken or any state changes.
  if (start->GetWaveFormat().Format.nSamplesPerSec == 0) {
    throw ESLException(KZeroRate);
  }
  TOWNotifyResult result;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    FCurrentTime = 0;
    FWaveFormat = start->GetWaveFormat();
    // When CanStart is false, the start is not passed downstream and FStartSent is not set here,
    // but the clock, format and StreamStart still run.
    if (CanStart()) {
      FStartSent = true;
      result = FOutputPin.Notify(AOperation);
    }
    StreamStart();
  }
  return result;
}

void TALCommonFilter::StreamStop() {
  TSLBasicThreadedEnableFilter::StreamStop();
  std::lock_guard<TSLLock> guard(GetInputLock());
  FStartSent = false;
  FCurrentTime = 0;
}

TOWNotifyResult TALCommonFilter::PumpRequest(const IOWNotifyOperation& AOperation) {
  return FOutputPin.Notify(AOperation);
}

TOWNotifyResult TALCommonFilter::StartPump(const IOWNotifyOperation& AOperation) {
  return FOutputPin.Notify(AOperation);
}

TOWNotifyResult TALCommonFilter::MasterPump(const IOWNotifyOperation& AOperation) {
  return FInputPin.Notify(AOperation);
}

TOWNotifyResult TALCommonFilter::SourceDispatch(TOWBasicPin*, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                                const IOWNotifyOperation& AOperation) {
  // A master pump always goes to MasterPump, even with no upstream connected; other messages go
  // upstream only when connected.
  if (AOperation->Is<TOWMasterPumpOperation>()) {
    return MasterPump(AOperation);
  }
  if (FInputPin.IsConnected()) {
    return FInputPin.Notify(AOperation);
  }
  if (AOperation->Is<TOWQueryStreamOperation>()) {
    return FOutputPin.Notify(std::make_shared<TOWIgnoreStreamOperation>());
  }
  // Without an upstream, the message is handled as if it came from upstream, with the output pin
  // as sender.
  return SinkDispatch(&FOutputPin, ADataTypeID, AState, AOperation);
}
