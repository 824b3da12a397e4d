// Graph pins: a media-graph wrapper announces that its graph changed (built or torn down),
// so views connected to it read the graph again. A stop tells them the wrapper is going.
//
//   TOWMLGraphSourcePin graphPin(this);
//   graphPin.GraphChanged();
//   TOWMLGraphSinkPin view(this, [](auto*, auto, auto, auto& op) { ... });
#pragma once

#include "platform/pack/SLStreamPins.h"

extern const TOWDataType IOWMLGraphStream;

class TOWMLGraphChangeOperation : public TOWNotifyOperation {};

class TOWMLGraphSourcePin : public TSLOWSourcePin {
 public:
  explicit TOWMLGraphSourcePin(TObject* AOwner, TOWPinDispatch ADispatch = {})
      : TSLOWSourcePin(AOwner, &IOWMLGraphStream, std::move(ADispatch)) {}
  TOWNotifyResult GraphChanged() { return Notify(std::make_shared<TOWMLGraphChangeOperation>()); }
};

class TOWMLGraphSinkPin : public TSLOWSinkPin {
 public:
  TOWMLGraphSinkPin(TObject* AOwner, TOWPinDispatch ADispatch)
      : TSLOWSinkPin(AOwner, &IOWMLGraphStream, std::move(ADispatch)) {}
};
