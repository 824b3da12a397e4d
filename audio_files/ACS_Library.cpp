/*
 * Loads a codec library once per TAuLibrary object under the shared recursive lock; when the file
 * will not open or the binder fails, it frees the module and throws, leaving the object unloaded.
 */
#include "audio_files/ACS_Library.h"

#include "audio_files/ACS_Exception.h"

std::recursive_mutex LoadLibCS;

TAuLibrary::TAuLibrary(std::string AWindowsName, bool AFullStop)
    : FName(std::move(AWindowsName)), FFullStop(AFullStop) {}

// Left loaded: bound functions may still be called by objects destroyed after this one.
TAuLibrary::~TAuLibrary() = default;

bool TAuLibrary::Loaded() const {
  std::lock_guard lock(LoadLibCS);
  return FLoaded;
}

std::string TAuLibrary::FailureMessage() const {
  return velmor::dynlib::LibraryFileName(FName) +
         (FFullStop ? " library could not be loaded." : " library could not be loaded");
}

void TAuLibrary::Load(const std::function<bool(TAuLibrary&)>& ABind) {
  std::lock_guard lock(LoadLibCS);
  if (FLoaded) return;
  FModule = velmor::dynlib::LoadLibrary(FName);
  // A binder that misses a symbol unloads the module again, so FLoaded stays false and the next
  // Load starts over.
  if (FModule && ABind && !ABind(*this)) {
    velmor::dynlib::FreeLibrary(FModule);
    FModule = nullptr;
  }
  if (!FModule) throw EAuException(FailureMessage());
  FLoaded = true;
}
