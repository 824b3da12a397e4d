// The base of every tag container: a fixed set of keys, each holding one value.
// Keys compare without regard to case and enumerate in that sorted order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_files/TagValue.h"

class TAuTags {
 public:
  TAuTags() = default;
  virtual ~TAuTags() = default;
  // Containers copy their values with Assign, never by slicing.
  TAuTags(const TAuTags&) = delete;
  TAuTags& operator=(const TAuTags&) = delete;

  // Clears, then copies the values of the keys both containers have.
  virtual void Assign(const TAuTags& ASource);
  virtual void AssignTo(TAuTags& ADest) const;

  // File operations on a file descriptor; the base only tests that it is valid
  // (ReadFromFile also clears the container).
  virtual bool Presents(int AInFile);
  virtual bool ReadFromFile(int AInFile);
  virtual bool WriteToFile(int AOutFile, bool AUnicode);

  // Adds a key with its default value unless it exists; false for an empty key.
  bool AddId(std::string_view AId, const TTagValue& ADefault);
  int GetIdCount() const { return static_cast<int>(FValues.size()); }
  std::string GetId(int AIndex) const;

  TTagValue GetValue(std::string_view AId) const;
  // Unknown keys are ignored; a different value marks the container changed.
  void SetValue(std::string_view AId, const TTagValue& AValue);

  // An integer as such, integer text converted, else 0.
  std::int32_t GetAsInteger(std::string_view AId) const;
  // Integers in decimal, ANSI or wide text as it is; '' otherwise.
  std::string GetAsString(std::string_view AId) const;
  // The same, Unicode text included.
  std::string GetAsWideString(std::string_view AId) const;

  void Clear();
  bool Empty() const { return FEmpty; }
  bool Changed() const { return FChanged; }

 protected:
  std::string GetWide(std::string_view AId) const { return GetAsWideString(AId); }
  void SetWide(std::string_view AId, std::string AText) { SetValue(AId, TTagValue::Wide(std::move(AText))); }
  std::string GetAnsi(std::string_view AId) const { return GetAsString(AId); }
  void SetAnsi(std::string_view AId, std::string AText) { SetValue(AId, TTagValue::Ansi(std::move(AText))); }

 private:
  using TEntry = std::pair<std::string, TTagValue>;
  std::vector<TEntry>::const_iterator Find(std::string_view AId) const;

  std::vector<TEntry> FValues;  // sorted by key, case-insensitively
  bool FEmpty = true;
  bool FChanged = false;
};
