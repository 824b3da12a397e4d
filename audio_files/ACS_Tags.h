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
  void SetTitle(std::string V) { SetWide("Title", std::move(V)); }
  std::string Album() const { return GetWide("Album"); }
  void SetAlbum(std::string V) { SetWide("Album", std::move(V)); }
  std::string Artist() const { return GetWide("Artist"); }
  void SetArtist(std::string V) { SetWide("Artist", std::move(V)); }
  std::string Genre() const { return GetWide("Genre"); }
  void SetGenre(std::string V) { SetWide("Genre", std::move(V)); }
  std::string Year() const { return GetAnsi("Year"); }
  void SetYear(std::string V) { SetAnsi("Year", std::move(V)); }
  std::string Track() const { return GetAnsi("Track"); }
  void SetTrack(std::string V) { SetAnsi("Track", std::move(V)); }
};

// The Vorbis comment fields the Ogg Vorbis and FLAC readers and writers know; all wide text.
class TVorbisTags : public TAuTags {
 public:
  TVorbisTags();

  std::string Album() const { return GetWide("album"); }
  void SetAlbum(std::string V) { SetWide("album", std::move(V)); }
  std::string Artist() const { return GetWide("artist"); }
  void SetArtist(std::string V) { SetWide("artist", std::move(V)); }
  std::string Date() const { return GetWide("date"); }
  void SetDate(std::string V) { SetWide("date", std::move(V)); }
  std::string Genre() const { return GetWide("genre"); }
  void SetGenre(std::string V) { SetWide("genre", std::move(V)); }
  std::string Title() const { return GetWide("title"); }
  void SetTitle(std::string V) { SetWide("title", std::move(V)); }
  std::string Track() const { return GetWide("tracknumber"); }
  void SetTrack(std::string V) { SetWide("tracknumber", std::move(V)); }
  std::string Disc() const { return GetWide("discnumber"); }
  void SetDisc(std::string V) { SetWide("discnumber", std::move(V)); }
  std::string Reference() const { return GetWide("replaygain_reference_loudness"); }
  void SetReference(std::string V) { SetWide("replaygain_reference_loudness", std::move(V)); }
  std::string TrackGain() const { return GetWide("replaygain_track_gain"); }
  void SetTrackGain(std::string V) { SetWide("replaygain_track_gain", std::move(V)); }
  std::string TrackPeak() const { return GetWide("replaygain_track_peak"); }
  void SetTrackPeak(std::string V) { SetWide("replaygain_track_peak", std::move(V)); }
  std::string AlbumGain() const { return GetWide("replaygain_album_gain"); }
  void SetAlbumGain(std::string V) { SetWide("replaygain_album_gain", std::move(V)); }
  std::string AlbumPeak() const { return GetWide("replaygain_album_peak"); }
  void SetAlbumPeak(std::string V) { SetWide("replaygain_album_peak", std::move(V)); }
};
