/*
 * Registers the APEv2 key names in TAPEv2Tags and reads an APEv2 tag from the end of a byte
 * source. ReadApe2Tags checks the 32-byte footer, then walks the items from the tag's start up to
 * the footer. Each wanted text item goes to StoreItem, which routes it to the matching setter.
 * Every read is bounded by the stream size taken once at the start, and any bound that fails ends
 * the walk while keeping the items already stored.
 */
#include "audio_files/APEv2Tags.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "audio_files/TagText.h"

namespace {

constexpr const char* kKeys[] = {"Artist",       "Composer",        "Album",    "Debut album", "Publisher",
                                 "Conductor",    "Copyright",       "ISBN",     "ISRC",        "EAN/UPC",
                                 "LC",           "Catalog",         "Language", "Genre",       "Year",
                                 "Record Date",  "Record Location", "File",     "Related",     "Abstract",
                                 "Bibliography", "Track",           "Title",    "Subtitle",    "Comment"};

constexpr std::int64_t kFooterBytes = 32;
constexpr std::size_t kKeyBuffer = 512;  // a key and its zero

// Bytes are least significant first; the last byte is widened before its 24-bit shift so that a
// top bit of 1 does not land in an int's sign bit.
std::uint32_t LittleEndian32(const std::uint8_t* AB) {
  return AB[0] | (AB[1] << 8) | (AB[2] << 16) | (static_cast<std::uint32_t>(AB[3]) << 24);
}

// Only these seven keys are read, and the comparison is exact, so an item keyed "artist" is
// skipped.
bool Wanted(std::string_view AKey) {
  for (const char* Name : {"Artist", "Album", "Copyright", "Genre", "Year", "Track", "Title"})
    if (AKey == Name) return true;
  return false;
}

void StoreItem(TAPEv2Tags& ATags, std::string_view AKey, std::string AValue) {
  if (AKey == "Artist")
    ATags.SetArtist(std::move(AValue));
  else if (AKey == "Album")
    ATags.SetAlbum(std::move(AValue));
  else if (AKey == "Copyright")
    ATags.SetCopyright(std::move(AValue));
  else if (AKey == "Genre")
    ATags.SetGenre(std::move(AValue));
  else if (AKey == "Year")
    ATags.SetYear(std::move(AValue));
  else if (AKey == "Track")
    ATags.SetTrack(std::move(AValue));
  else if (AKey == "Title")
    ATags.SetTitle(std::move(AValue));
}

}  // namespace

TAPEv2Tags::TAPEv2Tags() {
  for (const char* Key : kKeys) AddId(Key, TTagValue());
}

void ReadApe2Tags(TAuByteSource& AStream, TAPEv2Tags& ATags) {
  const std::int64_t StreamSize = AStream.Size();
  if (StreamSize < kFooterBytes) return;
  std::uint8_t Footer[kFooterBytes];
  if (AStream.ReadAt(StreamSize - kFooterBytes, Footer, sizeof Footer) != sizeof Footer) return;
  // Footer layout: preamble at offset 0, version at 8, tag size at 12 and item count at 16.
  if (std::memcmp(Footer, "APETAGEX", 8) != 0 || LittleEndian32(Footer + 8) != 2000) return;
  const std::int64_t TagSize = LittleEndian32(Footer + 12);
  const std::uint32_t ItemCount = LittleEndian32(Footer + 16);
  // The size counts the items and the footer; it must fit in the stream.
  if (TagSize < kFooterBytes || TagSize > StreamSize) return;

  // Items lie in [Pos, End); nothing is read or kept beyond what they leave.
  std::int64_t Pos = StreamSize - TagSize;
  const std::int64_t End = StreamSize - kFooterBytes;
  for (std::uint32_t I = 0; I < ItemCount; ++I) {
    std::uint8_t Head[8];
    // Each item starts with its value length and its flags, 4 bytes each, followed by the key and
    // its zero.
    if (End - Pos < 8 || AStream.ReadAt(Pos, Head, 8) != 8) return;
    const std::uint32_t ValueBytes = LittleEndian32(Head);
    const std::uint32_t Flags = LittleEndian32(Head + 4);
    Pos += 8;
    char KeyBuffer[kKeyBuffer];
    // The zero is searched for in at most 512 bytes and never past the footer; e.g. with 3 bytes
    // left, key "Ar" and its zero still fit but "Artist" ends the walk.
    const auto Room = static_cast<std::size_t>(std::min<std::int64_t>(End - Pos, kKeyBuffer));
    const std::size_t Got = AStream.ReadAt(Pos, KeyBuffer, Room);
    const void* Zero = std::memchr(KeyBuffer, 0, Got);
    if (Zero == nullptr) return;  // a key too long for its buffer, or cut off
    const std::string_view Key(KeyBuffer, static_cast<std::size_t>(static_cast<const char*>(Zero) - KeyBuffer));
    Pos += static_cast<std::int64_t>(Key.size()) + 1;
    // The value length is checked against the remaining span before anything is allocated, so a
    // length larger than the tag stops here.
    if (ValueBytes > End - Pos) return;
    // Flag bits 1 and 2 hold the item type, and 0 is UTF-8 text; binary and locator items are not
    // stored but are still stepped over by their length.
    if ((Flags & 0x6) == 0 && Wanted(Key)) {
      std::string Value(ValueBytes, '\0');
      if (AStream.ReadAt(Pos, Value.data(), ValueBytes) != ValueBytes) return;
      // A list of values keeps its first.
      StoreItem(ATags, Key, velmor::tags::SanitizeUtf8(velmor::tags::UpToZero(Value)));
    }
    Pos += ValueBytes;
  }
}

void ReadApe2Tags(int AFile, TAPEv2Tags& ATags) {
  TAuHandleSource Source(AFile);
  ReadApe2Tags(Source, ATags);
}
