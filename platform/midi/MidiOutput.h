// Where the sequencer's messages go: one opened MIDI output device.
//
// Calls come from one thread at a time (the sequencer holds its lock around them). Advance
// says that play time has reached ATimeUs before the messages of that time are sent: an
// output that renders sound itself (the software synth writing a file) produces the audio up
// to there; devices that play in real time ignore it.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::midi {

class IMidiOutput {
 public:
  virtual ~IMidiOutput() = default;
  virtual void ShortMessage(std::uint8_t AStatus, std::uint8_t AData1, std::uint8_t AData2) = 0;
  // A system exclusive message from F0 (or the raw bytes of an F7 escape).
  virtual void SysEx(std::string_view ABytes) = 0;
  virtual void Advance(std::int64_t ATimeUs) { (void)ATimeUs; }
};

// Takes every message and does nothing with it.
class TMidiNullOutput : public IMidiOutput {
 public:
  void ShortMessage(std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void SysEx(std::string_view) override {}
};

}  // namespace velmor::midi
