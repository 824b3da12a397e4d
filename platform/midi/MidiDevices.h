// The MIDI output devices the player offers, in order, and opening one of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/midi/MidiAlsaOutput.h"
#include "platform/midi/MidiOutput.h"

namespace velmor::midi {

struct TMidiDevice {
  enum class TKind { Synth, AlsaPort, Null };
  TKind Kind = TKind::Null;
  std::string Name;
  TMidiAlsaPort Port;  // AlsaPort only
};

class IMidiDevices {
 public:
  virtual ~IMidiDevices() = default;
  virtual std::vector<TMidiDevice> List() = 0;
  // Null, with the reason in AError, when the device cannot be opened.
  virtual std::unique_ptr<IMidiOutput> Open(const TMidiDevice& ADevice, std::string& AError) = 0;
};

inline constexpr const char* KMidiSynthName = "Software Synth (FluidSynth)";
inline constexpr const char* KMidiNullName = "Null MIDI Output";

// The software synth first, then the ALSA sequencer's MIDI ports. With VELMOR_AUDIO=virtual
// the synth renders instead of playing (into the WAV file $VELMOR_MIDI_OUT when it is set)
// and the null output stands in for the ALSA ports.
class TMidiSystemDevices : public IMidiDevices {
 public:
  std::vector<TMidiDevice> List() override;
  std::unique_ptr<IMidiOutput> Open(const TMidiDevice& ADevice, std::string& AError) override;
};

}  // namespace velmor::midi
