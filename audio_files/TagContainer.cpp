/*
 * Keeps one vector of key/value pairs sorted case-insensitively and finds keys in it by binary
 * search through KeyLess. Only AddId inserts keys; SetValue, Clear and Assign change the values of
 * keys already present. SetValue and Clear keep the Empty and Changed flags, and the base file
 * methods only check the descriptor.
 */
#include "audio_files/TagContainer.h"

#include <algorithm>

#include "audio_files/TagText.h"

using velmor::tags::CompareNoCase;

namespace {

// Compares a stored key with a string_view, so lookups through lower_bound need not build a
// std::string.
bool KeyLess(const std::pair<std::string, TTagValue>& AEntry, std::string_view AId) {
  return CompareNoCase(AEntry.first, AId) < 0;
}

}  // namespace

void TAuTags::Assign(const TAuTags& ASource) {
  // Without this guard, Clear would wipe the source before anything was copied.
  if (&ASource == this) return;
  Clear();
  // Goes through SetValue, so keys this container lacks are dropped.
  for (const auto& [Key, Value] : ASource.FValues) SetValue(Key, Value);
}

void TAuTags::AssignTo(TAuTags& ADest) const { ADest.Assign(*this); }

bool TAuTags::Presents(int AInFile) { return AInFile >= 0; }

bool TAuTags::ReadFromFile(int AInFile) {
  Clear();
  return AInFile >= 0;
}

bool TAuTags::WriteToFile(int AOutFile, bool /*Unicode*/) { return AOutFile >= 0; }

std::vector<TAuTags::TEntry>::const_iterator TAuTags::Find(std::string_view AId) const {
  // lower_bound gives the first key not below AId; the equality test then confirms a match, so
  // "title" finds a stored "TITLE".
  const auto It = std::lower_bound(FValues.begin(), FValues.end(), AId, KeyLess);
  if (It != FValues.end() && CompareNoCase(It->first, AId) == 0) return It;
  return FValues.end();
}

bool TAuTags::AddId(std::string_view AId, const TTagValue& ADefault) {
  const auto It = std::lower_bound(FValues.begin(), FValues.end(), AId, KeyLess);
  // Inserting at the lower_bound position keeps the vector sorted. An existing key keeps its
  // current value and ADefault is ignored.
  if (It == FValues.end() || CompareNoCase(It->first, AId) != 0) FValues.insert(It, TEntry(std::string(AId), ADefault));
  return !AId.empty();
}

std::string TAuTags::GetId(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetIdCount()) return {};
  return FValues[static_cast<std::size_t>(AIndex)].first;
}

TTagValue TAuTags::GetValue(std::string_view AId) const {
  const auto It = Find(AId);
  return It == FValues.end() ? TTagValue() : It->second;
}

void TAuTags::SetValue(std::string_view AId, const TTagValue& AValue) {
  const auto It = Find(AId);
  if (It == FValues.end()) return;
  // Turns the const_iterator from Find into an index to reach the entry through a non-const
  // reference.
  auto& Stored = FValues[static_cast<std::size_t>(It - FValues.begin())].second;
  // Equality covers kind as well as content, so an Ansi "x" stored over a Wide "x" still counts as
  // a change.
  if (Stored == AValue) return;
  Stored = AValue;
  FEmpty = false;
  FChanged = true;
}

std::int32_t TAuTags::GetAsInteger(std::string_view AId) const {
  const TTagValue V = GetValue(AId);
  if (V.IsInteger()) return static_cast<std::int32_t>(V.IntegerValue());
  std::int32_t Parsed = 0;
  // Text such as "12" gives 12; "12a", " 12" or a value beyond 32 bits fails ParseInt32 and falls
  // through to 0.
  if (V.IsText() && velmor::tags::ParseInt32(V.Text(), Parsed)) return Parsed;
  return 0;
}

std::string TAuTags::GetAsString(std::string_view AId) const {
  const TTagValue V = GetValue(AId);
  switch (V.Kind()) {
    case TTagValue::TKind::Integer: return std::to_string(V.IntegerValue());
    case TTagValue::TKind::Ansi:
    case TTagValue::TKind::Wide: return V.Text();
    default: return {};
  }
}

std::string TAuTags::GetAsWideString(std::string_view AId) const {
  const TTagValue V = GetValue(AId);
  if (V.Kind() == TTagValue::TKind::Unicode) return V.Text();
  return GetAsString(AId);
}

void TAuTags::Clear() {
  // The keys stay; only their values go back to null.
  for (auto& Entry : FValues) Entry.second = TTagValue();
  FEmpty = true;
  FChanged = true;
}
