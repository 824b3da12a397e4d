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
  virtual void Assign(const TAuTags& Source);
  virtual void AssignTo(TAuTags& Dest) const;

  // File operations on a file descriptor; the base only tests that it is valid
  // (ReadFromFile also clears the container).
  virtual bool Presents(int InFile);
  virtual bool ReadFromFile(int InFile);
  virtual bool WriteToFile(int OutFile, bool Unicode);

  // Adds a key with its default value unless it exists; false for an empty key.
  bool AddId(std::string_view Id, const TTagValue& Default);
  int GetIdCount() const { return static_cast<int>(FValues.size()); }
  std::string GetId(int Index) const;

  TTagValue GetValue(std::string_view Id) const;
  // Unknown keys are ignored; a different value marks the container changed.
  void SetValue(std::string_view Id, const TTagValue& Value);

  // An integer as such, integer text converted, else 0.
  std::int32_t GetAsInteger(std::string_view Id) const;
  // Integers in decimal, ANSI or wide text as it is; '' otherwise.
  std::string GetAsString(std::string_view Id) const;
  // The same, Unicode text included.
  std::string GetAsWideString(std::string_view Id) const;

  void Clear();
  bool Empty() const { return FEmpty; }
  bool Changed() const { return FChanged; }

 protected:
  std::string GetWide(std::string_view Id) const { return GetAsWideString(Id); }
  void SetWide(std::string_view Id, std::string Text) { SetValue(Id, TTagValue::Wide(std::move(Text))); }
  std::string GetAnsi(std::string_view Id) const { return GetAsString(Id); }
  void SetAnsi(std::string_view Id, std::string Text) { SetValue(Id, TTagValue::Ansi(std::move(Text))); }

 private:
  using TEntry = std::pair<std::string, TTagValue>;
  std::vector<TEntry>::const_iterator Find(std::string_view Id) const;

  std::vector<TEntry> FValues;  // sorted by key, case-insensitively
  bool FEmpty = true;
  bool FChanged = false;
};
