#pragma once
// The equalizer's per-stream filtering: one FIR state per channel over interleaved integer PCM,
// filtered in place with clamping and rounding (half to even) per container width, and a
// history of the newest input, as long as the filter's delay line, that primes the new states
// after a redesign: from a change on the output equals that of a fresh filter with the new
// taps fed the same past, so the change takes effect without a click.
//
// Not thread-safe: the owning component serialises every call.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ipp/ippsFilters.h"

struct TALEqualizerFormat {
  std::uint32_t Channels = 0;
  std::uint32_t BitsPerSample = 0;  // container width
  std::uint32_t SamplesPerSecond = 0;
};

class TALEqualizerFilter {
 public:
  // A new stream: fresh states with zero delay lines and a zeroed history of
  // ATaps.size() - 1 frames (the delay line). A stream the filter cannot work on (no channels, a rate of 0, a
  // container width other than 8, 16, 24 or 32) leaves the filter closed: it then passes data on.
  void Start(const TALEqualizerFormat& AFormat, const std::vector<double>& ATaps);
  // A new tap set while open: fresh states fed the history, oldest first, as a fresh filter
  // that had seen that input. A tap count with another history length resizes the history,
  // keeping its newest frames.
  void Redesign(const std::vector<double>& ATaps);
  // Frees the states; data that still arrives passes through untouched.
  void Stop();

  bool Opened() const { return !FStates.empty(); }
  const TALEqualizerFormat& Format() const { return FFormat; }
  std::size_t HistoryFrames() const { return FHistoryFrames; }
  // The history as stored: HistoryFrames() frames, oldest first, in the stream's layout.
  const std::vector<std::uint8_t>& History() const { return FHistory; }

  // AFrames interleaved frames in the stream's layout, kept as history and filtered in place
  // while open.
  void Process(std::uint8_t* AData, std::size_t AFrames);
  // Only keeps the newest of AFrames frames as history (input that passes unfiltered).
  void Remember(const std::uint8_t* AData, std::size_t AFrames);

 private:
  void CreateStates(const std::vector<double>& ATaps);
  void FilterChannel(std::uint8_t* AData, std::size_t AFrames, std::uint32_t AChannel, bool AStore);

  TALEqualizerFormat FFormat;
  std::size_t FFrameBytes = 0;
  std::vector<IppsFIRStatePtr_64f> FStates;
  std::vector<std::uint8_t> FHistory;
  std::size_t FHistoryFrames = 0;
  std::vector<double> FWork;  // a channel's input
  std::vector<double> FOut;   // and its output
};
