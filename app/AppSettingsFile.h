// The settings file: 34 lines, the mark first, then the devices, the capture format, the
// volumes, repeat and random, the record format, the open dialog's filter, the equalizer,
// the lyric sync, colour and font size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The values the file carries (indexes, positions, as written); every other line is fixed.
struct TSettingsFile {
  int PlayDevice = 0;               // line 2
  int RecDevice = 0;                // line 4
  int Volume = 0;                   // line 5
  bool Repeat = false;              // line 6: "Repeat"
  bool Random = false;              // line 7: "Random"
  int RecVolume = 0;                // line 8
  int Format = 0;                   // line 9
  int FilterIndex = 0;              // line 10
  std::array<int, 10> Equalizer{};  // lines 16 .. 25
  int MidiDevice = 0;               // line 26
  int Sync = 0;                     // line 27
  std::int32_t Colour = 0;          // line 28, a colour value
  int FontSize = 0;                 // line 29
  int SampleRate = 0;               // line 30
  int Bits = 0;                     // line 31
  int Buffer = 0;                   // line 32

  bool operator==(const TSettingsFile&) const = default;
};

// Empty unless the lines are a whole settings file: exactly 34, the mark first, and a
// decimal integer on every line read as a number. Repeat and random are on only for their
// exact words.
std::optional<TSettingsFile> ParseSettingsLines(const std::vector<std::string>& ALines);
// The 34 lines the program writes for ASettings.
std::vector<std::string> SettingsFileLines(const TSettingsFile& ASettings);
