#pragma once
// The decoder bases of the audio chain: a threaded filter with a binary input pin (packet
// blocks come in), and its audio form with an audio output pin.
//
// TALBasicAudioDecompressor answers messages from downstream: a master pump is passed
// upstream, then asked again with a fresh identifier while no buffer has been sent, the
// stream is open and each request still brings data from upstream; without an upstream, a
// query is answered with an ignore-stream message and anything else is handled as if it came
// from upstream. Descendants set FDataPumped when they send a buffer, FOpened while a stream
// runs, and count the data messages that arrive (NoteDataArrived).

#include <atomic>
#include <cstdint>

#include "audio_chain/ALAudioPins.h"
#include "platform/pack/SLStreamPins.h"
#include "platform/pack/SLThreadedFilter.h"

class TALBasicDecompressor : public TSLBasicThreadedEnableFilter {
 public:
  explicit TALBasicDecompressor(TComponent* AOwner = nullptr);
  ~TALBasicDecompressor() override;

  TSLOWBinarySinkPin& GetInputPin() { return FInputPin; }

 protected:
  virtual TOWNotifyResult SinkDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                       const IOWNotifyOperation& AOperation) = 0;

  TSLOWBinarySinkPin FInputPin;
};

class TALBasicAudioDecompressor : public TALBasicDecompressor {
 public:
  explicit TALBasicAudioDecompressor(TComponent* AOwner = nullptr);
  ~TALBasicAudioDecompressor() override;

  TALOWAudioSourcePin& GetOutputPin() { return FOutputPin; }

 protected:
  virtual TOWNotifyResult SourceDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                         const IOWNotifyOperation& AOperation);
  void NoteDataArrived() { ++FDataArrived; }

  TALOWAudioSourcePin FOutputPin;
  std::atomic<bool> FDataPumped{false};
  std::atomic<bool> FOpened{false};

 private:
  std::atomic<std::uint64_t> FDataArrived{0};
};
