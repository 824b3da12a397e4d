// The built-in software synth: FluidSynth with a General MIDI SoundFont.
//
// Live, it plays through FluidSynth's ALSA driver on ALSA's "default" device. Rendering, it
// makes the sound itself as play time advances and, when a WAV path is given, writes it there
// (16-bit stereo); without a path the sound is dropped (headless runs). FluidSynth is loaded
// when the synth is first opened; without it the synth cannot be created.
#pragma once

#include <memory>
#include <string>

#include "platform/midi/MidiOutput.h"

namespace velmor::midi {

struct TMidiSynthOptions {
  std::string SoundFont;  // empty: DefaultSoundFont()
  bool Render = false;
  std::string WavPath;  // rendering only
  int SampleRate = 44100;
};

// FluidSynth's soname, loaded on the synth's first opening.
inline constexpr const char* KFluidSynthLibrary = "libfluidsynth.so.3";

// $VELMOR_SOUNDFONT, else the first General MIDI SoundFont Debian installs that exists; empty
// when there is none.
std::string DefaultSoundFont();

// Null, with the reason in AError, when the synth, its SoundFont, its driver or the WAV file
// cannot be had.
std::unique_ptr<IMidiOutput> OpenMidiSynth(const TMidiSynthOptions& AOptions, std::string& AError);

}  // namespace velmor::midi
