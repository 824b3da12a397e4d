// Small pin fixtures for the framework tests: a sink that records what reaches it, and a
// source whose handler records what comes back upstream.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pack/SLComponents.h"
#include "platform/pack/SLStreamPins.h"

// One notification the sink received: the operation and whether it came with a new link.
struct TRecord {
  IOWNotifyOperation Operation;
  bool NewLink;
};

// Its pin's handler records each operation, calls OnMessage if one is set, and answers with
// Result, so a test chooses the sink's reply.
class TRecordingSink : public TObject {
 public:
  explicit TRecordingSink(TOWDataTypeID AType = &IOWStream)
      : Pin(this, AType,
            [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState AState, const IOWNotifyOperation& AOperation) {
              Records.push_back({AOperation, AState.NewLink});
              if (OnMessage) {
                OnMessage(AOperation);
              }
              return Result;
            }) {}

  template <class T>
  int Count() const {
    int n = 0;
    for (const auto& r : Records) {
      n += r.Operation->Is<T>() ? 1 : 0;
    }
    return n;
  }

  std::vector<TRecord> Records;
  std::function<void(const IOWNotifyOperation&)> OnMessage;
  TOWNotifyResult Result;
  // Declared last, the pin is built after, and destroyed before, the members its handler uses.
  TSLOWSinkPin Pin;
};

// Send builds an operation of type T, notifies it through the pin, keeps the answer in LastResult
// and returns the operation. Whatever comes back upstream is recorded and answered with a default
// result.
class TScriptedSource : public TObject {
 public:
  explicit TScriptedSource(TOWDataTypeID AType = &IOWStream)
      : Pin(this, AType, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          Upstream.push_back(AOperation);
          if (OnUpstream) {
            OnUpstream(AOperation);
          }
          return TOWNotifyResult{};
        }) {}

  template <class T, class... A>
  std::shared_ptr<T> Send(A&&... AArgs) {
    auto op = std::make_shared<T>(std::forward<A>(AArgs)...);
    LastResult = Pin.Notify(op);
    return op;
  }

  std::vector<IOWNotifyOperation> Upstream;
  std::function<void(const IOWNotifyOperation&)> OnUpstream;
  TOWNotifyResult LastResult;
  TSLOWSourcePin Pin;
};
