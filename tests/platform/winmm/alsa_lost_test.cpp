#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "AlsaTestConfig.h"
#include "WaveTestSupport.h"
#include "platform/winmm/AlsaWaveBackend.h"

// An ALSA device that reports itself disconnected after a tenth of a second (the tests' own
// plugin, named by a private .asoundrc), as an unplugged card does: what the device holds
// comes back, every buffer after is refused as by a device that is not there, and the handle
// still resets and closes; the next open finds the device again.
namespace winmm::test {
namespace {

constexpr UINT kFrames = 2205;  // 50 ms at 44.1 kHz
constexpr int kBuffers = 8;     // 0.4 s, well past the loss

class AlsaLost : public ::testing::Test {
 protected:
  UINT Gone(WaveDirection direction) {
    backend->DeviceCount(direction);
    const auto names = backend->DeviceNames(direction);
    const auto it = std::find(names.begin(), names.end(), "gone");
    EXPECT_NE(it, names.end());
    return static_cast<UINT>(it - names.begin());
  }
  std::vector<std::unique_ptr<Buffer>> Buffers() {
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < kBuffers; ++i) buffers.push_back(std::make_unique<Buffer>(kFrames * 4u, 0x11));
    return buffers;
  }

  TPrivateAlsa alsa{AlsaLostDevice("gone", 4410)};
  std::shared_ptr<AlsaWaveBackend> backend = std::make_shared<AlsaWaveBackend>();
  ScopedBackend scoped{backend};
  Reports reports;
  const WAVEFORMATEXTENSIBLE format = Format(44100, 16, 2);
};

TEST_F(AlsaLost, AnOutputGoneMidStreamHandsBackWhatItHeldAndRefusesWhatFollows) {
  const UINT device = Gone(WaveDirection::Output);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "first open" : "opened again");
    reports.Clear();
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, device, Ex(format), reports.OutProc(), reports.Instance(),
                          CALLBACK_FUNCTION | WAVE_ALLOWSYNC | WAVE_MAPPED),
              MMSYSERR_NOERROR);
    auto buffers = Buffers();
    // The device plays from the first write: a slow machine may reach the loss before the last
    // one, and from then on every write is refused and left out of the queue.
    std::size_t queued = 0;
    bool refused = false;
    for (auto& b : buffers) {
      ASSERT_EQ(waveOutPrepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      const MMRESULT written = waveOutWrite(h, &b->header, sizeof(WAVEHDR));
      if (written == MMSYSERR_NOERROR) {
        EXPECT_FALSE(refused) << "a write taken after one was refused";
        ++queued;
      } else {
        EXPECT_EQ(written, MMSYSERR_NODRIVER);
        EXPECT_EQ(b->header.dwFlags & WHDR_INQUEUE, 0u);
        refused = true;
      }
    }
    ASSERT_GT(queued, 0u);
    ASSERT_TRUE(reports.WaitFor(WOM_DONE, queued));
    Buffer more(kFrames * 4u);
    ASSERT_EQ(waveOutPrepareHeader(h, &more.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(h, &more.header, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(more.header.dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    for (auto& b : buffers) EXPECT_EQ(waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(h, &more.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(reports.All().back().message, WOM_CLOSE);
  }
}

TEST_F(AlsaLost, ACaptureGoneMidStreamHandsBackWhatItRecordedAndRefusesWhatFollows) {
  const UINT device = Gone(WaveDirection::Input);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "first open" : "opened again");
    reports.Clear();
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, device, Ex(format), reports.InProc(), reports.Instance(),
                         CALLBACK_FUNCTION | WAVE_ALLOWSYNC | WAVE_MAPPED),
              MMSYSERR_NOERROR);
    auto buffers = Buffers();
    for (auto& b : buffers) {
      ASSERT_EQ(waveInPrepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(reports.WaitFor(WIM_DATA, kBuffers));
    // What it recorded before it went, the tone, in order; nothing after.
    DWORD recorded = 0;
    for (auto& b : buffers) recorded += b->header.dwBytesRecorded;
    EXPECT_GE(recorded, kFrames * 4u);
    EXPECT_LE(recorded, 4410u * 4 + kFrames * 4u);
    EXPECT_EQ(buffers[0]->header.dwBytesRecorded, kFrames * 4u);
    EXPECT_TRUE(std::any_of(buffers[0]->data.begin(), buffers[0]->data.end(), [](char c) { return c != 0x11 && c != 0; }));
    EXPECT_EQ(buffers.back()->header.dwBytesRecorded, 0u);
    Buffer more(kFrames * 4u);
    ASSERT_EQ(waveInPrepareHeader(h, &more.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(h, &more.header, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (auto& b : buffers) EXPECT_EQ(waveInUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(h, &more.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  }
}

}  // namespace
}  // namespace winmm::test
