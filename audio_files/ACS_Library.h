#pragma once
// Codec libraries are loaded by file name at first use, once for the process, under the
// one lock LoadLibCS.
//
//   static TAuLibrary flacLib("libFLAC.dll");
//   static decltype(&FLAC__stream_decoder_new) decoder_new;
//   flacLib.Load([](TAuLibrary& l) { return l.Bind(decoder_new, "FLAC__stream_decoder_new"); });
//
// Load raises EAuException "<file> library could not be loaded." (the Linux file name)
// when the file cannot be opened or the binder misses a symbol; a later Load tries again.

#include <functional>
#include <mutex>
#include <string>

#include "platform/dynlib/DynLib.h"

// Held while any codec library of the readers and writers is being loaded.
extern std::recursive_mutex LoadLibCS;

class TAuLibrary {
 public:
  // fullStop false drops the final '.' of the failure message (the WavPack binding's form).
  explicit TAuLibrary(std::string AWindowsName, bool AFullStop = true);
  ~TAuLibrary();
  TAuLibrary(const TAuLibrary&) = delete;
  TAuLibrary& operator=(const TAuLibrary&) = delete;

  // Loads and binds once; raises EAuException when it cannot.
  void Load(const std::function<bool(TAuLibrary&)>& ABind = {});
  bool Loaded() const;

  // Resolves one symbol into a function pointer; false when the library lacks it.
  template <class F>
  bool Bind(F& AFunction, const char* ASymbol) {
    void* p = velmor::dynlib::GetProcAddress(FModule, ASymbol);
    if (!p) return false;
    AFunction = reinterpret_cast<F>(p);
    return true;
  }

  std::string FailureMessage() const;

 private:
  std::string FName;
  bool FFullStop;
  velmor::dynlib::HMODULE FModule = nullptr;
  bool FLoaded = false;
};
