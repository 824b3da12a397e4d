// Stream pins: the source and sink pins the stream components use.
//
// TSLOWSourcePin remembers the last start message it sent (any TOWStartOperation) and sends
// it to a sink that connects later, before anything else; a stop (end stop included) clears
// it, so a sink connected after a stop gets no stale start. Descendants can remember more
// (Remember / AppendReplay). SubmitBuffer, Stop, EndStop and FileEndNoStop build and send
// the message. Binary pins carry byte blocks (the Ogg packet streams).
//
//   TSLOWSourcePin out(this, &IOWStream, [this](auto*, auto, auto, auto& op) { ... });
//   out.Notify(std::make_shared<TOWStartSampleRateOperation>(44100));
#pragma once

#include <mutex>
#include <vector>

#include "platform/pack/OWPins.h"

class TSLOWSourcePin : public TOWSourcePin {
 public:
  using TOWSourcePin::TOWSourcePin;

  bool Connect(TOWSinkPin& ASink) override;
  TOWNotifyResult Notify(const IOWNotifyOperation& AOperation) override;

  // A data message; Samples is the buffer's GetSize, or 1 for data that is not a data buffer.
  TOWNotifyResult SubmitBuffer(std::shared_ptr<ISLData> AData);
  TOWNotifyResult Stop();
  TOWNotifyResult EndStop();
  TOWNotifyResult FileEndNoStop();

  // The start message a new sink would receive (null when none).
  IOWNotifyOperation GetStartOperation() const;

 protected:
  // Both run under the pin's data lock. Remember sees every message before it is sent;
  // AppendReplay lists what a new sink receives, in order.
  virtual void Remember(const IOWNotifyOperation& AOperation);
  virtual void AppendReplay(std::vector<IOWNotifyOperation>& AReplay) const;

  mutable std::mutex FDataLock;

 private:
  IOWNotifyOperation FStartOperation;
};

class TSLOWSinkPin : public TOWSinkPin {
 public:
  using TOWSinkPin::TOWSinkPin;
};

extern const TOWDataType IOWBinaryStream;

class TSLOWBinarySourcePin : public TSLOWSourcePin {
 public:
  TSLOWBinarySourcePin(TObject* AOwner, TOWPinDispatch ADispatch)
      : TSLOWSourcePin(AOwner, &IOWBinaryStream, std::move(ADispatch)) {}
};

class TSLOWBinarySinkPin : public TSLOWSinkPin {
 public:
  TSLOWBinarySinkPin(TObject* AOwner, TOWPinDispatch ADispatch)
      : TSLOWSinkPin(AOwner, &IOWBinaryStream, std::move(ADispatch)) {}
};
