// Standard MIDI Files (formats 0 and 1, also inside a RIFF "RMID" wrapper), read into one list
// of events in playing order with each event's time from the tempo map.
//
// Every length in the file is checked against what remains of its chunk, and every chunk
// against what remains of the file, before anything is read; a bad or truncated file raises
// ESmfError with what is wrong and where.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmor::midi {

class ESmfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSmfEventKind : std::uint8_t {
  Channel,     // Status, Data1, Data2 (Data2 unused by program change and channel pressure)
  SysEx,       // Payload: the message as a device takes it, from F0 (or the F7 escape's bytes)
  Tempo,       // Tempo: microseconds per quarter note
  Text,        // Status: the meta type (1 text .. 7 cue point); Payload: the bytes as stored
  EndOfTrack,  // the end of one track
};

struct TSmfEvent {
  std::uint64_t Tick = 0;
  std::int64_t TimeUs = 0;
  std::uint32_t Payload = 0;  // index into TSmfFile::Payloads
  std::uint32_t Tempo = 0;
  std::uint16_t Track = 0;
  TSmfEventKind Kind = TSmfEventKind::Channel;
  std::uint8_t Status = 0;
  std::uint8_t Data1 = 0;
  std::uint8_t Data2 = 0;
};

struct TSmfFile {
  std::uint16_t Format = 0;
  std::uint16_t Tracks = 0;
  std::uint16_t Division = 0;     // ticks per quarter note, or SMPTE frames and ticks (bit 15 set)
  std::vector<TSmfEvent> Events;  // by time; events of one tick keep track order, then file order
  std::vector<std::string> Payloads;
  std::int64_t LengthUs = 0;  // the time of the last end of track (or last event)

  const std::string& PayloadOf(const TSmfEvent& AEvent) const { return Payloads[AEvent.Payload]; }
};

// Files larger than this are refused before they are read.
inline constexpr std::size_t KSmfMaxFileBytes = 8u << 20;

TSmfFile ParseSmf(std::span<const std::uint8_t> AData);
// Reads and parses a file; ESmfError also when it cannot be read.
TSmfFile LoadSmfFile(const std::string& APath);

}  // namespace velmor::midi
