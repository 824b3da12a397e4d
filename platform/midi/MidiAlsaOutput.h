// ALSA sequencer ports that take MIDI: listed by name, opened by client and port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/midi/MidiOutput.h"

namespace velmor::midi {

struct TMidiAlsaPort {
  std::string Name;
  int Client = 0;
  int Port = 0;
};

// Every port other clients may write to (empty when the machine has no sequencer).
std::vector<TMidiAlsaPort> ListAlsaMidiPorts();

// Null, with the reason in AError, when the sequencer or the port cannot be had.
std::unique_ptr<IMidiOutput> OpenAlsaMidiPort(const TMidiAlsaPort& APort, std::string& AError);

}  // namespace velmor::midi
