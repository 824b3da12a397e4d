/*
 * Turns ticks into microseconds from a list of tempo segments, each holding its start tick and its
 * start in microseconds times ticks per quarter note, so each time needs only one division. The
 * first segment sits at tick 0 with the default tempo, so every tick has a segment.
 */
#include "platform/midi/SmfTempoMap.h"

#include <algorithm>
#include <limits>

namespace velmor::midi {
namespace {

constexpr std::uint32_t KDefaultTempo = 500000;

std::int64_t Clamp(unsigned __int128 AValue) {
  constexpr auto max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(AValue, max));
}

}  // namespace

TSmfTempoMap::TSmfTempoMap(std::uint16_t ADivision) {
  // SMPTE: a fixed rate, with 29 taken as 29.97 frames per second; a rate or tick count below 1
  // becomes 1 so that the divisor is never zero.
  if (ADivision & 0x8000) {
    FSmpte = true;
    int fps = -static_cast<int>(static_cast<std::int8_t>(ADivision >> 8));
    std::uint64_t ticksPerFrame = std::max<std::uint64_t>(ADivision & 0xFF, 1);
    std::uint64_t fpsX100 = fps == 29 ? 2997 : static_cast<std::uint64_t>(std::max(fps, 1)) * 100;
    FSmpteTicksPerSecondX100 = fpsX100 * ticksPerFrame;
  } else {
    FTicksPerQuarter = std::max<std::uint64_t>(ADivision, 1);
  }
  FSegments.push_back({0, 0, KDefaultTempo});
}

void TSmfTempoMap::AddTempo(std::uint64_t ATick, std::uint32_t AMicrosPerQuarter) {
  // SMPTE times do not depend on tempo, so changes are dropped.
  if (FSmpte) return;
  TSegment& last = FSegments.back();
  // A change at or before the last segment's tick replaces its tempo, which is how a tempo at tick
  // 0 replaces the default.
  if (ATick <= last.Tick) {
    last.Tempo = AMicrosPerQuarter;
    return;
  }
  // At 480 ticks per quarter, a change at tick 960 after the default starts at 960 * 500000 =
  // 480000000.
  unsigned __int128 start = last.Start + static_cast<unsigned __int128>(ATick - last.Tick) * last.Tempo;
  FSegments.push_back({ATick, start, AMicrosPerQuarter});
}

std::int64_t TSmfTempoMap::TimeUs(std::uint64_t ATick) const {
  // 25 fps at 40 ticks per frame gives 100000; tick 1000 becomes 1000 * 100000000 / 100000 =
  // 1000000 us.
  if (FSmpte) return Clamp(static_cast<unsigned __int128>(ATick) * 100000000u / FSmpteTicksPerSecondX100);
  // Finds the last segment starting at or before ATick; the tick-0 segment keeps std::prev valid.
  auto it = std::upper_bound(FSegments.begin(), FSegments.end(), ATick,
                             [](std::uint64_t tick, const TSegment& s) { return tick < s.Tick; });
  const TSegment& s = *std::prev(it);
  // Continuing the example, tick 1440 at tempo 250000 gives (480000000 + 480 * 250000) / 480 =
  // 1250000 us. Results past the int64 range are clamped to its maximum.
  return Clamp((s.Start + static_cast<unsigned __int128>(ATick - s.Tick) * s.Tempo) / FTicksPerQuarter);
}

}  // namespace velmor::midi
