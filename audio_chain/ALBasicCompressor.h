// The encoder bases of the chain: a filter with a binary output (TALBasicCompressor) and an
// audio input (TALBasicAudioCompressor). Messages from downstream go upstream while the input
// is connected; without an upstream a query is answered with an ignore-stream message and any
// other message is handled as if it came from upstream.
#pragma once

#include <memory>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "platform/pack/SLStreamPins.h"
#include "platform/pack/SLThreadedFilter.h"

class TALBasicCompressor : public TSLBasicThreadedEnableFilter {
 public:
  explicit TALBasicCompressor(TComponent* AOwner = nullptr);
  ~TALBasicCompressor() override;

  TSLOWBinarySourcePin& GetOutputPin() { return FOutputPin; }

 protected:
  virtual TOWNotifyResult SourceDispatch(const IOWNotifyOperation& AOperation);

 private:
  TSLOWBinarySourcePin FOutputPin;
};

class TALBasicAudioCompressor : public TALBasicCompressor {
 public:
  explicit TALBasicAudioCompressor(TComponent* AOwner = nullptr);
  ~TALBasicAudioCompressor() override;

  TALOWAudioSinkPin& GetInputPin() { return FInputPin; }

 protected:
  virtual TOWNotifyResult SinkDispatch(const IOWNotifyOperation& AOperation) = 0;
  TOWNotifyResult SourceDispatch(const IOWNotifyOperation& AOperation) override;
  // A data message, as an audio buffer sharing its data.
  TOWNotifyResult IntSingleOperation(const IOWNotifyOperation& AOperation) override;
  virtual void IntSingleBufferOperation(const std::shared_ptr<IALAudioBuffer>& ABuffer);

 private:
  TALOWAudioSinkPin FInputPin;
};
