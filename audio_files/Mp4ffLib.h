#pragma once
// The MP4 demuxer binding: the entry points of "mp4ff.dll" (libmp4ff.so here), looked up at
// first use.

#include "platform/codecs/mp4ff/mp4ff.h"

#define VELMOR_MP4FF_FUNCTIONS(X) \
  X(mp4ff_open_read)              \
  X(mp4ff_open_refusal)           \
  X(mp4ff_close)                  \
  X(mp4ff_total_tracks)           \
  X(mp4ff_get_decoder_config)     \
  X(mp4ff_free_decoder_config)    \
  X(mp4ff_get_sample_rate)        \
  X(mp4ff_get_channel_count)      \
  X(mp4ff_time_scale)             \
  X(mp4ff_num_samples)            \
  X(mp4ff_get_avg_bitrate)        \
  X(mp4ff_get_sample_duration)    \
  X(mp4ff_read_sample)            \
  X(mp4ff_meta_get_artist)        \
  X(mp4ff_meta_get_title)         \
  X(mp4ff_meta_get_album)         \
  X(mp4ff_meta_get_date)          \
  X(mp4ff_meta_get_genre)         \
  X(mp4ff_meta_get_track)         \
  X(mp4ff_free)

struct TMp4ffLib {
#define VELMOR_MP4FF_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_MP4FF_FUNCTIONS(VELMOR_MP4FF_MEMBER)
#undef VELMOR_MP4FF_MEMBER
};

// The bound library; loads it under LoadLibCS on the first call. Raises EAuException
// "libmp4ff.so library could not be loaded." when it cannot.
const TMp4ffLib& Mp4ffLib();
