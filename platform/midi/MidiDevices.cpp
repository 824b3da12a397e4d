/*
 * Builds the device list in a fixed order: the synth first, then the null output when
 * VELMOR_AUDIO=virtual, or else each ALSA port. The positions in this list are the player's device
 * numbers. Open picks the backend by kind and gives the synth its render options from the
 * environment.
 */
#include "platform/midi/MidiDevices.h"

#include <cstdlib>
#include <string_view>

#include "platform/midi/MidiSynthOutput.h"

namespace velmor::midi {
namespace {

std::string Env(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? value : "";
}

bool Virtual() { return Env("VELMOR_AUDIO") == "virtual"; }

}  // namespace

std::vector<TMidiDevice> TMidiSystemDevices::List() {
  std::vector<TMidiDevice> devices{{TMidiDevice::TKind::Synth, KMidiSynthName, {}}};
  if (Virtual()) {
    devices.push_back({TMidiDevice::TKind::Null, KMidiNullName, {}});
    return devices;
  }
  for (TMidiAlsaPort& port : ListAlsaMidiPorts())
    devices.push_back({TMidiDevice::TKind::AlsaPort, port.Name, std::move(port)});
  return devices;
}

std::unique_ptr<IMidiOutput> TMidiSystemDevices::Open(const TMidiDevice& ADevice, std::string& AError) {
  switch (ADevice.Kind) {
    case TMidiDevice::TKind::Synth: {
      TMidiSynthOptions options;
      options.Render = Virtual();
      options.WavPath = Env("VELMOR_MIDI_OUT");
      return OpenMidiSynth(options, AError);
    }
    case TMidiDevice::TKind::AlsaPort: return OpenAlsaMidiPort(ADevice.Port, AError);
    // The null kind falls through to a fresh null output, which cannot fail.
    case TMidiDevice::TKind::Null: break;
  }
  return std::make_unique<TMidiNullOutput>();
}

}  // namespace velmor::midi
