// FluidSynth, loaded when the software synth is first opened rather than with the library.
//
// Linking it would make every load of the MIDI library pull in FluidSynth's own audio and
// SoundFont libraries, which the device list and the file functions never need.
#pragma once

#include <fluidsynth.h>

namespace velmor::midi {

#define VELMOR_FLUIDSYNTH_FUNCTIONS(X)                                                                          \
  X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setint) X(fluid_settings_setnum)             \
  X(fluid_settings_setstr) X(new_fluid_synth) X(delete_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_noteon) \
  X(fluid_synth_noteoff) X(fluid_synth_cc) X(fluid_synth_program_change) X(fluid_synth_pitch_bend)             \
  X(fluid_synth_channel_pressure) X(fluid_synth_key_pressure) X(fluid_synth_sysex) X(fluid_synth_write_s16)     \
  X(new_fluid_audio_driver) X(delete_fluid_audio_driver) X(fluid_set_log_function)

// The functions the synth output calls, each under FluidSynth's own name.
struct TFluidSynthLibrary {
#define VELMOR_FLUIDSYNTH_FIELD(name) decltype(&::name) name = nullptr;
  VELMOR_FLUIDSYNTH_FUNCTIONS(VELMOR_FLUIDSYNTH_FIELD)
#undef VELMOR_FLUIDSYNTH_FIELD
};

// FluidSynth's functions, loaded (and its log quietened) on the first call that finds them
// all; null while the library or one of its functions cannot be had, and a later call tries
// again. Safe to call from any thread.
const TFluidSynthLibrary* FluidSynthLibrary();

}  // namespace velmor::midi
