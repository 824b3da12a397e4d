/*
 * Runs VirtualWaveBackend in real time, sped up by the factor given to its constructor, and waits
 * on Reports instead of advancing the clock by hand. The tests check the thread that playback
 * reports arrive on, the WAV file written for output, that the backend built from the environment
 * keeps no log that grows with use, and that capture ends on reset. Each test installs its own
 * backend with ScopedBackend, which is dropped when the test ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "WaveTestSupport.h"
#include "platform/winmm/VirtualWaveBackend.h"

namespace winmm::test {
namespace {

// The device runs on its own thread, 20 times faster than real time; the test waits for the
// reports under a watchdog, it never sleeps.
TEST(VirtualRealTime, PlaysOnItsOwnThreadAndWritesTheWavFile) {
  // The process id in the name keeps runs in separate processes from sharing one file.
  const auto path =
      (std::filesystem::temp_directory_path() / ("velmor-out-" + std::to_string(::getpid()) + ".wav")).string();
  auto backend = std::make_shared<VirtualWaveBackend>(VirtualWaveBackend::Time::Real, 20.0);
  backend->SetOutputFile(path);
  ScopedBackend scoped(backend);
  Reports reports;
  HWAVEOUT h = nullptr;
  const auto format = Format(8000, 8, 1);
  ASSERT_EQ(waveOutOpen(&h, 0, Ex(format), reports.OutProc(), reports.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<Buffer>> buffers;
  for (int i = 0; i < 4; ++i) {
    // At 8 kHz 8-bit mono, 400 bytes are 400 frames, or 50 ms. Each buffer is filled with its own
    // code, 100 to 103, so the file shows their order.
    buffers.push_back(std::make_unique<Buffer>(400, static_cast<char>(100 + i)));  // 50 ms each
    ASSERT_EQ(waveOutPrepareHeader(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_TRUE(reports.WaitFor(WOM_DONE, 4));
  const auto all = reports.All();
  for (const Report& r : all)
    if (r.message == WOM_DONE) {
      // WOM_DONE reports must come from the device's thread, never from the thread that wrote the
      // buffers.
      EXPECT_NE(r.thread, std::this_thread::get_id());
    }
  for (auto& b : buffers) ASSERT_EQ(waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  // The report count taken after the close is checked again at the end, to show that no report
  // arrives while the file is read and removed.
  const std::size_t after = reports.All().size();
  EXPECT_EQ(reports.All().back().message, WOM_CLOSE);

  std::ifstream f(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(f)), {});
  // The file is a 44-byte header plus 4 × 400 data bytes. Byte 4 is the low byte of the RIFF size,
  // which is 36 + 1600 = 1636.
  ASSERT_EQ(file.size(), 44u + 1600u);
  EXPECT_EQ(std::string(file.data(), 4), "RIFF");
  EXPECT_EQ(std::string(file.data() + 36, 4), "data");
  EXPECT_EQ(file[4] & 0xFF, (36 + 1600) & 0xFF);
  // Buffer 0's code 100 appears as 101, and buffer 3's code 103, at the last data byte 44 + 1599,
  // appears as 104.
  EXPECT_EQ(file[44], 101);  // 8-bit codes leave at the usual silence (chain code + 1)
  EXPECT_EQ(file[44 + 1599], 104);
  std::filesystem::remove(path);
  EXPECT_EQ(reports.All().size(), after);
}

// The devices the program runs on (VELMOR_AUDIO=virtual) keep no log of its calls: a log that
// grew with every buffer played took megabytes an hour.
TEST(VirtualRealTime, TheEnvironmentsDevicesKeepNothingThatGrowsWithWhatIsPlayed) {
  // FromEnvironment builds the same backend the program uses. It plays two rounds of 100 buffers,
  // closing and reopening between them.
  const auto backend = VirtualWaveBackend::FromEnvironment();
  ScopedBackend scoped(backend);
  Reports reports;
  HWAVEOUT h = nullptr;
  const auto format = Format(8000, 8, 1);
  std::vector<std::unique_ptr<Buffer>> buffers;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(waveOutOpen(&h, 0, Ex(format), reports.OutProc(), reports.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    for (int i = 0; i < 100; ++i) {
      // At 8 kHz 8-bit mono, 8 bytes are 8 frames, or 1 ms.
      buffers.push_back(std::make_unique<Buffer>(8, 0));  // 1 ms each
      ASSERT_EQ(waveOutPrepareHeader(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Reports is never cleared, so the WOM_DONE count adds up across rounds: 100 after the first
    // round and 200 after the second.
    ASSERT_TRUE(reports.WaitFor(WOM_DONE, 100 * (round + 1)));
    for (auto& b : buffers) ASSERT_EQ(waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    buffers.clear();
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }
  // PlayedBytes still counts 2 × 100 × 8 = 1600 bytes, while Played and Events must stay empty.
  EXPECT_EQ(backend->PlayedBytes(), 1600u);
  EXPECT_TRUE(backend->Played().empty());
  EXPECT_TRUE(backend->Events().empty()) << backend->Events().size() << " events kept";
}

TEST(VirtualRealTime, CapturesWhileStartedAndStopsCleanly) {
  auto backend = std::make_shared<VirtualWaveBackend>(VirtualWaveBackend::Time::Real, 20.0);
  ScopedBackend scoped(backend);
  Reports reports;
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, 0, Ex(Format(48000, 16, 2)), reports.InProc(), reports.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<std::unique_ptr<Buffer>> buffers;
  for (int i = 0; i < 8; ++i) {
    buffers.push_back(std::make_unique<Buffer>(2048));
    ASSERT_EQ(waveInPrepareHeader(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  // After two WIM_DATA reports, the reset must hand back all eight buffers, filled or not. The
  // close must then be the last report.
  ASSERT_TRUE(reports.WaitFor(WIM_DATA, 2));
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(reports.Count(WIM_DATA), 8u);
  for (auto& b : buffers) ASSERT_EQ(waveInUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(reports.All().back().message, WIM_CLOSE);
}

}  // namespace
}  // namespace winmm::test
