/*
 * Loads the Musepack encoder library once per object, binds its entry points and releases the
 * library when the object is destroyed.
 */
#include "audio_files/MppEncLib.h"

#include "audio_files/ACS_Exception.h"

TMppEncLib::TMppEncLib() {
  FModule = velmor::dynlib::LoadLibrary("libmppenc.dll");
  bool Bound = FModule != nullptr;
// Binding stops at the first missing entry point, and the members after it stay null.
#define VELMOR_MPPENC_BIND(name)                                                             \
  if (Bound) {                                                                               \
    name = reinterpret_cast<decltype(name)>(velmor::dynlib::GetProcAddress(FModule, #name)); \
    Bound = name != nullptr;                                                                 \
  }
  VELMOR_MPPENC_FUNCTIONS(VELMOR_MPPENC_BIND)
#undef VELMOR_MPPENC_BIND
  if (!Bound || encoder_available() == 0) {
    velmor::dynlib::FreeLibrary(FModule);
    throw EAuException(velmor::dynlib::LibraryFileName("libmppenc.dll") + " library could not be loaded.");
  }
}

TMppEncLib::~TMppEncLib() { velmor::dynlib::FreeLibrary(FModule); }
