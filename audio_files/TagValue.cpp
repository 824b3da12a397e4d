#include "audio_files/TagValue.h"

#include <utility>

TTagValue::TTagValue(TKind Kind, std::int64_t Integer, std::string Text)
    : FKind(Kind), FInteger(Integer), FText(std::move(Text)) {}

TTagValue TTagValue::Integer(std::int64_t Value) { return {TKind::Integer, Value, {}}; }
TTagValue TTagValue::Ansi(std::string Text) { return {TKind::Ansi, 0, std::move(Text)}; }
TTagValue TTagValue::Wide(std::string Text) { return {TKind::Wide, 0, std::move(Text)}; }
TTagValue TTagValue::Unicode(std::string Text) { return {TKind::Unicode, 0, std::move(Text)}; }
