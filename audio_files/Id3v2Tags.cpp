#include "audio_files/Id3v2Tags.h"

#include <cstring>
#include <vector>

#include "audio_files/TagFile.h"
#include "audio_files/TagText.h"

using namespace velmor::tags;

namespace {

struct TKeyPair {
  const char* New;  // versions 2.3 and 2.4
  const char* Old;  // version 2.2
};

// In the order of the fields and of the frames written.
constexpr TKeyPair kKeys[] = {{"TALB", "TAL"}, {"TPE1", "TP1"}, {"TCON", "TCO"}, {"TIT2", "TT2"},
                              {"TRCK", "TRK"}, {"TYER", "TYE"}, {"COMM", "COM"}, {"TCOM", "TCM"},
                              {"TENC", "TEN"}, {"TCOP", "TCR"}, {"TLAN", "TLA"}, {"WXXX", "WXX"}};

constexpr std::uint32_t kMaxSyncsafe = (1u << 28) - 1;

// Four 7-bit bytes, most significant first; false when a byte uses its top bit.
bool ReadSyncsafe(const std::uint8_t* B, std::uint32_t& Value) {
  Value = 0;
  for (int I = 0; I < 4; ++I) {
    if (B[I] & 0x80) return false;
    Value = (Value << 7) | B[I];
  }
  return true;
}

void PutSyncsafe(std::uint8_t* B, std::uint32_t Value) {
  for (int I = 3; I >= 0; --I) {
    B[I] = static_cast<std::uint8_t>(Value & 0x7F);
    Value >>= 7;
  }
}

std::uint32_t ReadBigEndian(const std::uint8_t* B, int Bytes) {
  std::uint32_t Value = 0;
  for (int I = 0; I < Bytes; ++I) Value = (Value << 8) | B[I];
  return Value;
}

// Flag bits each version leaves undefined.
bool FlagsValid(std::uint8_t Version, std::uint8_t Flags) {
  switch (Version) {
    case 2: return (Flags & 0x3F) == 0;
    case 3: return (Flags & 0x1F) == 0;
    case 4: return (Flags & 0x0F) == 0;
    default: return false;
  }
}

bool HeaderValid(const TId3v2TagsInfo& Info) {
  std::uint32_t Size;
  return std::memcmp(Info.ID, "ID3", 3) == 0 && Info.Revision != 0xFF && FlagsValid(Info.Version, Info.Flags) &&
         ReadSyncsafe(Info.Size, Size);
}

std::int64_t TotalLength(const TId3v2TagsInfo& Info) {
  std::uint32_t Size = 0;
  ReadSyncsafe(Info.Size, Size);
  return 10 + static_cast<std::int64_t>(Size) + ((Info.Flags & 0x10) ? 10 : 0);
}

}  // namespace

TId3v2Tags::TId3v2Tags() {
  for (const auto& Pair : kKeys) {
    AddId(Pair.New, TTagValue());
    AddId(Pair.Old, TTagValue());
  }
}

std::string_view TId3v2Tags::Key(TField Field) const { return FNew ? kKeys[Field].New : kKeys[Field].Old; }

bool TId3v2Tags::ReadTagsInfo(int File, TId3v2TagsInfo& Info) {
  const std::int64_t Position = FilePosition(File);
  if (Position < 0 || !ReadAllAt(File, Position, &Info, sizeof Info)) return false;
  SetFilePosition(File, Position + static_cast<std::int64_t>(sizeof Info));
  return HeaderValid(Info);
}

bool TId3v2Tags::Presents(int InFile) {
  const std::int64_t Position = FilePosition(InFile);
  TId3v2TagsInfo Info;
  const bool Found = Position >= 0 && ReadTagsInfo(InFile, Info);
  SetFilePosition(InFile, Position);
  return Found;
}

bool TId3v2Tags::ReadFromFile(int InFile) {
  if (!TAuTags::ReadFromFile(InFile)) return false;
  const std::int64_t Start = FilePosition(InFile);
  TId3v2TagsInfo Info;
  if (Start < 0 || !ReadTagsInfo(InFile, Info)) {
    SetFilePosition(InFile, Start);
    return false;
  }
  FNew = Info.Version != 2;
  const std::int64_t Total = TotalLength(Info);
  // A tag that claims more than the file holds is damaged: nothing of it is read.
  const bool Whole = FileSize(InFile) >= Start + Total;
  if (Whole) {
    std::uint32_t Size = 0;
    ReadSyncsafe(Info.Size, Size);
    ReadFrames(InFile, Start + 10, Start + 10 + Size, Info.Version);
  }
  SetFilePosition(InFile, Start + Total);
  return Whole;
}

