// Any bytes as the settings file: a file that is read gives values that, written again, read
// back the same.
#include "app/AppSettingsFile.h"
#include "text_fuzz_util.h"

// The seeds are the defaults, a set of non-default values, the defaults less their last line (33
// of 34 lines), and the set values as UTF-8 with a byte-order mark and LF endings.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TSettingsFile set;
  set.PlayDevice = 1;
  set.RecDevice = -1;
  set.Volume = 10000;
  set.Repeat = true;
  set.Random = true;
  set.RecVolume = 2500;
  set.Format = 7;
  set.FilterIndex = 2;
  set.Equalizer = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40};
  set.Sync = -50000;
  set.Colour = 16646143;
  set.FontSize = 3;
  set.SampleRate = 5;
  set.Bits = 1;
  set.Buffer = 2;
  text_fuzz::Lines shorter = SettingsFileLines(TSettingsFile{});
  shorter.pop_back();
  std::string utf8;
  for (const std::string& line : SettingsFileLines(set)) utf8 += line + "\n";
  text_fuzz::WriteSeeds({
      {"defaults", SettingsFileLines(TSettingsFile{}), {}},
      {"set", SettingsFileLines(set), {}},
      {"33-lines", shorter, {}},
      {"bom-lf", {}, "\xEF\xBB\xBF" + utf8},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const auto settings = ParseSettingsLines(text_fuzz::LinesOf(AData, ASize));
  if (!settings) return 0;
  const text_fuzz::Lines written = SettingsFileLines(*settings);
  // Any settings that were read are written as exactly 34 lines.
  if (written.size() != 34) std::abort();
  const auto back = ParseSettingsLines(written);
  // Reading the written lines back must succeed and compare equal, so every field survives a
  // write.
  if (!back || !(*back == *settings)) std::abort();
  return 0;
}
