/*
 * Returns one static TFLACLib whose pointers TAuLibrary::Load fills, one per name in
 * VELMOR_FLAC_FUNCTIONS.
 */
#include "audio_files/FLACLib.h"

#include "audio_files/ACS_Library.h"

const TFLACLib& FLACLib() {
  static TAuLibrary Library("libFLAC.dll");
  static TFLACLib Functions;
  Library.Load([](TAuLibrary& L) {
    bool Ok = true;
// Bind comes before && so every name is still tried after one has failed.
#define VELMOR_FLAC_BIND(name) Ok = L.Bind(Functions.name, #name) && Ok;
    VELMOR_FLAC_FUNCTIONS(VELMOR_FLAC_BIND)
#undef VELMOR_FLAC_BIND
    return Ok;
  });
  return Functions;
}
