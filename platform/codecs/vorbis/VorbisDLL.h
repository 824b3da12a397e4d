/* The C interface of libVorbisDLL.so, the combined Ogg/Vorbis library of the audio chain.

   Loaded by file name at run time. Besides the allocators below, every published libogg,
   libvorbis and vorbisenc function is reached through this library's handle: the library
   is linked against Debian's libogg.so.0, libvorbis.so.0 and libvorbisenc.so.2, and a
   look-up on its handle searches them too.

   The allocators hand out zeroed records of the libraries' own layouts. DLL_FreeStruct
   releases one record together with whatever the library attached to it, by calling the
   record's clear function first (ogg_stream_clear, ogg_sync_clear, vorbis_dsp_clear,
   vorbis_block_clear); packets and pages only point into storage that other records own,
   so they are just freed. A record that was already cleared is freed safely, as the clear
   functions leave a zeroed record behind. A DSP state's clear reads the vorbis_info it was
   set up with: free it while that info is still alive. A null pointer is ignored. */
#ifndef VELMOR_PLATFORM_CODECS_VORBIS_VORBISDLL_H
#define VELMOR_PLATFORM_CODECS_VORBIS_VORBISDLL_H

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#ifdef __cplusplus
extern "C" {
#endif

vorbis_dsp_state* DLL_GetDSPStateStruct(void);
vorbis_block* DLL_GetVorbisBlockStruct(void);
ogg_stream_state* DLL_GetOggStreamStateStruct(void);
ogg_packet* DLL_Getogg_packetStruct(void);
ogg_sync_state* DLL_Getogg_sync_stateStruct(void);
ogg_page* DLL_Getogg_pageStruct(void);
void DLL_FreeStruct(void* record);

#ifdef __cplusplus
}
#endif

#endif
