// Tag containers: the common base, the format-neutral common tags every tagged
// reader fills and the Vorbis comment key set; this header also brings the ID3v1,
// ID3v2 and APEv2 containers.
#pragma once

#include <string>
#include <utility>

#include "audio_files/APEv2Tags.h"
#include "audio_files/Id3v1Tags.h"
#include "audio_files/Id3v2Tags.h"
#include "audio_files/TagContainer.h"
#include "audio_files/TagValue.h"

// Title, Album, Artist and Genre are wide text, Year and Track ANSI text.
class TCommonTags : public TAuTags {
 public:
  TCommonTags();

  std::string Title() const { return GetWide("Title"); }
  void SetTitle(std::string AV) { SetWide("Title", std::move(AV)); }
  std::string Album() const { return GetWide("Album"); }
  void SetAlbum(std::string AV) { SetWide("Album", std::move(AV)); }
  std::string Artist() const { return GetWide("Artist"); }
  void SetArtist(std::string AV) { SetWide("Artist", std::move(AV)); }
  std::string Genre() const { return GetWide("Genre"); }
  void SetGenre(std::string AV) { SetWide("Genre", std::move(AV)); }
  std::string Year() const { return GetAnsi("Year"); }
  void SetYear(std::string AV) { SetAnsi("Year", std::move(AV)); }
  std::string Track() const { return GetAnsi("Track"); }
  void SetTrack(std::string AV) { SetAnsi("Track", std::move(AV)); }
};

// The Vorbis comment fields the Ogg Vorbis and FLAC readers and writers know; all wide text.
class TVorbisTags : public TAuTags {
 public:
  TVorbisTags();

  std::string Album() const { return GetWide("album"); }
  void SetAlbum(std::string AV) { SetWide("album", std::move(AV)); }
  std::string Artist() const { return GetWide("artist"); }
  void SetArtist(std::string AV) { SetWide("artist", std::move(AV)); }
  std::string Date() const { return GetWide("date"); }
  void SetDate(std::string AV) { SetWide("date", std::move(AV)); }
  std::string Genre() const { return GetWide("genre"); }
  void SetGenre(std::string AV) { SetWide("genre", std::move(AV)); }
  std::string Title() const { return GetWide("title"); }
  void SetTitle(std::string AV) { SetWide("title", std::move(AV)); }
  std::string Track() const { return GetWide("tracknumber"); }
  void SetTrack(std::string AV) { SetWide("tracknumber", std::move(AV)); }
  std::string Disc() const { return GetWide("discnumber"); }
  void SetDisc(std::string AV) { SetWide("discnumber", std::move(AV)); }
  std::string Reference() const { return GetWide("replaygain_reference_loudness"); }
  void SetReference(std::string AV) { SetWide("replaygain_reference_loudness", std::move(AV)); }
  std::string TrackGain() const { return GetWide("replaygain_track_gain"); }
  void SetTrackGain(std::string AV) { SetWide("replaygain_track_gain", std::move(AV)); }
  std::string TrackPeak() const { return GetWide("replaygain_track_peak"); }
  void SetTrackPeak(std::string AV) { SetWide("replaygain_track_peak", std::move(AV)); }
  std::string AlbumGain() const { return GetWide("replaygain_album_gain"); }
  void SetAlbumGain(std::string AV) { SetWide("replaygain_album_gain", std::move(AV)); }
  std::string AlbumPeak() const { return GetWide("replaygain_album_peak"); }
  void SetAlbumPeak(std::string AV) { SetWide("replaygain_album_peak", std::move(AV)); }
};
