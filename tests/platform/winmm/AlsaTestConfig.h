// A private ALSA configuration for one test, as a user has one: HOME is a folder of the test's
// own whose .asoundrc holds the devices given, read over the system's configuration. ALSA reads
// its configuration again at its next use, and once more after the test, so the machine's own
// sound cards (CI has none) decide nothing the test checks.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/winmm/AlsaWaveBackend.h"
#include "platform/winmm/WaveBackend.h"
#include "tests/support/test_files.h"

namespace winmm::test {

class TPrivateAlsa {
 public:
  explicit TPrivateAlsa(const std::string& AAsoundrc) {
    if (const char* home = std::getenv("HOME")) FHome = home;
    velmor_test::WriteText(FDir / ".asoundrc", AAsoundrc);
    setenv("HOME", FDir.Path().c_str(), 1);
    snd_config_update_free_global();
  }
  ~TPrivateAlsa() {
    if (FHome)
      setenv("HOME", FHome->c_str(), 1);
    else
      unsetenv("HOME");
    snd_config_update_free_global();
  }
  TPrivateAlsa(const TPrivateAlsa&) = delete;
  TPrivateAlsa& operator=(const TPrivateAlsa&) = delete;

  std::string Path(const std::string& AName) const { return FDir / AName; }

 private:
  velmor_test::TempDir FDir;
  std::optional<std::string> FHome;
};

// The wave functions on ALSA's devices for one test, configured as TPrivateAlsa is; the
// environment's choice of devices comes back after it.
class TAlsaDevices : public TPrivateAlsa {
 public:
  explicit TAlsaDevices(const std::string& AAsoundrc) : TPrivateAlsa(AAsoundrc) {
    SetWaveBackend(std::make_shared<AlsaWaveBackend>());
  }
  ~TAlsaDevices() { SetWaveBackend(nullptr); }
};

#ifdef VELMOR_ALSA_LOST_PLUGIN
// A device of the tests' own plugin, hinted under AName, that reports itself disconnected
// after AFrames frames.
inline std::string AlsaLostDevice(const std::string& AName, int AFrames) {
  return std::string("pcm_type.lost { lib \"" VELMOR_ALSA_LOST_PLUGIN "\" }\n") + "pcm." + AName +
         " { type lost frames " + std::to_string(AFrames) + " hint { show on description \"Goes away\" } }\n";
}
#endif

// A device of ALSA's own that plays and records nothing, hinted under AName.
inline std::string AlsaSilentDevice(const std::string& AName, const std::string& ADescription) {
  return "pcm." + AName + " { type null hint { show on description \"" + ADescription + "\" } }\n";
}

}  // namespace winmm::test
