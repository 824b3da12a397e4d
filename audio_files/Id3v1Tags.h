// ID3v1 tags: the 128-byte block at the very end of a file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "audio_files/TagContainer.h"

struct TId3v1TagsInfo {
  char Tag[3];  // "TAG"
  char Title[30];
  char Artist[30];
  char Album[30];
  char Year[4];
  char Comment[30];  // ID3v1.1: 28 bytes, a zero at 125 and the track at 126
  std::uint8_t Genre;
};
static_assert(sizeof(TId3v1TagsInfo) == 128);

using TId3v1TagsGenreId = std::uint8_t;  // 0..147

class TId3v1Tags : public TAuTags {
 public:
  static constexpr TId3v1TagsGenreId kDefaultGenre = 12;  // "Other"
  static constexpr int kGenreCount = 148;
  // The genre list's name at Index, "Other" for an index beyond it.
  static const char* GenreName(int AIndex);

  TId3v1Tags();

  // Position, when false: wherever the read stopped. Presents restores it.
  bool ReadTagsInfo(int AFile, TId3v1TagsInfo& AInfo);
  bool Presents(int AInFile) override;
  // Leaves the file offset at the end of the file.
  bool ReadFromFile(int AInFile) override;
  // Always appends a new block; text is written as Latin-1.
  bool WriteToFile(int AOutFile, bool AUnicode) override;

  std::string Title() const { return GetAnsi("title"); }
  void SetTitle(std::string AV) { SetAnsi("title", std::move(AV)); }
  std::string Artist() const;
  void SetArtist(std::string AV) { SetAnsi("artist", std::move(AV)); }
  std::string Album() const { return GetAnsi("album"); }
  void SetAlbum(std::string AV) { SetAnsi("album", std::move(AV)); }
  std::string Comment() const { return GetAnsi("comment"); }
  void SetComment(std::string AV) { SetAnsi("comment", std::move(AV)); }
  std::uint16_t Year() const { return static_cast<std::uint16_t>(GetAsInteger("year")); }
  void SetYear(std::uint16_t AV) { SetValue("year", TTagValue::Integer(AV)); }
  std::uint8_t Track() const { return static_cast<std::uint8_t>(GetAsInteger("track")); }
  void SetTrack(std::uint8_t AV) { SetValue("track", TTagValue::Integer(AV)); }
  std::string Genre() const { return GenreName(GenreId()); }
  // Text that names no genre changes nothing.
  void SetGenre(const std::string& AName);
  TId3v1TagsGenreId GenreId() const;
  void SetGenreId(TId3v1TagsGenreId AId) { SetValue("genre", TTagValue::Integer(AId)); }
};
