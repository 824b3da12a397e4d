// MIDI files built byte by byte for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace midi_test {

using Bytes = std::vector<std::uint8_t>;

// Builds a variable-length quantity, most significant group first. The low 7 bits go last without
// the continuation bit, and each higher group is put in front with bit 0x80 set. For example, 480
// gives 0x83 0x60, and 0 gives the single byte 0.
inline Bytes Vlq(std::uint32_t AValue) {
  Bytes out{static_cast<std::uint8_t>(AValue & 0x7F)};
  while (AValue >>= 7) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (AValue & 0x7F)));
  return out;
}

// Writes the low ABytes bytes of AValue big-endian; the cast drops anything higher, so
// BE(0x07A120, 3) gives 07 A1 20.
inline Bytes BE(std::uint32_t AValue, int ABytes) {
  Bytes out;
  for (int i = ABytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(AValue >> (8 * i)));
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> AParts) {
  Bytes out;
  for (const Bytes& p : AParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies exactly four characters, so ATag must hold at least four.
inline Bytes Tag(const char* ATag) { return Bytes(ATag, ATag + 4); }

class TTrack {
 public:
  // Any bytes after a delta time: running status and broken events are written this way.
  TTrack& Raw(std::uint32_t ADelta, Bytes AEvent) {
    Body = Cat({Body, Vlq(ADelta), AEvent});
    return *this;
  }
  TTrack& NoteOn(std::uint32_t ADelta, int ACh, int ANote, int AVelocity = 100) {
    return Raw(ADelta, {static_cast<std::uint8_t>(0x90 | ACh), static_cast<std::uint8_t>(ANote),
                        static_cast<std::uint8_t>(AVelocity)});
  }
  TTrack& NoteOff(std::uint32_t ADelta, int ACh, int ANote) {
    return Raw(ADelta, {static_cast<std::uint8_t>(0x80 | ACh), static_cast<std::uint8_t>(ANote), 64});
  }
  TTrack& Control(std::uint32_t ADelta, int ACh, int AController, int AValue) {
    return Raw(ADelta, {static_cast<std::uint8_t>(0xB0 | ACh), static_cast<std::uint8_t>(AController),
                        static_cast<std::uint8_t>(AValue)});
  }
  TTrack& Program(std::uint32_t ADelta, int ACh, int AProgram) {
    return Raw(ADelta, {static_cast<std::uint8_t>(0xC0 | ACh), static_cast<std::uint8_t>(AProgram)});
  }
  // A meta event is 0xFF, then the type, then the data length as a variable-length quantity, then
  // the data.
  TTrack& Meta(std::uint32_t ADelta, int AType, const Bytes& AData) {
    return Raw(ADelta,
               Cat({{0xFF, static_cast<std::uint8_t>(AType)}, Vlq(static_cast<std::uint32_t>(AData.size())), AData}));
  }
  TTrack& Tempo(std::uint32_t ADelta, std::uint32_t AMicrosPerQuarter) {
    // Microseconds per quarter note in three big-endian bytes; 500000 is 120 bpm.
    return Meta(ADelta, 0x51, BE(AMicrosPerQuarter, 3));
  }
  TTrack& Text(std::uint32_t ADelta, const std::string& AText, int AType = 1) {
    return Meta(ADelta, AType, Bytes(AText.begin(), AText.end()));
  }
  TTrack& Lyric(std::uint32_t ADelta, const std::string& AText) { return Text(ADelta, AText, 5); }
  TTrack& End(std::uint32_t ADelta = 0) { return Meta(ADelta, 0x2F, {}); }

  // Wraps the body in an MTrk chunk with its four-byte length. No end-of-track event is added
  // here, so a track built without End() gives a chunk that lacks one.
  Bytes Chunk() const { return Cat({Tag("MTrk"), BE(static_cast<std::uint32_t>(Body.size()), 4), Body}); }

  Bytes Body;
};

// The six-byte MThd header holds format, track count and division, each in two bytes. The count is
// taken as given, so a header can announce tracks that never follow.
inline Bytes Header(int AFormat, int ATracks, int ADivision) {
  return Cat({Tag("MThd"), BE(6, 4), BE(static_cast<std::uint32_t>(AFormat), 2),
              BE(static_cast<std::uint32_t>(ATracks), 2), BE(static_cast<std::uint32_t>(ADivision), 2)});
}

inline Bytes Smf(int AFormat, int ADivision, const std::vector<TTrack>& ATracks) {
  Bytes out = Header(AFormat, static_cast<int>(ATracks.size()), ADivision);
  for (const TTrack& t : ATracks) {
    Bytes c = t.Chunk();
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// One channel-0 note of ATicks at 480 ticks per quarter note and 120 bpm (1 ms = 0.96 tick).
inline Bytes OneNote(std::uint32_t ATicks, int ANote = 60) {
  return Smf(0, 480, {TTrack().Program(0, 0, 0).NoteOn(0, 0, ANote).NoteOff(ATicks, 0, ANote).End()});
}

}  // namespace midi_test
