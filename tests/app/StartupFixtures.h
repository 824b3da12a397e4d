// What the start-up, close and settings tests share: a window that records, in order, the
// handlers the start-up sequence and the settings reader run, a MIDI library with devices,
// and the settings file's lines.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppFixtures.h"
#include "app/AppTextFile.h"
#include "platform/shell/ShellFolders.h"

class TStartupForm final : public TForm1Player {
 public:
  std::vector<std::string> Calls;

#define VELMOR_STARTUP_WATCH(name) \
  void name() override {           \
    Calls.push_back(#name);        \
    TForm1Player::name();          \
  }
  VELMOR_STARTUP_WATCH(FormShow)
  VELMOR_STARTUP_WATCH(TimerMessTimer)
  VELMOR_STARTUP_WATCH(DirectXWarning)
  VELMOR_STARTUP_WATCH(BeforeClose)
  VELMOR_STARTUP_WATCH(WritePropFile)
  VELMOR_STARTUP_WATCH(SpBtnPropClick)
  VELMOR_STARTUP_WATCH(SpBtnPlayClick)
  VELMOR_STARTUP_WATCH(SpBtnStopClick)
  VELMOR_STARTUP_WATCH(CBoxPlayChange)
  VELMOR_STARTUP_WATCH(CBoxRecChange)
  VELMOR_STARTUP_WATCH(CBoxMPlayDevChange)
  VELMOR_STARTUP_WATCH(CBoxSRateChange)
  VELMOR_STARTUP_WATCH(CBoxBitsChange)
  VELMOR_STARTUP_WATCH(CBoxBufferChange)
  VELMOR_STARTUP_WATCH(CBoxFormatChange)
  VELMOR_STARTUP_WATCH(TrackBarVolChange)
  VELMOR_STARTUP_WATCH(TrackBarRecVolChange)
  VELMOR_STARTUP_WATCH(TrackBar1Change)
  VELMOR_STARTUP_WATCH(TrackBarASyncChange)
  VELMOR_STARTUP_WATCH(ColorBoxATxtChange)
  VELMOR_STARTUP_WATCH(ComboBoxATxtChange)
#undef VELMOR_STARTUP_WATCH

  std::vector<std::string> CallsOf(const std::vector<std::string>& ANames) const {
    std::vector<std::string> found;
    for (const auto& c : Calls)
      if (std::find(ANames.begin(), ANames.end(), c) != ANames.end()) found.push_back(c);
    return found;
  }
};

// Three MIDI devices; counts the device steps and the releases.
class TDevicesMidi final : public TMidiLibrary {
 public:
  int SetDevCalls = 0;
  int ResetCalls = 0;
  int Destroyed = 0;
  int GetNumDevs() override {
    FNext = 0;
    return 2;
  }
  std::string GetDevName() override {
    static const char* const names[] = {"Synth", "Port A", "Port B"};
    return names[FNext++ % 3];
  }
  int SetMPlayDev() override { return ++SetDevCalls; }
  int ResetDevNr() override { return ++ResetCalls; }
  int DestroyForm() override { return ++Destroyed; }

 private:
  int FNext = 0;
};

inline std::vector<std::string> SettingsLines() {
  std::vector<std::string> lines;
  ReadTextLines(ShellSettingsFile(), lines);
  return lines;
}

// A valid file: every value its default but the ones changed by the caller.
inline std::vector<std::string> DefaultSettingsLines() {
  std::vector<std::string> lines = {
      "VelmorM4PropFile", "0", "-1", "0", "2000", "0", "0", "2000", "0", "1", "0", "0", "0", "EQ", "0"};
  for (int i = 0; i < 10; ++i) lines.push_back("30");
  for (const char* v : {"0", "0", "8388608", "6", "1", "1", "1", "0", "0"}) lines.push_back(v);
  return lines;
}

inline void WriteSettings(const std::vector<std::string>& ALines) {
  std::filesystem::create_directories(ShellRegistrationFolder());
  ASSERT_TRUE(WriteTextLines(ShellSettingsFile(), ALines));
}