void TId3v2Tags::ReadFrames(int File, std::int64_t Pos, std::int64_t End, std::uint8_t Version) {
  const std::int64_t HeaderBytes = Version == 2 ? 6 : 10;
  std::vector<std::uint8_t> Data;
  while (End - Pos >= HeaderBytes) {
    std::uint8_t Header[10];
    if (!ReadAllAt(File, Pos, Header, static_cast<std::size_t>(HeaderBytes))) return;
    if (Header[0] < 'A' || Header[0] > 'Z') return;  // padding or garbage
    std::uint32_t Size;
    if (Version == 2)
      Size = ReadBigEndian(Header + 3, 3);
    else if (Version == 3)
      Size = ReadBigEndian(Header + 4, 4);
    else if (!ReadSyncsafe(Header + 4, Size))
      return;
    Pos += HeaderBytes;
    if (Size == 0) continue;
    if (Size > End - Pos) return;
    Data.resize(Size);
    if (!ReadAllAt(File, Pos, Data.data(), Size)) return;
    Pos += Size;
    StoreFrame(std::string_view(reinterpret_cast<const char*>(Header), Version == 2 ? 3 : 4), Data.data(), Data.size());
  }
}

void TId3v2Tags::StoreFrame(std::string_view Id, const std::uint8_t* Data, std::size_t Bytes) {
  std::string_view Stored;
  for (int Field = 0; Field < kFieldCount; ++Field) {
    if (Field != kComment && Key(static_cast<TField>(Field)) == Id) Stored = Id;
  }
  if (Stored.empty() || Bytes == 0) return;  // other frames are passed over
  const std::string_view Text(reinterpret_cast<const char*>(Data) + 1, Bytes - 1);
  switch (Data[0]) {
    case 0: SetValue(Stored, TTagValue::Ansi(Latin1ToUtf8(UpToZero(Text)))); break;
    case 1: {
      // Either byte order, by its mark; none means little-endian.
      const bool Mark = Bytes >= 3 && ((Data[1] == 0xFF && Data[2] == 0xFE) || (Data[1] == 0xFE && Data[2] == 0xFF));
      const bool BigEndian = Mark && Data[1] == 0xFE;
      const std::size_t Skip = Mark ? 3 : 1;
      SetValue(Stored, TTagValue::Wide(Utf16ToUtf8(Data + Skip, Bytes - Skip, BigEndian)));
      break;
    }
    case 2: SetValue(Stored, TTagValue::Wide(Utf16ToUtf8(Data + 1, Bytes - 1, true))); break;
    case 3: SetValue(Stored, TTagValue::Wide(SanitizeUtf8(UpToZero(Text)))); break;
    default: break;
  }
}

bool TId3v2Tags::WriteToFile(int OutFile, bool Unicode) {
  if (!TAuTags::WriteToFile(OutFile, Unicode)) return false;
  std::vector<std::uint8_t> Tag(10);
  for (int Field = 0; Field < kFieldCount; ++Field) {
    if (Field == kComment) continue;
    const char* Id = kKeys[Field].New;
    const TTagValue Value = GetValue(Id);
    std::string Text = GetAsWideString(Id);
    if (Text.empty()) continue;
    // Latin-1 unless asked for Unicode, or the text does not fit in Latin-1.
    std::uint8_t Encoding = 3;
    if (!(Unicode && Value.Kind() == TTagValue::TKind::Wide) && FitsLatin1(Text)) {
      Text = Utf8ToLatin1(Text);
      Encoding = 0;
    }
    const std::size_t Bytes = 1 + Text.size();
    if (Bytes > kMaxSyncsafe) return false;
    std::uint8_t Header[10] = {};
    std::memcpy(Header, Id, 4);
    PutSyncsafe(Header + 4, static_cast<std::uint32_t>(Bytes));
    Tag.insert(Tag.end(), Header, Header + 10);
    Tag.push_back(Encoding);
    Tag.insert(Tag.end(), Text.begin(), Text.end());
  }
  // Padding of 1 to 16 bytes makes the whole tag a multiple of 16 bytes long.
  const std::size_t Padding = 16 - (Tag.size() % 16);
  Tag.resize(Tag.size() + Padding, 0);
  const std::size_t Size = Tag.size() - 10;
  if (Size > kMaxSyncsafe) return false;
  std::memcpy(Tag.data(), "ID3", 3);
  Tag[3] = 4;  // version 2.4.0, no flags
  Tag[4] = 0;
  Tag[5] = 0;
  PutSyncsafe(Tag.data() + 6, static_cast<std::uint32_t>(Size));
  return InsertAtStart(OutFile, Tag.data(), Tag.size());
}
