#include "audio_chain/VorbisDLL.h"

#include <mutex>

#include "platform/dynlib/DynLib.h"

namespace VorbisDLL {
namespace {

constexpr const char* KLibraryName = "VorbisDLL.dll";

std::mutex& LoadLock() {
  static std::mutex lock;
  return lock;
}

// Loaded once and never released: entry points handed out stay valid for the process.
velmor::dynlib::HMODULE GModule = nullptr;

}  // namespace

std::string LibraryFileName() { return velmor::dynlib::LibraryFileName(KLibraryName); }

void* Resolve(const char* AName) {
  std::lock_guard lock(LoadLock());
  if (!GModule) {
    GModule = velmor::dynlib::LoadLibrary(KLibraryName);
    if (!GModule) throw ESLDLLLoadError("Can't load " + LibraryFileName());
  }
  void* address = velmor::dynlib::GetProcAddress(GModule, AName);
  if (!address) throw ESLDLLLoadError(std::string("Can't get ") + AName);
  return address;
}

}  // namespace VorbisDLL
