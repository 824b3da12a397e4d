/*
 * Checks the playback side of VirtualWaveBackend on a manual clock: Advance plays queued buffers
 * at the format's rate, Played and PlayedBytes show what reached the device, and UnderrunFrames
 * counts the time when nothing was queued. The tests cover the device list and caps, when open and
 * close report, playback order and timing, pause/restart/reset, the errors the interface returns,
 * and injected failures with the backend's event log. The fixture opens 44.1 kHz 16-bit stereo,
 * and Queue writes 10 ms buffers whose bytes mark their index.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "WaveTestSupport.h"
#include "platform/winmm/VirtualWaveBackend.h"

namespace winmm::test {
namespace {

using std::chrono::milliseconds;

class VirtualOutput : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualWaveBackend> backend = std::make_shared<VirtualWaveBackend>();
  ScopedBackend scoped{backend};
  Reports reports;
  const WAVEFORMATEXTENSIBLE format = Format(44100, 16, 2);

  HWAVEOUT Open(UINT device = WAVE_MAPPER) {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(
        waveOutOpen(&h, device, Ex(format), reports.OutProc(), reports.Instance(), CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
        MMSYSERR_NOERROR);
    return h;
  }

  // 441 frames = 10 ms at 44100 Hz; every byte tells which buffer it came from.
  std::vector<std::unique_ptr<Buffer>> Queue(HWAVEOUT h, int count) {
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < count; ++i) {
      // The fill is 'a' for the first buffer, 'b' for the second, and so on, so Played shows their
      // order.
      buffers.push_back(std::make_unique<Buffer>(441 * 4, static_cast<char>('a' + i)));
      EXPECT_EQ(waveOutPrepareHeader(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(waveOutWrite(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    return buffers;
  }

  void CloseAll(HWAVEOUT h, std::vector<std::unique_ptr<Buffer>>& buffers) {
    // Reset comes first because unpreparing a queued header returns WAVERR_STILLPLAYING.
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    for (auto& b : buffers) EXPECT_EQ(waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }

  std::vector<WAVEHDR*> Done() const {
    std::vector<WAVEHDR*> done;
    for (const Report& r : reports.All())
      if (r.message == WOM_DONE) done.push_back(r.header);
    return done;
  }
};

TEST_F(VirtualOutput, ListsItsDevicesAndTheMapper) {
  // szPname holds 32 wide characters, so this name is cut to its first 31: "A second output whose
  // name runs".
  backend->AddDevice(WaveDirection::Output, "A second output whose name runs past thirty-one characters");
  ASSERT_EQ(waveOutGetNumDevs(), 2u);
  WAVEOUTCAPSW caps;
  ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveDeviceNameToUtf8(caps.szPname), "Virtual Output");
  ASSERT_EQ(waveOutGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveDeviceNameToUtf8(caps.szPname), "A second output whose name runs");
  // An id of -1 is WAVE_MAPPER, whose caps are named "Default".
  ASSERT_EQ(waveOutGetDevCapsW(static_cast<UINT_PTR>(-1), &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveDeviceNameToUtf8(caps.szPname), "Default");
  EXPECT_EQ(waveOutGetDevCapsW(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutGetDevCapsW(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInGetNumDevs(), 1u);

  // As the next three calls show, this injected failure lets one call through, fails the next with
  // MMSYSERR_NOMEM, and then stops.
  backend->InjectFailure(WaveOp::Caps, MMSYSERR_NOMEM, 1, 1);
  EXPECT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_NOMEM);
  EXPECT_EQ(waveOutGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_NOERROR);
}

TEST_F(VirtualOutput, OpenAndCloseReportDuringTheCallAndNothingFollowsTheClose) {
  const HWAVEOUT h = Open();
  // WOM_OPEN arrives inside waveOutOpen, on the calling thread.
  ASSERT_EQ(reports.All().size(), 1u);
  EXPECT_EQ(reports.All()[0].message, WOM_OPEN);
  EXPECT_EQ(reports.All()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(backend->OpenHandles(), 1u);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  ASSERT_EQ(reports.All().size(), 2u);
  EXPECT_EQ(reports.All()[1].message, WOM_CLOSE);
  EXPECT_EQ(backend->OpenHandles(), 0u);
  // After the close, advancing time brings no report, and the handle is then refused.
  backend->Advance(milliseconds(100));
  EXPECT_EQ(reports.All().size(), 2u);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutPause(h), MMSYSERR_INVALHANDLE);
}

TEST_F(VirtualOutput, PlaysQueuedBuffersInOrderAtTheNominalRate) {
  const HWAVEOUT h = Open();
  auto buffers = Queue(h, 3);
  // 9 ms is short of 441 frames; the tenth millisecond completes the first buffer.
  backend->Advance(milliseconds(9));
  EXPECT_TRUE(Done().empty());
  EXPECT_NE(buffers[0]->header.dwFlags & WHDR_INQUEUE, 0u);
  backend->Advance(milliseconds(1));
  ASSERT_EQ(Done().size(), 1u);
  EXPECT_EQ(buffers[0]->header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  // By 35 ms all three 10 ms buffers are done.
  backend->Advance(milliseconds(25));
  EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&buffers[0]->header, &buffers[1]->header, &buffers[2]->header}));

  std::vector<std::uint8_t> expected;
  for (auto& b : buffers) expected.insert(expected.end(), b->data.begin(), b->data.end());
  EXPECT_EQ(backend->Played(), expected);
  // The 5 ms with nothing queued is 220.5 frames at 44.1 kHz, counted as 441 / 2 = 220.
  EXPECT_EQ(backend->UnderrunFrames(), 441u / 2);  // the last 5 ms found nothing queued
  CloseAll(h, buffers);
}

TEST_F(VirtualOutput, PauseHoldsPlaybackAndResetReturnsEverythingInOrderStillPaused) {
  const HWAVEOUT h = Open();
  // Pausing before anything is queued means nothing plays during the 50 ms.
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  auto buffers = Queue(h, 3);
  backend->Advance(milliseconds(50));
  EXPECT_TRUE(Done().empty());
  EXPECT_EQ(backend->PlayedBytes(), 0u);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);  // idempotent
  // After 15 ms the first buffer is done and 220 frames of the second have played.
  backend->Advance(milliseconds(15));
  ASSERT_EQ(Done().size(), 1u);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);

  // While buffers are queued, close and unprepare both return WAVERR_STILLPLAYING.
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(h, &buffers[1]->header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);  // the reports come inside the call
  EXPECT_EQ(Done(), (std::vector<WAVEHDR*>{&buffers[0]->header, &buffers[1]->header, &buffers[2]->header}));
  for (auto& b : buffers) EXPECT_EQ(b->header.dwFlags, WHDR_PREPARED | WHDR_DONE);

  // Still paused: a new buffer waits.
  auto more = Queue(h, 1);
  backend->Advance(milliseconds(50));
  EXPECT_EQ(Done().size(), 3u);
  // The played bytes are 1764 for the whole first buffer plus 880 for the 220 frames of the
  // second; the new buffer adds nothing while paused.
  EXPECT_EQ(backend->PlayedBytes(), 441u * 4 + 220u * 4);
  buffers.push_back(std::move(more[0]));
  CloseAll(h, buffers);
}

TEST_F(VirtualOutput, RefusesWhatTheInterfaceRefuses) {
  const HWAVEOUT h = Open();
  Buffer b(64);
  // Writing an unprepared header returns WAVERR_UNPREPARED, and a null header returns
  // MMSYSERR_INVALPARAM.
  EXPECT_EQ(waveOutWrite(h, &b.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutWrite(h, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveOutPrepareHeader(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // The pause keeps the header queued, so writing it a second time returns WAVERR_STILLPLAYING.
  EXPECT_EQ(waveOutWrite(h, &b.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // An output handle passed to an input call returns MMSYSERR_INVALHANDLE.
  EXPECT_EQ(waveInStart(reinterpret_cast<HWAVEIN>(h)), MMSYSERR_INVALHANDLE);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutUnprepareHeader(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // Unprepare clears WHDR_PREPARED and leaves WHDR_DONE set.
  EXPECT_EQ(b.header.dwFlags, WHDR_DONE);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  HWAVEOUT other = nullptr;
  // Only device 0 exists, a 12-bit format is refused, and the event callback type is refused. The
  // format query creates no handle, so OpenHandles stays 0.
  EXPECT_EQ(waveOutOpen(&other, 1, Ex(format), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(&other, 0, Ex(Format(44100, 12, 2)), 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(&other, 0, Ex(format), 0, 0, 0x50000 /* event */), MMSYSERR_INVALFLAG);
  EXPECT_EQ(waveOutOpen(nullptr, 0, Ex(format), 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(backend->OpenHandles(), 0u);
}

TEST_F(VirtualOutput, InjectedFailuresAndTheEventLog) {
  // With two arguments the failure hits only the next open; the Open after it succeeds.
  backend->InjectFailure(WaveOp::Open, MMSYSERR_ALLOCATED);
  HWAVEOUT h = nullptr;
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, Ex(format), reports.OutProc(), reports.Instance(), CALLBACK_FUNCTION),
            MMSYSERR_ALLOCATED);
  EXPECT_TRUE(reports.All().empty());
  h = Open();
  backend->InjectFailure(WaveOp::Write, MMSYSERR_NOMEM);
  Buffer b(441 * 4);
  ASSERT_EQ(waveOutPrepareHeader(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOMEM);
  EXPECT_EQ(b.header.dwFlags, WHDR_PREPARED);  // a refused header is not queued
  EXPECT_EQ(waveOutWrite(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  // Failed entries end in the numeric result: MMSYSERR_ALLOCATED is 4 and MMSYSERR_NOMEM is 7.
  // Each write logs its byte count, 441 × 4 = 1764, and the open logs the device name and
  // rate/bits/channels.
  EXPECT_EQ(backend->Events(), (std::vector<std::string>{
                                   "out.open failed 4",
                                   "out.open Virtual Output 44100/16/2",
                                   "out.write 1764 failed 7",
                                   "out.write 1764",
                                   "out.pause",
                                   "out.reset",
                                   "out.close",
                               }));
}

}  // namespace
}  // namespace winmm::test
