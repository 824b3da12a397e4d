/*
 * Reads and writes ID3v2 tags at the start of a file. ReadFromFile checks the 10-byte header, then
 * ReadFrames walks the frame headers and hands each frame to StoreFrame, which keeps only the text
 * of the known fields. Field keys come from kKeys, indexed by TField, and Key picks the four- or
 * three-character column by FNew. ReadFromFile sets FNew from the header's version before any
 * frame is stored. WriteToFile always builds a version 2.4 tag from the four-character keys, pads
 * it, fills in the header last and inserts the block before the file's contents.
 */
#include "audio_files/Id3v2Tags.h"

#include <cstring>
#include <vector>

#include "audio_files/TagFile.h"
#include "audio_files/TagText.h"

using namespace velmor::tags;

namespace {

// One field's frame key in each key length; a row's index in kKeys is its TField value.
struct TKeyPair {
  const char* New;  // versions 2.3 and 2.4
  const char* Old;  // version 2.2
};

// In the order of the fields and of the frames written.
constexpr TKeyPair kKeys[] = {{"TALB", "TAL"}, {"TPE1", "TP1"}, {"TCON", "TCO"}, {"TIT2", "TT2"},
                              {"TRCK", "TRK"}, {"TYER", "TYE"}, {"COMM", "COM"}, {"TCOM", "TCM"},
                              {"TENC", "TEN"}, {"TCOP", "TCR"}, {"TLAN", "TLA"}, {"WXXX", "WXX"}};

// The largest value 28 bits can hold, which is the most a syncsafe size field can carry.
constexpr std::uint32_t kMaxSyncsafe = (1u << 28) - 1;

// Four 7-bit bytes, most significant first; false when a byte uses its top bit.
bool ReadSyncsafe(const std::uint8_t* AB, std::uint32_t& AValue) {
  AValue = 0;
  for (int I = 0; I < 4; ++I) {
    if (AB[I] & 0x80) return false;
    // Example: bytes 00 00 02 01 give (2 << 7) | 1 = 257.
    AValue = (AValue << 7) | AB[I];
  }
  return true;
}

// Writes the low 28 bits of Value, last byte first, so 257 becomes 00 00 02 01; higher bits are
// dropped, so callers check against kMaxSyncsafe first.
void PutSyncsafe(std::uint8_t* AB, std::uint32_t AValue) {
  for (int I = 3; I >= 0; --I) {
    AB[I] = static_cast<std::uint8_t>(AValue & 0x7F);
    AValue >>= 7;
  }
}

std::uint32_t ReadBigEndian(const std::uint8_t* AB, int ABytes) {
  std::uint32_t Value = 0;
  for (int I = 0; I < ABytes; ++I) Value = (Value << 8) | AB[I];
  return Value;
}

// Flag bits each version leaves undefined.
bool FlagsValid(std::uint8_t AVersion, std::uint8_t AFlags) {
  // Version 2 allows only the top two flag bits, version 3 the top three and version 4 the top
  // four; any other version is rejected.
  switch (AVersion) {
    case 2: return (AFlags & 0x3F) == 0;
    case 3: return (AFlags & 0x1F) == 0;
    case 4: return (AFlags & 0x0F) == 0;
    default: return false;
  }
}

// A header is accepted when it begins with "ID3", its revision byte is not 0xFF, its flags fit its
// version and every size byte keeps its top bit clear.
bool HeaderValid(const TId3v2TagsInfo& AInfo) {
  std::uint32_t Size;
  return std::memcmp(AInfo.ID, "ID3", 3) == 0 && AInfo.Revision != 0xFF && FlagsValid(AInfo.Version, AInfo.Flags) &&
         ReadSyncsafe(AInfo.Size, Size);
}

// Header, body and, when flag 0x10 is set, a 10-byte footer: a body of 257 with the footer flag
// gives 277.
std::int64_t TotalLength(const TId3v2TagsInfo& AInfo) {
  std::uint32_t Size = 0;
  ReadSyncsafe(AInfo.Size, Size);
  return 10 + static_cast<std::int64_t>(Size) + ((AInfo.Flags & 0x10) ? 10 : 0);
}

}  // namespace

// Registers every field under both its 2.3/2.4 key and its 2.2 key, so values read from either
// version have a slot.
TId3v2Tags::TId3v2Tags() {
  for (const auto& Pair : kKeys) {
    AddId(Pair.New, TTagValue());
    AddId(Pair.Old, TTagValue());
  }
}

