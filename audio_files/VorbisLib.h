#pragma once
// The entry points of libogg, libvorbis, vorbisfile and vorbisenc, looked up in "ogg.dll",
// "vorbis.dll", "vorbisfile.dll" and "vorbisenc.dll" (their Debian sonames here) at first use.

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#define VELMOR_OGG_FUNCTIONS(X) \
  X(ogg_stream_init)            \
  X(ogg_stream_packetin)        \
  X(ogg_stream_flush)           \
  X(ogg_stream_pageout)         \
  X(ogg_page_eos)               \
  X(ogg_page_serialno)          \
  X(ogg_stream_clear)           \
  X(ogg_sync_init)              \
  X(ogg_sync_buffer)            \
  X(ogg_sync_wrote)             \
  X(ogg_sync_pageout)           \
  X(ogg_sync_clear)

#define VELMOR_VORBIS_FUNCTIONS(X) \
  X(vorbis_info_init)              \
  X(vorbis_comment_init)           \
  X(vorbis_comment_add_tag)        \
  X(vorbis_analysis_init)          \
  X(vorbis_block_init)             \
  X(vorbis_analysis_headerout)     \
  X(vorbis_analysis_buffer)        \
  X(vorbis_analysis_wrote)         \
  X(vorbis_analysis_blockout)      \
  X(vorbis_analysis)               \
  X(vorbis_bitrate_addblock)       \
  X(vorbis_bitrate_flushpacket)    \
  X(vorbis_block_clear)            \
  X(vorbis_dsp_clear)              \
  X(vorbis_comment_clear)          \
  X(vorbis_info_clear)

#define VELMOR_VORBISFILE_FUNCTIONS(X) \
  X(ov_test_callbacks)                 \
  X(ov_test_open)                      \
  X(ov_comment)                        \
  X(ov_info)                           \
  X(ov_pcm_total)                      \
  X(ov_read)                           \
  X(ov_raw_seek)                       \
  X(ov_raw_total)                      \
  X(ov_pcm_tell)                       \
  X(ov_clear)                          \
  X(ov_seekable)                       \
  X(ov_streams)                        \
  X(ov_bitrate_instant)

#define VELMOR_VORBISENC_FUNCTIONS(X) \
  X(vorbis_encode_init)               \
  X(vorbis_encode_setup_vbr)          \
  X(vorbis_encode_setup_init)

struct TVorbisLib {
#define VELMOR_VORBIS_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_OGG_FUNCTIONS(VELMOR_VORBIS_MEMBER)
  VELMOR_VORBIS_FUNCTIONS(VELMOR_VORBIS_MEMBER)
  VELMOR_VORBISFILE_FUNCTIONS(VELMOR_VORBIS_MEMBER)
  VELMOR_VORBISENC_FUNCTIONS(VELMOR_VORBIS_MEMBER)
#undef VELMOR_VORBIS_MEMBER
};

// The four bound libraries; loads them under LoadLibCS, in that order, on the first call.
// The first one missing raises EAuException "<its file> library could not be loaded.".
const TVorbisLib& VorbisLib();
