// The base of the one-input, one-output audio filters.
//
// Messages from upstream reach SinkDispatch: a start with a wave format starts the filter
// (AudioStreamStart, which passes it on), a stop ends it and is passed on, pump requests and
// start pumps go to their hooks, other messages pass unchanged, and data is time-stamped and
// processed: FilterInternalOperation(in, out, send) gets the input and a second view on the
// same data as output (separate it before writing), on the delivering thread or, with
// Threading.Enabled, on the filter worker, always under the output lock. A disabled filter,
// or one whose output nobody listens to while NeedsOutput(), passes the same view on.
// Messages from downstream reach SourceDispatch: a master pump goes upstream through
// MasterPump; with nothing connected upstream a query is answered with an ignore-stream
// message, and anything else is handled as if it came from upstream.
//
// Locks: AudioStreamStart runs under the component lock (input, then output) and sends the
// start downstream while holding it; the time stamp is kept under the input lock; processing
// holds the output lock only and reads Enabled without locking.
#pragma once

#include <cstdint>
#include <memory>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/SLThreadedFilter.h"

class TALCommonFilter : public TSLBasicThreadedEnableFilter {
 public:
  explicit TALCommonFilter(TComponent* AOwner = nullptr);
  ~TALCommonFilter() override;

  TALOWAudioSinkPin& GetInputPin() { return FInputPin; }
  TALOWAudioSourcePin& GetOutputPin() { return FOutputPin; }
  // The format of the running stream (a copy).
  TALWaveFormatExtensible GetWaveFormat() const;

 protected:
  virtual TOWNotifyResult SinkDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                       const IOWNotifyOperation& AOperation);
  virtual TOWNotifyResult SourceDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                         const IOWNotifyOperation& AOperation);
  // Runs FilterInternalOperation when ADoProcess.
  virtual void InternalOperation(const std::shared_ptr<IALAudioBuffer>& AInBuffer,
                                 std::shared_ptr<IALAudioBuffer>& AOutBuffer, bool& ASendOutputData, bool ADoProcess);
  // The processing of one buffer; nothing here (buffers pass unchanged).
  virtual void FilterInternalOperation(const std::shared_ptr<IALAudioBuffer>& AInBuffer,
                                       std::shared_ptr<IALAudioBuffer>& AOutBuffer, bool& ASendOutputData);
  virtual bool NeedsOutput() const { return true; }
  // AOperation is a TOWStartWaveOperation. A stream with a sample rate of 0 is refused with
  // ESLException: nothing can be timed or processed at that rate.
  virtual TOWNotifyResult AudioStreamStart(const IOWNotifyOperation& AOperation);
  virtual TOWNotifyResult MasterPump(const IOWNotifyOperation& AOperation);
  virtual bool CanStart() const { return true; }
  virtual TOWNotifyResult PumpRequest(const IOWNotifyOperation& AOperation);
  virtual TOWNotifyResult StartPump(const IOWNotifyOperation& AOperation);

  void StreamStop() override;
  // A disabled filter still passes its data on.
  bool AcceptsData() const override { return true; }
  TOWNotifyResult IntSingleOperation(const IOWNotifyOperation& AOperation) override;
  virtual TOWNotifyResult IntBufferOperation(const std::shared_ptr<IALAudioBuffer>& AInBuffer,
                                             std::shared_ptr<IALAudioBuffer> AOutBuffer);

  TALWaveFormatExtensible FWaveFormat{};  // input lock
  std::int64_t FCurrentTime = 0;          // input lock; 100 ns units
  bool FStartSent = false;                // input lock

 private:
  TOWNotifyResult DataOperation(const IOWNotifyOperation& AOperation);

  TALOWAudioSinkPin FInputPin;
  TALOWAudioSourcePin FOutputPin;
};
