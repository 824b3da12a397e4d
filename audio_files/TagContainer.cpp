#include "audio_files/TagContainer.h"

#include <algorithm>

#include "audio_files/TagText.h"

using velmor::tags::CompareNoCase;

namespace {

bool KeyLess(const std::pair<std::string, TTagValue>& Entry, std::string_view Id) {
  return CompareNoCase(Entry.first, Id) < 0;
}

}  // namespace

void TAuTags::Assign(const TAuTags& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& [Key, Value] : Source.FValues) SetValue(Key, Value);
}

void TAuTags::AssignTo(TAuTags& Dest) const { Dest.Assign(*this); }

bool TAuTags::Presents(int InFile) { return InFile >= 0; }

bool TAuTags::ReadFromFile(int InFile) {
  Clear();
  return InFile >= 0;
}

bool TAuTags::WriteToFile(int OutFile, bool /*Unicode*/) { return OutFile >= 0; }

std::vector<TAuTags::TEntry>::const_iterator TAuTags::Find(std::string_view Id) const {
  const auto It = std::lower_bound(FValues.begin(), FValues.end(), Id, KeyLess);
  if (It != FValues.end() && CompareNoCase(It->first, Id) == 0) return It;
  return FValues.end();
}

bool TAuTags::AddId(std::string_view Id, const TTagValue& Default) {
  const auto It = std::lower_bound(FValues.begin(), FValues.end(), Id, KeyLess);
  if (It == FValues.end() || CompareNoCase(It->first, Id) != 0) FValues.insert(It, TEntry(std::string(Id), Default));
  return !Id.empty();
}

std::string TAuTags::GetId(int Index) const {
  if (Index < 0 || Index >= GetIdCount()) return {};
  return FValues[static_cast<std::size_t>(Index)].first;
}

TTagValue TAuTags::GetValue(std::string_view Id) const {
  const auto It = Find(Id);
  return It == FValues.end() ? TTagValue() : It->second;
}

void TAuTags::SetValue(std::string_view Id, const TTagValue& Value) {
  const auto It = Find(Id);
  if (It == FValues.end()) return;
  auto& Stored = FValues[static_cast<std::size_t>(It - FValues.begin())].second;
  if (Stored == Value) return;
  Stored = Value;
  FEmpty = false;
  FChanged = true;
}

std::int32_t TAuTags::GetAsInteger(std::string_view Id) const {
  const TTagValue V = GetValue(Id);
  if (V.IsInteger()) return static_cast<std::int32_t>(V.IntegerValue());
  std::int32_t Parsed = 0;
  if (V.IsText() && velmor::tags::ParseInt32(V.Text(), Parsed)) return Parsed;
  return 0;
}

std::string TAuTags::GetAsString(std::string_view Id) const {
  const TTagValue V = GetValue(Id);
  switch (V.Kind()) {
    case TTagValue::TKind::Integer: return std::to_string(V.IntegerValue());
    case TTagValue::TKind::Ansi:
    case TTagValue::TKind::Wide: return V.Text();
    default: return {};
  }
}

std::string TAuTags::GetAsWideString(std::string_view Id) const {
  const TTagValue V = GetValue(Id);
  if (V.Kind() == TTagValue::TKind::Unicode) return V.Text();
  return GetAsString(Id);
}

void TAuTags::Clear() {
  for (auto& Entry : FValues) Entry.second = TTagValue();
  FEmpty = true;
  FChanged = true;
}