std::string_view TId3v2Tags::Key(TField AField) const { return FNew ? kKeys[AField].New : kKeys[AField].Old; }

bool TId3v2Tags::ReadTagsInfo(int AFile, TId3v2TagsInfo& AInfo) {
  const std::int64_t Position = FilePosition(AFile);
  if (Position < 0 || !ReadAllAt(AFile, Position, &AInfo, sizeof AInfo)) return false;
  // The offset is moved past the 10 bytes after a full read, whether or not they make a valid
  // header.
  SetFilePosition(AFile, Position + static_cast<std::int64_t>(sizeof AInfo));
  return HeaderValid(AInfo);
}

bool TId3v2Tags::Presents(int AInFile) {
  const std::int64_t Position = FilePosition(AInFile);
  TId3v2TagsInfo Info;
  const bool Found = Position >= 0 && ReadTagsInfo(AInFile, Info);
  // Restored on both outcomes, so Presents only looks.
  SetFilePosition(AInFile, Position);
  return Found;
}

bool TId3v2Tags::ReadFromFile(int AInFile) {
  // The base class's read must succeed before anything of this tag is read.
  if (!TAuTags::ReadFromFile(AInFile)) return false;
  const std::int64_t Start = FilePosition(AInFile);
  TId3v2TagsInfo Info;
  if (Start < 0 || !ReadTagsInfo(AInFile, Info)) {
    SetFilePosition(AInFile, Start);
    return false;
  }
  // Set before ReadFrames, because StoreFrame matches frame IDs through Key, and a 2.2 tag's
  // three-character IDs match only the old column.
  FNew = Info.Version != 2;
  const std::int64_t Total = TotalLength(Info);
  // A tag that claims more than the file holds is damaged: nothing of it is read.
  const bool Whole = FileSize(AInFile) >= Start + Total;
  if (Whole) {
    std::uint32_t Size = 0;
    ReadSyncsafe(Info.Size, Size);
    // Frames lie between the 10-byte header and the end of the body; the footer is not read.
    ReadFrames(AInFile, Start + 10, Start + 10 + Size, Info.Version);
  }
  // Moves past the claimed tag even when it was damaged and nothing of it was read.
  SetFilePosition(AInFile, Start + Total);
  return Whole;
}

void TId3v2Tags::ReadFrames(int AFile, std::int64_t APos, std::int64_t AEnd, std::uint8_t AVersion) {
  // Version 2.2 frame headers are a 3-byte ID and a 3-byte size; later versions use a 4-byte ID, a
  // 4-byte size and 2 flag bytes.
  const std::int64_t HeaderBytes = AVersion == 2 ? 6 : 10;
  std::vector<std::uint8_t> Data;
  while (AEnd - APos >= HeaderBytes) {
    std::uint8_t Header[10];
    if (!ReadAllAt(AFile, APos, Header, static_cast<std::size_t>(HeaderBytes))) return;
    if (Header[0] < 'A' || Header[0] > 'Z') return;  // padding or garbage
    std::uint32_t Size;
    // Version 2.3 sizes are plain big-endian, version 2.4 sizes are syncsafe; a 2.4 size with a
    // top bit set ends the walk.
    if (AVersion == 2)
      Size = ReadBigEndian(Header + 3, 3);
    else if (AVersion == 3)
      Size = ReadBigEndian(Header + 4, 4);
    else if (!ReadSyncsafe(Header + 4, Size))
      return;
    APos += HeaderBytes;
    // An empty frame is skipped once its header is passed.
    if (Size == 0) continue;
    // A frame that runs past the tag's end stops the walk; frames read before it stay stored.
    if (Size > AEnd - APos) return;
    Data.resize(Size);
    if (!ReadAllAt(AFile, APos, Data.data(), Size)) return;
    APos += Size;
    // The frame ID is the header's first three or four bytes.
    StoreFrame(std::string_view(reinterpret_cast<const char*>(Header), AVersion == 2 ? 3 : 4), Data.data(),
               Data.size());
  }
}

