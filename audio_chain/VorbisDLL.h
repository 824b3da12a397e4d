#pragma once
// The audio chain's binding of the combined Ogg/Vorbis library "VorbisDLL.dll"
// (libVorbisDLL.so here): its libogg, libvorbis and vorbisenc functions and its record
// allocators, each resolved on its first call.
//
// The first resolution loads the library by file name (program folder first) and keeps it
// until the program ends; a failure raises ESLDLLLoadError with "Can't load <file>" naming
// the Linux file, and a missing entry point "Can't get <name>". A failed resolution is
// tried again at the next call. Calls are written VorbisDLL::ogg_sync_init(&state), with
// the libraries' own types.

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <atomic>
#include <string>

#include "platform/codecs/vorbis/VorbisDLL.h"
#include "platform/pack/SLErrors.h"

class ESLDLLLoadError : public ESLException {
 public:
  using ESLException::ESLException;
};

namespace VorbisDLL {

// The entry point's address; loads the library first when needed. Throws ESLDLLLoadError.
void* Resolve(const char* AName);

// The file name that the load error names ("libVorbisDLL.so").
std::string LibraryFileName();

template <class F>
class TEntry;

template <class R, class... A>
class TEntry<R(A...)> {
 public:
  constexpr explicit TEntry(const char* AName) : FName(AName) {}
  TEntry(const TEntry&) = delete;
  TEntry& operator=(const TEntry&) = delete;

  R operator()(A... AArgs) const {
    Fn f = FAddress.load(std::memory_order_acquire);
    if (!f) {
      f = reinterpret_cast<Fn>(Resolve(FName));
      FAddress.store(f, std::memory_order_release);
    }
    return f(AArgs...);
  }

  const char* Name() const { return FName; }

 private:
  using Fn = R (*)(A...);
  const char* FName;
  mutable std::atomic<Fn> FAddress{nullptr};
};

#define VELMOR_VORBISDLL_OGG(X) \
  X(ogg_sync_init)              \
  X(ogg_sync_clear)             \
  X(ogg_sync_reset)             \
  X(ogg_sync_buffer)            \
  X(ogg_sync_wrote)             \
  X(ogg_sync_pageout)           \
  X(ogg_stream_init)            \
  X(ogg_stream_clear)           \
  X(ogg_stream_reset)           \
  X(ogg_stream_reset_serialno)  \
  X(ogg_stream_pagein)          \
  X(ogg_stream_packetout)       \
  X(ogg_stream_packetin)        \
  X(ogg_stream_pageout)         \
  X(ogg_stream_flush)           \
  X(ogg_page_serialno)          \
  X(ogg_page_eos)               \
  X(ogg_page_bos)               \
  X(ogg_page_granulepos)        \
  X(ogg_packet_clear)

#define VELMOR_VORBISDLL_VORBIS(X) \
  X(vorbis_info_init)              \
  X(vorbis_info_clear)             \
  X(vorbis_comment_init)           \
  X(vorbis_comment_add_tag)        \
  X(vorbis_comment_clear)          \
  X(vorbis_block_init)             \
  X(vorbis_block_clear)            \
  X(vorbis_dsp_clear)              \
  X(vorbis_synthesis_headerin)     \
  X(vorbis_synthesis_init)         \
  X(vorbis_synthesis)              \
  X(vorbis_synthesis_blockin)      \
  X(vorbis_synthesis_pcmout)       \
  X(vorbis_synthesis_read)         \
  X(vorbis_analysis_init)          \
  X(vorbis_analysis_headerout)     \
  X(vorbis_analysis_buffer)        \
  X(vorbis_analysis_wrote)         \
  X(vorbis_analysis_blockout)      \
  X(vorbis_analysis)               \
  X(vorbis_bitrate_addblock)       \
  X(vorbis_bitrate_flushpacket)

#define VELMOR_VORBISDLL_VORBISENC(X) \
  X(vorbis_encode_init)               \
  X(vorbis_encode_init_vbr)           \
  X(vorbis_encode_setup_vbr)          \
  X(vorbis_encode_setup_managed)      \
  X(vorbis_encode_setup_init)         \
  X(vorbis_encode_ctl)

#define VELMOR_VORBISDLL_RECORDS(X) \
  X(DLL_GetDSPStateStruct)          \
  X(DLL_GetVorbisBlockStruct)       \
  X(DLL_GetOggStreamStateStruct)    \
  X(DLL_Getogg_packetStruct)        \
  X(DLL_Getogg_sync_stateStruct)    \
  X(DLL_Getogg_pageStruct)          \
  X(DLL_FreeStruct)

// Every entry point of the binding, for tests and checks.
#define VELMOR_VORBISDLL_ALL(X) \
  VELMOR_VORBISDLL_OGG(X)       \
  VELMOR_VORBISDLL_VORBIS(X)    \
  VELMOR_VORBISDLL_VORBISENC(X) \
  VELMOR_VORBISDLL_RECORDS(X)

#define VELMOR_VORBISDLL_ENTRY(name) inline const TEntry<decltype(::name)> name{#name};
VELMOR_VORBISDLL_ALL(VELMOR_VORBISDLL_ENTRY)
#undef VELMOR_VORBISDLL_ENTRY

}  // namespace VorbisDLL
