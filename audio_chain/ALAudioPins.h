// The audio pins: they carry the IOWALAudioStream type (starts with a wave format, audio
// buffers, stops and the stream messages of OWOperations.h).
//
// TALOWAudioSourcePin also remembers the last resume since the last stop: a sink connected
// later receives the last start, then that resume. TALOWAudioSinkPin::MasterPump(Sender) asks
// upstream for one more buffer; call it without holding your component's locks.
#pragma once

#include <vector>

#include "platform/pack/SLStreamPins.h"

extern const TOWDataType IOWALAudioStream;  // {1D5BD085-492E-4979-8F76-9C97D5C3C5B6}

class TALOWAudioSinkPin : public TSLOWSinkPin {
 public:
  TALOWAudioSinkPin(TObject* AOwner, TOWPinDispatch ADispatch)
      : TSLOWSinkPin(AOwner, &IOWALAudioStream, std::move(ADispatch)) {}

  // Sends a master pump message with Pump = ASender upstream.
  TOWNotifyResult MasterPump(TObject* ASender);
};

class TALOWAudioSourcePin : public TSLOWSourcePin {
 public:
  TALOWAudioSourcePin(TObject* AOwner, TOWPinDispatch ADispatch)
      : TSLOWSourcePin(AOwner, &IOWALAudioStream, std::move(ADispatch)) {}

  IOWNotifyOperation GetResumeOperation() const;

 protected:
  void Remember(const IOWNotifyOperation& AOperation) override;
  void AppendReplay(std::vector<IOWNotifyOperation>& AReplay) const override;

 private:
  IOWNotifyOperation FResumeOperation;  // guarded by the pin's data lock
};
