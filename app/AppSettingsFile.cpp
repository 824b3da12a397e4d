/*
 * Converts the settings file to and from its fixed 34-line layout. Parsing checks the line count
 * and the mark, then reads numbers at fixed line positions through SettingsNumber. Writing puts
 * the same values back at those positions, with constant text on the lines that are never read.
 */
#include "app/AppSettingsFile.h"

#include <charconv>

namespace {

constexpr const char* kSettingsMark = "VelmorM4PropFile";
constexpr std::size_t kSettingsLines = 34;

// Accepts a whole int with nothing around it. from_chars must succeed and consume every character,
// so "12 ", "", "+5" or a value past int's range all give nothing.
std::optional<int> SettingsNumber(const std::string& AText) {
  int value = 0;
  const char* first = AText.data();
  const char* last = first + AText.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || AText.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TSettingsFile> ParseSettingsLines(const std::vector<std::string>& ALines) {
  if (ALines.size() != kSettingsLines || ALines[0] != kSettingsMark) return std::nullopt;
  // A file with anything else on a number line is refused whole, never half applied.
  bool numbers = true;
  // Takes the file's 1-based line number, so number(2) reads ALines[1]. A bad line still yields 0
  // and only marks the file as refused, which is checked once every line has been read.
  const auto number = [&](int ALine) {
    const std::optional<int> value = SettingsNumber(ALines[static_cast<std::size_t>(ALine - 1)]);
    numbers = numbers && value.has_value();
    return value.value_or(0);
  };
  TSettingsFile settings;
  settings.PlayDevice = number(2);
  settings.RecDevice = number(4);
  settings.Volume = number(5);
  settings.Repeat = ALines[5] == "Repeat";
  settings.Random = ALines[6] == "Random";
  settings.RecVolume = number(8);
  settings.Format = number(9);
  settings.FilterIndex = number(10);
  for (std::size_t i = 0; i < settings.Equalizer.size(); ++i) settings.Equalizer[i] = number(16 + static_cast<int>(i));
  settings.MidiDevice = number(26);
  settings.Sync = number(27);
  settings.Colour = number(28);
  settings.FontSize = number(29);
  settings.SampleRate = number(30);
  settings.Bits = number(31);
  settings.Buffer = number(32);
  if (!numbers) return std::nullopt;
  return settings;
}

std::vector<std::string> SettingsFileLines(const TSettingsFile& ASettings) {
  std::vector<std::string> lines = {kSettingsMark,
                                    std::to_string(ASettings.PlayDevice),
                                    "-1",
                                    std::to_string(ASettings.RecDevice),
                                    std::to_string(ASettings.Volume),
                                    ASettings.Repeat ? "Repeat" : "0",
                                    ASettings.Random ? "Random" : "0",
                                    std::to_string(ASettings.RecVolume),
                                    std::to_string(ASettings.Format),
                                    std::to_string(ASettings.FilterIndex),
                                    "0",
                                    "0",
                                    "0",
                                    "EQ",
                                    "0"};
  for (int position : ASettings.Equalizer) lines.push_back(std::to_string(position));
  for (int value : {ASettings.MidiDevice, ASettings.Sync, ASettings.Colour, ASettings.FontSize, ASettings.SampleRate,
                    ASettings.Bits, ASettings.Buffer})
    lines.push_back(std::to_string(value));
  // These two zero lines, 33 and 34, bring the count to the 34 the parser requires.
  lines.push_back("0");
  lines.push_back("0");
  return lines;
}
