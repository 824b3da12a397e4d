#pragma once
// The Windows Media Format runtime binding: the entry points of "WMVCORE.DLL"
// (libWMVCORE.so here), looked up at first use.

#include "platform/codecs/wmvcore/WMVCore.h"

#define VELMOR_WMVCORE_FUNCTIONS(X)   \
  X(lwma_reader_init)                 \
  X(lwma_reader_set_discrete)         \
  X(lwma_reader_get_format_count)     \
  X(lwma_reader_get_format)           \
  X(lwma_reader_set_format)           \
  X(lwma_reader_get_duration)         \
  X(lwma_reader_get_bitrate)          \
  X(lwma_reader_get_is_vbr)           \
  X(lwma_reader_get_author)           \
  X(lwma_reader_get_title)            \
  X(lwma_reader_get_album)            \
  X(lwma_reader_get_genre)            \
  X(lwma_reader_get_track)            \
  X(lwma_reader_get_year)             \
  X(lwma_reader_get_copyright)        \
  X(lwma_reader_get_audio_properties) \
  X(lwma_reader_seek)                 \
  X(lwma_reader_get_data)             \
  X(lwma_reader_get_damage)           \
  X(lwma_reader_free)                 \
  X(lwma_writer_init)                 \
  X(lwma_enumerate_codecs)            \
  X(lwma_enumerate_codec_formats)     \
  X(SeletBestConfig)                  \
  X(lwma_config_get_properties)       \
  X(lwma_writer_set_config)           \
  X(lwma_writer_set_author)           \
  X(lwma_writer_set_title)            \
  X(lwma_writer_set_album)            \
  X(lwma_writer_set_genre)            \
  X(lwma_writer_set_year)             \
  X(lwma_writer_set_copyright)        \
  X(lwma_writer_set_track)            \
  X(lwma_writer_begin)                \
  X(lwma_writer_write)                \
  X(lwma_writer_free)

struct TWMVCoreLib {
#define VELMOR_WMVCORE_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_WMVCORE_FUNCTIONS(VELMOR_WMVCORE_MEMBER)
#undef VELMOR_WMVCORE_MEMBER
};

// The bound runtime; loads it under LoadLibCS on the first call. Raises EAuException
// "libWMVCORE.so library could not be loaded." when it cannot.
const TWMVCoreLib& WMVCoreLib();
