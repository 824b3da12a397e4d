/*
 * Binds the FAAD2 functions into a static TFaadLib and wraps one decoder handle, which is
 * configured at construction and closed by the destructor.
 */
#include "audio_files/FaadLib.h"

#include "audio_files/ACS_Exception.h"
#include "audio_files/ACS_Library.h"

const TFaadLib& FaadLib() {
  static TAuLibrary Library("libfaad2p.dll");
  static TFaadLib Functions;
  Library.Load([](TAuLibrary& L) {
    bool Ok = true;
#define VELMOR_FAAD_BIND(name) Ok = L.Bind(Functions.name, #name) && Ok;
    VELMOR_FAAD_FUNCTIONS(VELMOR_FAAD_BIND)
#undef VELMOR_FAAD_BIND
    return Ok;
  });
  return Functions;
}

TFaadDecoder::TFaadDecoder() : FLib(FaadLib()) {
  FHandle = FLib.NeAACDecOpen();
  if (!FHandle) throw EAuException("Error nitializing the decoder");
  NeAACDecConfigurationPtr Config = FLib.NeAACDecGetCurrentConfiguration(FHandle);
  // A null configuration reads as format 0, which matches none of the three cases, so the default
  // branch closes the handle and throws before Config is dereferenced.
  switch (Config ? Config->outputFormat : 0) {
    case FAAD_FMT_16BIT: FBits = 16; break;
    case FAAD_FMT_24BIT: FBits = 24; break;
    case FAAD_FMT_32BIT: FBits = 32; break;
    default: FLib.NeAACDecClose(FHandle); throw EAuException("Unsupported sample format.");
  }
  Config->downMatrix = 1;
  // A stream at 24 kHz or less is not taken for one with hidden SBR and handed out at twice
  // its rate.
  Config->dontUpSampleImplicitSBR = 1;
  FLib.NeAACDecSetConfiguration(FHandle, Config);
}

TFaadDecoder::~TFaadDecoder() { FLib.NeAACDecClose(FHandle); }

std::string TFaadDecoder::ErrorMessage(unsigned char ACode) const {
  const char* Text = FLib.NeAACDecGetErrorMessage(ACode);
  // Falls back to a numbered message when the library gives no text; e.g. code 7 yields "AAC
  // decoding error 7".
  return Text ? Text : "AAC decoding error " + std::to_string(ACode);
}
