/* The C interface of libmp4ff.so, our MP4 demuxer.
   Loaded by file name at run time; every function below is a plain C symbol and none lets an
   exception out. The container is read through the caller's callbacks only. Tracks are
   numbered from 0 in file order, access units ("samples") of a track from 0. Memory handed
   out (decoder configurations, access units, metadata text) is freed with mp4ff_free. */
#ifndef VELMOR_PLATFORM_CODECS_MP4FF_MP4FF_H
#define VELMOR_PLATFORM_CODECS_MP4FF_MP4FF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mp4ff_callback_t {
  /* Bytes read into buffer (0 at the end or on failure). */
  uint32_t (*read)(void* user_data, void* buffer, uint32_t length);
  /* Bytes written (the demuxer never writes). */
  uint32_t (*write)(void* user_data, void* buffer, uint32_t length);
  /* Moves to the absolute position; returns the new position. */
  uint32_t (*seek)(void* user_data, uint64_t position);
  uint32_t (*truncate)(void* user_data);
  void* user_data;
} mp4ff_callback_t;

typedef struct mp4ff mp4ff_t;

/* Track types. */
#define TRACK_UNKNOWN 0
#define TRACK_AUDIO 1
#define TRACK_VIDEO 2
#define TRACK_SYSTEM 3

/* Reads the container's index; null when it is not an MP4 file. The callbacks record is
   copied; its user data must stay valid until mp4ff_close. */
mp4ff_t* mp4ff_open_read(mp4ff_callback_t* f);
void mp4ff_close(mp4ff_t* f);
/* Why the last mp4ff_open_read of this thread returned null when the cause is not what the file
   holds (its helper missing or not started, or the file needing more memory or time than it is
   allowed), as a sentence; "" otherwise. *lasting is 0 when the same file may open at another
   try (the helper could not be started), else 1. Valid until the thread's next open. */
const char* mp4ff_open_refusal(int32_t* lasting);

int32_t mp4ff_total_tracks(const mp4ff_t* f);
int32_t mp4ff_get_track_type(const mp4ff_t* f, int32_t track);
/* The AAC decoder configuration (AudioSpecificConfig) of the track: 0 and a buffer, or 1 when
   the track has none (any other codec). */
int32_t mp4ff_get_decoder_config(const mp4ff_t* f, int32_t track, unsigned char** ppBuf, unsigned int* pBufSize);
void mp4ff_free_decoder_config(unsigned char* data);
uint32_t mp4ff_get_sample_rate(const mp4ff_t* f, int32_t track);
uint32_t mp4ff_get_channel_count(const mp4ff_t* f, int32_t track);
/* Units per second of the track's sample durations. */
int32_t mp4ff_time_scale(const mp4ff_t* f, int32_t track);
/* Access units of the track. */
int32_t mp4ff_num_samples(const mp4ff_t* f, int32_t track);
uint32_t mp4ff_get_avg_bitrate(const mp4ff_t* f, int32_t track);
/* The access unit's duration in time-scale units; -1 for a unit the track does not have. */
int32_t mp4ff_get_sample_duration(const mp4ff_t* f, int32_t track, int32_t sample);
/* Reads one access unit: 1 with *audio_buffer and *bytes set, 0 on failure (no such unit, or
   it cannot be read whole). */
int32_t mp4ff_read_sample(mp4ff_t* f, int32_t track, int32_t sample, unsigned char** audio_buffer, unsigned int* bytes);

/* Metadata of the file as UTF-8 text: 1 and *value set, or 0 when the file has none. */
int32_t mp4ff_meta_get_artist(const mp4ff_t* f, char** value);
int32_t mp4ff_meta_get_title(const mp4ff_t* f, char** value);
int32_t mp4ff_meta_get_album(const mp4ff_t* f, char** value);
int32_t mp4ff_meta_get_date(const mp4ff_t* f, char** value);
int32_t mp4ff_meta_get_genre(const mp4ff_t* f, char** value);
int32_t mp4ff_meta_get_track(const mp4ff_t* f, char** value);

void mp4ff_free(void* data);

#ifdef __cplusplus
}
#endif

#endif
