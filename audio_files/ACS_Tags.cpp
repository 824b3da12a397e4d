/*
 * Registers each container's keys up front with empty values: wide text for the common title,
 * album, artist and genre, ANSI text for year and track, and a default-constructed value for every
 * Vorbis key.
 */
#include "audio_files/ACS_Tags.h"

TCommonTags::TCommonTags() {
  for (const char* Key : {"Title", "Album", "Artist", "Genre"}) AddId(Key, TTagValue::Wide(""));
  for (const char* Key : {"Year", "Track"}) AddId(Key, TTagValue::Ansi(""));
}

TVorbisTags::TVorbisTags() {
  for (const char* Key :
       {"album", "artist", "date", "genre", "title", "tracknumber", "discnumber", "replaygain_reference_loudness",
        "replaygain_track_gain", "replaygain_track_peak", "replaygain_album_gain", "replaygain_album_peak"})
    AddId(Key, TTagValue());
}
