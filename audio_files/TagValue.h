// One tag value: null, an integer, or text of one of three kinds. All text is held
// as UTF-8; the kind only records how the value was set, which some writers test.
#pragma once

#include <cstdint>
#include <string>

class TTagValue {
 public:
  enum class TKind { Null, Integer, Ansi, Wide, Unicode };

  TTagValue() = default;
  static TTagValue Integer(std::int64_t AValue);
  static TTagValue Ansi(std::string AText);
  static TTagValue Wide(std::string AText);
  static TTagValue Unicode(std::string AText);

  TKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == TKind::Null; }
  bool IsInteger() const { return FKind == TKind::Integer; }
  bool IsText() const { return FKind == TKind::Ansi || FKind == TKind::Wide || FKind == TKind::Unicode; }
  std::int64_t IntegerValue() const { return FInteger; }
  const std::string& Text() const { return FText; }

  // Same kind and same content.
  bool operator==(const TTagValue& AOther) const = default;

 private:
  TTagValue(TKind AKind, std::int64_t AInteger, std::string AText);

  TKind FKind = TKind::Null;
  std::int64_t FInteger = 0;
  std::string FText;
};
