// Ticks to microseconds: tempo changes at their ticks (500000 us per quarter note until the
// first), or a fixed SMPTE rate when the division says so. Times are exact sums, rounded down
// once, so no error builds up across tempo changes.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::midi {

class TSmfTempoMap {
 public:
  explicit TSmfTempoMap(std::uint16_t ADivision);

  // Changes must come in tick order; a later change at the same tick replaces the earlier.
  void AddTempo(std::uint64_t ATick, std::uint32_t AMicrosPerQuarter);
  std::int64_t TimeUs(std::uint64_t ATick) const;

 private:
  struct TSegment {
    std::uint64_t Tick;
    unsigned __int128 Start;  // microseconds x quarter-note ticks at the segment's start
    std::uint32_t Tempo;
  };

  bool FSmpte = false;
  std::uint64_t FTicksPerQuarter = 1;
  std::uint64_t FSmpteTicksPerSecondX100 = 1;  // frames per second x ticks per frame x 100
  std::vector<TSegment> FSegments;
};

}  // namespace velmor::midi
