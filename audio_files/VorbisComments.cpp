#include "audio_files/VorbisComments.h"

void CommonTagsFromComments(const TVorbisTags& Comments, TCommonTags& Common) {
  Common.Clear();
  Common.SetArtist(Comments.Artist());
  Common.SetAlbum(Comments.Album());
  Common.SetTitle(Comments.Title());
  Common.SetYear(Comments.Date());
  Common.SetTrack(Comments.Track());
  Common.SetGenre(Comments.Genre());
}
