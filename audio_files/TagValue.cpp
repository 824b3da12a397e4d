/*
 * Builds tag values through the factories. Each sets the field it does not use to its default, so
 * the defaulted equality compares like with like.
 */
#include "audio_files/TagValue.h"

#include <utility>

TTagValue::TTagValue(TKind AKind, std::int64_t AInteger, std::string AText)
    : FKind(AKind), FInteger(AInteger), FText(std::move(AText)) {}

TTagValue TTagValue::Integer(std::int64_t AValue) { return {TKind::Integer, AValue, {}}; }
TTagValue TTagValue::Ansi(std::string AText) { return {TKind::Ansi, 0, std::move(AText)}; }
TTagValue TTagValue::Wide(std::string AText) { return {TKind::Wide, 0, std::move(AText)}; }
TTagValue TTagValue::Unicode(std::string AText) { return {TKind::Unicode, 0, std::move(AText)}; }
