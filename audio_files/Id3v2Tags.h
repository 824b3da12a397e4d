// ID3v2 tags (versions 2.2, 2.3 and 2.4) in front of a file's audio.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "audio_files/TagContainer.h"

struct TId3v2TagsInfo {
  char ID[3];  // "ID3"
  std::uint8_t Version;
  std::uint8_t Revision;
  std::uint8_t Flags;
  std::uint8_t Size[4];  // 7 bits each, most significant first
};
static_assert(sizeof(TId3v2TagsInfo) == 10);

class TId3v2Tags : public TAuTags {
 public:
  TId3v2Tags();

  // Reads the 10-byte header at the file offset (which moves past it); true for a
  // well-formed header of version 2, 3 or 4.
  bool ReadTagsInfo(int AFile, TId3v2TagsInfo& AInfo);
  // Tests for a header at the file offset and restores it.
  bool Presents(int AInFile) override;
  // Reads the tag at the file offset and leaves the offset just after the tag. False
  // when there is no valid header or the tag claims more bytes than the file has.
  bool ReadFromFile(int AInFile) override;
  // Puts a version 2.4 tag in front of the file's contents; the file offset is kept.
  bool WriteToFile(int AOutFile, bool AUnicode) override;

  // True: the four-character frame keys of versions 2.3/2.4; false after reading a
  // version 2.2 tag, whose keys have three characters.
  bool New() const { return FNew; }

  std::string Album() const { return GetWide(Key(kAlbum)); }
  void SetAlbum(std::string AV) { SetWide(Key(kAlbum), std::move(AV)); }
  std::string Artist() const { return GetWide(Key(kArtist)); }
  void SetArtist(std::string AV) { SetWide(Key(kArtist), std::move(AV)); }
  std::string Genre() const { return GetWide(Key(kGenre)); }
  void SetGenre(std::string AV) { SetWide(Key(kGenre), std::move(AV)); }
  std::string Title() const { return GetWide(Key(kTitle)); }
  void SetTitle(std::string AV) { SetWide(Key(kTitle), std::move(AV)); }
  std::string Track() const { return GetAnsi(Key(kTrack)); }
  void SetTrack(std::string AV) { SetAnsi(Key(kTrack), std::move(AV)); }
  std::string Year() const { return GetAnsi(Key(kYear)); }
  void SetYear(std::string AV) { SetAnsi(Key(kYear), std::move(AV)); }
  std::string Comment() const { return GetWide(Key(kComment)); }
  void SetComment(std::string AV) { SetWide(Key(kComment), std::move(AV)); }
  std::string Composer() const { return GetWide(Key(kComposer)); }
  void SetComposer(std::string AV) { SetWide(Key(kComposer), std::move(AV)); }
  std::string Encoder() const { return GetWide(Key(kEncoder)); }
  void SetEncoder(std::string AV) { SetWide(Key(kEncoder), std::move(AV)); }
  std::string Copyright() const { return GetWide(Key(kCopyright)); }
  void SetCopyright(std::string AV) { SetWide(Key(kCopyright), std::move(AV)); }
  std::string Language() const { return GetWide(Key(kLanguage)); }
  void SetLanguage(std::string AV) { SetWide(Key(kLanguage), std::move(AV)); }
  std::string Link() const { return GetWide(Key(kLink)); }
  void SetLink(std::string AV) { SetWide(Key(kLink), std::move(AV)); }

 private:
  enum TField {
    kAlbum,
    kArtist,
    kGenre,
    kTitle,
    kTrack,
    kYear,
    kComment,
    kComposer,
    kEncoder,
    kCopyright,
    kLanguage,
    kLink,
    kFieldCount
  };
  std::string_view Key(TField AField) const;
  void ReadFrames(int AFile, std::int64_t APos, std::int64_t AEnd, std::uint8_t AVersion);
  void StoreFrame(std::string_view AId, const std::uint8_t* AData, std::size_t ABytes);

  bool FNew = true;
};
