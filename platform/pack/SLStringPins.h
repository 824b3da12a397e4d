// String pins: text with the time it belongs to (caption lines of a media file).
//
//   TSLOWStringSourcePin text(this, {});
//   text.Notify(std::make_shared<TOWSLTimeSuppliedStringOperation>("line", begin, end));
#pragma once

#include <cstdint>
#include <string>

#include "platform/pack/SLStreamPins.h"

extern const TOWDataType IOWStringStream;

// A string; Begin and End in 100 ns units.
class TOWSLStringOperation : public TOWNotifyOperation {
 public:
  explicit TOWSLStringOperation(std::string AValue) : FValue(std::move(AValue)) {}
  const std::string& GetValue() const { return FValue; }

 private:
  const std::string FValue;
};

class TOWSLTimeSuppliedStringOperation : public TOWSLStringOperation {
 public:
  TOWSLTimeSuppliedStringOperation(std::string AValue, std::int64_t ABegin, std::int64_t AEnd)
      : TOWSLStringOperation(std::move(AValue)), FBegin(ABegin), FEnd(AEnd) {}
  std::int64_t GetBegin() const { return FBegin; }
  std::int64_t GetEnd() const { return FEnd; }

 private:
  const std::int64_t FBegin;
  const std::int64_t FEnd;
};

class TSLOWStringSourcePin : public TSLOWSourcePin {
 public:
  TSLOWStringSourcePin(TObject* AOwner, TOWPinDispatch ADispatch)
      : TSLOWSourcePin(AOwner, &IOWStringStream, std::move(ADispatch)) {}
};

class TSLOWStringSinkPin : public TSLOWSinkPin {
 public:
  TSLOWStringSinkPin(TObject* AOwner, TOWPinDispatch ADispatch)
      : TSLOWSinkPin(AOwner, &IOWStringStream, std::move(ADispatch)) {}
};