void TId3v2Tags::StoreFrame(std::string_view AId, const std::uint8_t* AData, std::size_t ABytes) {
  std::string_view Stored;
  // Finds the field whose key for the current version equals the ID; comment frames are never
  // matched, so comments are not read from the file.
  for (int Field = 0; Field < kFieldCount; ++Field) {
    if (Field != kComment && Key(static_cast<TField>(Field)) == AId) Stored = AId;
  }
  if (Stored.empty() || ABytes == 0) return;  // other frames are passed over
  const std::string_view Text(reinterpret_cast<const char*>(AData) + 1, ABytes - 1);
  // The first payload byte names the encoding: 0 Latin-1, 1 UTF-16 with an optional byte-order
  // mark, 2 big-endian UTF-16, 3 UTF-8; any other value stores nothing.
  switch (AData[0]) {
    case 0: SetValue(Stored, TTagValue::Ansi(Latin1ToUtf8(UpToZero(Text)))); break;
    case 1: {
      // Either byte order, by its mark; none means little-endian.
      const bool Mark =
          ABytes >= 3 && ((AData[1] == 0xFF && AData[2] == 0xFE) || (AData[1] == 0xFE && AData[2] == 0xFF));
      // Example: payload 01 FE FF is big-endian with text from byte 3; 01 FF FE is little-endian
      // from byte 3; 01 41 00 has no mark and is read little-endian from byte 1.
      const bool BigEndian = Mark && AData[1] == 0xFE;
      const std::size_t Skip = Mark ? 3 : 1;
      SetValue(Stored, TTagValue::Wide(Utf16ToUtf8(AData + Skip, ABytes - Skip, BigEndian)));
      break;
    }
    case 2: SetValue(Stored, TTagValue::Wide(Utf16ToUtf8(AData + 1, ABytes - 1, true))); break;
    case 3: SetValue(Stored, TTagValue::Wide(SanitizeUtf8(UpToZero(Text)))); break;
    default: break;
  }
}

bool TId3v2Tags::WriteToFile(int AOutFile, bool AUnicode) {
  if (!TAuTags::WriteToFile(AOutFile, AUnicode)) return false;
  std::vector<std::uint8_t> Tag(10);
  for (int Field = 0; Field < kFieldCount; ++Field) {
    // Comments are never written, and frames are always written under the 2.3/2.4 keys.
    if (Field == kComment) continue;
    const char* Id = kKeys[Field].New;
    const TTagValue Value = GetValue(Id);
    std::string Text = GetAsWideString(Id);
    if (Text.empty()) continue;
    // Latin-1 unless asked for Unicode, or the text does not fit in Latin-1.
    std::uint8_t Encoding = 3;
    // Only a value stored as wide text with AUnicode set, or text outside Latin-1, is written as
    // UTF-8 (encoding 3).
    if (!(AUnicode && Value.Kind() == TTagValue::TKind::Wide) && FitsLatin1(Text)) {
      Text = Utf8ToLatin1(Text);
      Encoding = 0;
    }
    // One encoding byte plus the text; a frame too big for a syncsafe size fails the whole write
    // before anything is written.
    const std::size_t Bytes = 1 + Text.size();
    if (Bytes > kMaxSyncsafe) return false;
    std::uint8_t Header[10] = {};
    // The frame's two flag bytes stay zero.
    std::memcpy(Header, Id, 4);
    PutSyncsafe(Header + 4, static_cast<std::uint32_t>(Bytes));
    Tag.insert(Tag.end(), Header, Header + 10);
    Tag.push_back(Encoding);
    Tag.insert(Tag.end(), Text.begin(), Text.end());
  }
  // Padding of 1 to 16 bytes makes the whole tag a multiple of 16 bytes long.
  const std::size_t Padding = 16 - (Tag.size() % 16);
  // Example: 10 header bytes plus one 27-byte frame make 37; 37 % 16 = 5, so 11 zero bytes bring
  // the tag to 48.
  Tag.resize(Tag.size() + Padding, 0);
  // The header's size counts everything after the 10 header bytes, padding included.
  const std::size_t Size = Tag.size() - 10;
  if (Size > kMaxSyncsafe) return false;
  // The 10 bytes reserved at the start of Tag are filled in only now that the size is known.
  std::memcpy(Tag.data(), "ID3", 3);
  Tag[3] = 4;  // version 2.4.0, no flags
  Tag[4] = 0;
  Tag[5] = 0;
  PutSyncsafe(Tag.data() + 6, static_cast<std::uint32_t>(Size));
  return InsertAtStart(AOutFile, Tag.data(), Tag.size());
}
