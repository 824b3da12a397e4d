#include "audio_files/TagValue.h"

#include <utility>

TTagValue TTagValue::Integer(std::int64_t Value) {
  TTagValue V;
  V.FKind = TKind::Integer;
  V.FInteger = Value;
  return V;
}

TTagValue TTagValue::Ansi(std::string Text) {
  TTagValue V;
  V.FKind = TKind::Ansi;
  V.FText = std::move(Text);
  return V;
}

TTagValue TTagValue::Wide(std::string Text) {
  TTagValue V;
  V.FKind = TKind::Wide;
  V.FText = std::move(Text);
  return V;
}

TTagValue TTagValue::Unicode(std::string Text) {
  TTagValue V;
  V.FKind = TKind::Unicode;
  V.FText = std::move(Text);
  return V;
}
