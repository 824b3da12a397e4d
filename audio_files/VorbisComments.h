#pragma once
// What the readers of Vorbis comments (Ogg Vorbis, FLAC) hand on to their common tags.

#include "audio_files/ACS_Tags.h"

// Clears Common, then copies artist, album, title, date (as the year), track and genre.
void CommonTagsFromComments(const TVorbisTags& AComments, TCommonTags& ACommon);
