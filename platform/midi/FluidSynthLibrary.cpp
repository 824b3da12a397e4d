#include "platform/midi/FluidSynthLibrary.h"

#include <memory>
#include <mutex>

#include "platform/dynlib/DynLib.h"
#include "platform/midi/MidiSynthOutput.h"

namespace velmor::midi {
namespace {

std::unique_ptr<TFluidSynthLibrary> ResolveFluidSynth() {
  velmor::dynlib::HMODULE module = velmor::dynlib::LoadLibrary(KFluidSynthLibrary);
  if (!module) return nullptr;
  auto library = std::make_unique<TFluidSynthLibrary>();
  bool complete = true;
#define VELMOR_FLUIDSYNTH_RESOLVE(name)                                                                       \
  library->name = reinterpret_cast<decltype(library->name)>(velmor::dynlib::GetProcAddress(module, #name)); \
  complete = complete && library->name;
  VELMOR_FLUIDSYNTH_FUNCTIONS(VELMOR_FLUIDSYNTH_RESOLVE)
#undef VELMOR_FLUIDSYNTH_RESOLVE
  if (!complete) {
    velmor::dynlib::FreeLibrary(module);
    return nullptr;
  }
  // FluidSynth reports its choices (no JACK, no MIDI driver, ...) as warnings on stderr; only
  // its errors matter here, and those come back as results.
  for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) library->fluid_set_log_function(level, nullptr, nullptr);
  // The module stays loaded for the rest of the process: its drivers run threads of their own.
  return library;
}

}  // namespace

const TFluidSynthLibrary* FluidSynthLibrary() {
  static std::mutex lock;
  static std::unique_ptr<TFluidSynthLibrary> loaded;
  std::lock_guard guard(lock);
  if (!loaded) loaded = ResolveFluidSynth();
  return loaded.get();
}

}  // namespace velmor::midi
