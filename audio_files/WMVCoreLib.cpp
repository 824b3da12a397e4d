/*
 * Fills one table with the runtime's entry points, each bound under its own name, and returns that
 * table.
 */
#include "audio_files/WMVCoreLib.h"

#include "audio_files/ACS_Library.h"

const TWMVCoreLib& WMVCoreLib() {
  static TAuLibrary Library("WMVCORE.DLL");
  static TWMVCoreLib Functions;
  Library.Load([](TAuLibrary& L) {
    bool Ok = true;
// Bind is called before the && so that one failed name does not stop the rest from binding.
#define VELMOR_WMVCORE_BIND(name) Ok = L.Bind(Functions.name, #name) && Ok;
    VELMOR_WMVCORE_FUNCTIONS(VELMOR_WMVCORE_BIND)
#undef VELMOR_WMVCORE_BIND
    return Ok;
  });
  return Functions;
}
