// The number of virtual devices the environment asks for, none included: the machine without
// a sound card that the program must report.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "WaveTestSupport.h"
#include "platform/winmm/VirtualWaveBackend.h"
#include "tests/support/test_env.h"

namespace winmm::test {
namespace {

TEST(VirtualDeviceCount, TheEnvironmentGivesHowManyOfEachKindZeroIncluded) {
  // Each case gives the two variables' values and the counts expected. An unset variable, "x" and
  // "-1" all expect one device, and "0" expects none.
  const struct {
    std::optional<std::string> Outputs, Inputs;
    UINT OutCount, InCount;
  } cases[] = {
      {std::nullopt, std::nullopt, 1, 1},
      {"0", std::nullopt, 0, 1},
      {std::nullopt, "0", 1, 0},
      {"0", "0", 0, 0},
      {"3", "2", 3, 2},
      {"x", "-1", 1, 1},
  };
  for (const auto& c : cases) {
    // TEnv sets both variables for this iteration only. The backend is built after they are set,
    // so it reads this case's values.
    velmor_test::TEnv outputs("VELMOR_AUDIO_OUTPUTS", c.Outputs), inputs("VELMOR_AUDIO_INPUTS", c.Inputs);
    ScopedBackend scoped(VirtualWaveBackend::FromEnvironment());
    const std::string what = c.Outputs.value_or("-") + "/" + c.Inputs.value_or("-");
    EXPECT_EQ(waveOutGetNumDevs(), c.OutCount) << what;
    EXPECT_EQ(waveInGetNumDevs(), c.InCount) << what;
    // With no outputs, even the mapper must fail to open.
    if (c.OutCount == 0) {
      HWAVEOUT h = nullptr;
      const WAVEFORMATEXTENSIBLE format = Format(44100, 16, 2);
      EXPECT_NE(waveOutOpen(&h, WAVE_MAPPER, Ex(format), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR) << what;
    }
    // With three outputs, the one at index 2 is named "Virtual Output 3".
    if (c.OutCount == 3) {
      WAVEOUTCAPSW caps{};
      ASSERT_EQ(waveOutGetDevCapsW(2, &caps, sizeof caps), MMSYSERR_NOERROR);
      EXPECT_EQ(std::wstring(caps.szPname), L"Virtual Output 3");
    }
  }
}

}  // namespace
}  // namespace winmm::test
