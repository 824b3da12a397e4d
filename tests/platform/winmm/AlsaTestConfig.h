// A private ALSA configuration for one test, as a user has one: HOME is a folder of the test's
// own whose .asoundrc holds the devices given, read over the system's configuration. ALSA reads
// its configuration again at its next use, and once more after the test, so the machine's own
// sound cards (CI has none) decide nothing the test checks.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <optional>
#include <string>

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

// A device of ALSA's own that plays and records nothing, hinted under ANAME.
inline std::string AlsaSilentDevice(const std::string& AName, const std::string& ADescription) {
  return "pcm." + AName + " { type null hint { show on description \"" + ADescription + "\" } }\n";
}

}  // namespace winmm::test
