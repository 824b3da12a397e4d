/*
 * Copies the six shared fields into Common, leaving every other common tag cleared.
 */
#include "audio_files/VorbisComments.h"

void CommonTagsFromComments(const TVorbisTags& AComments, TCommonTags& ACommon) {
  ACommon.Clear();
  ACommon.SetArtist(AComments.Artist());
  ACommon.SetAlbum(AComments.Album());
  ACommon.SetTitle(AComments.Title());
  ACommon.SetYear(AComments.Date());
  ACommon.SetTrack(AComments.Track());
  ACommon.SetGenre(AComments.Genre());
}
