/*
 * Binds the four Vorbis libraries into one static function table. The libraries and the table are
 * function-local statics, created once; Load is called for each library on every call.
 */
#include "audio_files/VorbisLib.h"

#include "audio_files/ACS_Library.h"

const TVorbisLib& VorbisLib() {
  static TAuLibrary Ogg("ogg.dll");
  static TAuLibrary Vorbis("vorbis.dll");
  static TAuLibrary VorbisFile("vorbisfile.dll");
  static TAuLibrary VorbisEnc("vorbisenc.dll");
  static TVorbisLib Functions;
// Bind runs before the && on Ok, so every entry point is attempted even after one has failed.
#define VELMOR_VORBIS_BIND(name) Ok = L.Bind(Functions.name, #name) && Ok;
  Ogg.Load([](TAuLibrary& L) {
    bool Ok = true;
    VELMOR_OGG_FUNCTIONS(VELMOR_VORBIS_BIND)
    return Ok;
  });
  Vorbis.Load([](TAuLibrary& L) {
    bool Ok = true;
    VELMOR_VORBIS_FUNCTIONS(VELMOR_VORBIS_BIND)
    return Ok;
  });
  VorbisFile.Load([](TAuLibrary& L) {
    bool Ok = true;
    VELMOR_VORBISFILE_FUNCTIONS(VELMOR_VORBIS_BIND)
    return Ok;
  });
  VorbisEnc.Load([](TAuLibrary& L) {
    bool Ok = true;
    VELMOR_VORBISENC_FUNCTIONS(VELMOR_VORBIS_BIND)
    return Ok;
  });
#undef VELMOR_VORBIS_BIND
  return Functions;
}
