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

std::uint32_t LittleEndian32(const std::uint8_t* B) {
  return B[0] | (B[1] << 8) | (B[2] << 16) | (static_cast<std::uint32_t>(B[3]) << 24);
}

bool Wanted(std::string_view Key) {
  for (const char* Name : {"Artist", "Album", "Copyright", "Genre", "Year", "Track", "Title"})
    if (Key == Name) return true;
  return false;
}

void StoreItem(TAPEv2Tags& Tags, std::string_view Key, std::string Value) {
  if (Key == "Artist")
    Tags.SetArtist(std::move(Value));
  else if (Key == "Album")
    Tags.SetAlbum(std::move(Value));
  else if (Key == "Copyright")
    Tags.SetCopyright(std::move(Value));
  else if (Key == "Genre")
    Tags.SetGenre(std::move(Value));
  else if (Key == "Year")
    Tags.SetYear(std::move(Value));
  else if (Key == "Track")
    Tags.SetTrack(std::move(Value));
  else if (Key == "Title")
    Tags.SetTitle(std::move(Value));
}

}  // namespace

TAPEv2Tags::TAPEv2Tags() {
  for (const char* Key : kKeys) AddId(Key, TTagValue());
}

void ReadApe2Tags(TAuByteSource& Stream, TAPEv2Tags& Tags) {
  const std::int64_t StreamSize = Stream.Size();
  if (StreamSize < kFooterBytes) return;
  std::uint8_t Footer[kFooterBytes];
  if (Stream.ReadAt(StreamSize - kFooterBytes, Footer, sizeof Footer) != sizeof Footer) return;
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
    if (End - Pos < 8 || Stream.ReadAt(Pos, Head, 8) != 8) return;
    const std::uint32_t ValueBytes = LittleEndian32(Head);
    const std::uint32_t Flags = LittleEndian32(Head + 4);
    Pos += 8;
    char KeyBuffer[kKeyBuffer];
    const auto Room = static_cast<std::size_t>(std::min<std::int64_t>(End - Pos, kKeyBuffer));
    const std::size_t Got = Stream.ReadAt(Pos, KeyBuffer, Room);
    const void* Zero = std::memchr(KeyBuffer, 0, Got);
    if (Zero == nullptr) return;  // a key too long for its buffer, or cut off
    const std::string_view Key(KeyBuffer, static_cast<std::size_t>(static_cast<const char*>(Zero) - KeyBuffer));
    Pos += static_cast<std::int64_t>(Key.size()) + 1;
    if (ValueBytes > End - Pos) return;
    if ((Flags & 0x6) == 0 && Wanted(Key)) {
      std::string Value(ValueBytes, '\0');
      if (Stream.ReadAt(Pos, Value.data(), ValueBytes) != ValueBytes) return;
      // A list of values keeps its first.
      StoreItem(Tags, Key, velmor::tags::SanitizeUtf8(velmor::tags::UpToZero(Value)));
    }
    Pos += ValueBytes;
  }
}

void ReadApe2Tags(int File, TAPEv2Tags& Tags) {
  TAuHandleSource Source(File);
  ReadApe2Tags(Source, Tags);
}
