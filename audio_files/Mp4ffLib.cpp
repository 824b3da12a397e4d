/*
 * Binds the MP4 demuxer entry points into one shared table, trying every entry point before
 * reporting whether all of them were found.
 */
#include "audio_files/Mp4ffLib.h"

#include "audio_files/ACS_Library.h"

const TMp4ffLib& Mp4ffLib() {
  static TAuLibrary Library("mp4ff.dll");
  static TMp4ffLib Functions;
  Library.Load([](TAuLibrary& L) {
    bool Ok = true;
#define VELMOR_MP4FF_BIND(name) Ok = L.Bind(Functions.name, #name) && Ok;
    VELMOR_MP4FF_FUNCTIONS(VELMOR_MP4FF_BIND)
#undef VELMOR_MP4FF_BIND
    return Ok;
  });
  return Functions;
}
