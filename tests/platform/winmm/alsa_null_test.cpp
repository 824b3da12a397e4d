/*
 * Drives the wave API through AlsaWaveBackend against devices declared in a private ALSA
 * configuration: a null-type `default` and two silent devices named "silent" and "speakers". Each
 * test gets a fresh backend installed by ScopedBackend, and Reports collects the callbacks. SetUp
 * finds the position of "silent" in each direction's name list, and the tests open that device by
 * that position rather than by a fixed id. The tests cover the listing, playback in several
 * layouts, capture of silence, and the mapper.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "AlsaTestConfig.h"
#include "WaveTestSupport.h"
#include "platform/winmm/AlsaWaveBackend.h"

// A device of ALSA's null type opens for playback and capture on any machine, with or without
// a sound card; it neither paces nor records, so these tests check the calls and the format
// handling, not timing. It is hinted by a private configuration, as `default` is.
namespace winmm::test {
namespace {

class AlsaNull : public ::testing::Test {
 protected:
  // In each direction the count call comes first. The position of "silent" in the name list read
  // after it becomes the device id that the open calls below use. A failed ASSERT here stops the
  // test before it opens anything.
  void SetUp() override {
    waveOutGetNumDevs();
    const auto listed = backend->DeviceNames(WaveDirection::Output);
    const auto it = std::find(listed.begin(), listed.end(), "silent");
    ASSERT_NE(it, listed.end());
    out = static_cast<UINT>(it - listed.begin());
    waveInGetNumDevs();
    const auto inputs = backend->DeviceNames(WaveDirection::Input);
    const auto in_it = std::find(inputs.begin(), inputs.end(), "silent");
    ASSERT_NE(in_it, inputs.end());
    in = static_cast<UINT>(in_it - inputs.begin());
  }

  // The `!` makes this `default` replace the one ALSA defines, so `default` is the null PCM here.
  // The two silent devices are appended after it.
  TPrivateAlsa alsa{"pcm.!default { type null }\n" + AlsaSilentDevice("silent", "Plays nothing") +
                    AlsaSilentDevice("speakers", "Speakers")};
  std::shared_ptr<AlsaWaveBackend> backend = std::make_shared<AlsaWaveBackend>();
  ScopedBackend scoped{backend};
  Reports reports;
  // These ids stay 0 until SetUp sets them from the name lists.
  UINT out = 0;
  UINT in = 0;
};

// ALSA hints `null` first; the lists begin with `default`, named "Default", and hold no `null`:
// a first start takes the first entry.
TEST_F(AlsaNull, ListsDefaultFirstThenTheHintsWithoutNull) {
  for (const WaveDirection direction : {WaveDirection::Output, WaveDirection::Input}) {
    SCOPED_TRACE(direction == WaveDirection::Output ? "output" : "input");
    const UINT count = backend->DeviceCount(direction);
    const auto names = backend->DeviceNames(direction);
    ASSERT_EQ(names.size(), count);
    ASSERT_GE(count, 3u);
    EXPECT_EQ(names[0], "default");
    EXPECT_EQ(std::count(names.begin(), names.end(), "default"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "null"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "speakers"), 1);
    std::vector<std::string> shown;
    // The loop runs one past the last id, so that id == count checks the out-of-range answer,
    // MMSYSERR_BADDEVICEID. Every id below it must return caps, and their names are collected in
    // id order.
    for (UINT i = 0; i <= count; ++i) {
      WaveDeviceCaps caps;
      const MMRESULT r = backend->DeviceCaps(direction, i, caps);
      if (i == count) {
        EXPECT_EQ(r, MMSYSERR_BADDEVICEID);
      } else {
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        shown.push_back(caps.name);
      }
    }
    // Only index 0 shows "Default", and WAVE_MAPPER reports the same name.
    EXPECT_EQ(shown[0], "Default");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Default"), 1);
    WaveDeviceCaps mapper;
    ASSERT_EQ(backend->DeviceCaps(direction, WAVE_MAPPER, mapper), MMSYSERR_NOERROR);
    EXPECT_EQ(mapper.name, "Default");
  }
  WAVEOUTCAPSW caps;
  // Through the public API, the caps of the device found in SetUp carry its ALSA name as szPname.
  ASSERT_EQ(waveOutGetDevCapsW(out, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveDeviceNameToUtf8(caps.szPname), "silent");
}

// Five layouts, from 8-bit mono up to 32 channels of 16 bits, all played on the same "silent"
// device.
TEST_F(AlsaNull, PlaysEveryLayoutAndHandsEachBufferBack) {
  const WAVEFORMATEXTENSIBLE formats[] = {Format(8000, 8, 1), Format(44100, 16, 2), Format(48000, 24, 6),
                                          Format(96000, 32, 2), Format(44100, 16, 32)};
  for (const auto& format : formats) {
    SCOPED_TRACE(std::to_string(format.Format.nSamplesPerSec) + "/" + std::to_string(format.Format.wBitsPerSample) +
                 "/" + std::to_string(format.Format.nChannels));
    reports.Clear();
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, out, Ex(format), reports.OutProc(), reports.Instance(),
                          CALLBACK_FUNCTION | WAVE_ALLOWSYNC | WAVE_MAPPED),
              MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 6; ++i) {
      // Each buffer holds 1000 frames, and the sixth has one byte more, so its length is not a
      // whole number of blocks. For 16-bit stereo nBlockAlign is 4, which gives 4000 bytes and
      // then 4001.
      buffers.push_back(std::make_unique<Buffer>(format.Format.nBlockAlign * 1000u + (i == 5 ? 1 : 0)));
      ASSERT_EQ(waveOutPrepareHeader(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // The test waits for only five WOM_DONE reports, so the sixth buffer may still be queued.
    // Reset must hand it back, which brings the total to six.
    ASSERT_TRUE(reports.WaitFor(WOM_DONE, 5));
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(reports.Count(WOM_DONE), 6u);
    std::vector<WAVEHDR*> done;
    for (const Report& r : reports.All())
      if (r.message == WOM_DONE) done.push_back(r.header);
    // The WOM_DONE reports name the headers in the same order they were written.
    for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], &buffers[i]->header);
    for (auto& b : buffers) ASSERT_EQ(waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(reports.All().back().message, WOM_CLOSE);
  }
}

TEST_F(AlsaNull, CapturesSilenceInTheChainsCodes) {
  const WAVEFORMATEXTENSIBLE formats[] = {Format(8000, 8, 1), Format(48000, 16, 2)};
  for (const auto& format : formats) {
    reports.Clear();
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, in, Ex(format), reports.InProc(), reports.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 4; ++i) {
      // The buffers are prefilled with 0x55, so any byte the device left unwritten would not match
      // the silence code.
      buffers.push_back(std::make_unique<Buffer>(format.Format.nBlockAlign * 512u, 0x55));
      ASSERT_EQ(waveInPrepareHeader(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // The test waits for two buffers; the reset then hands back the other two, which makes four
    // WIM_DATA reports in all.
    ASSERT_TRUE(reports.WaitFor(WIM_DATA, 2));
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(reports.Count(WIM_DATA), 4u);
    // The silence code is 127 for 8-bit formats and 0 for 16-bit ones. The first buffer must be
    // full and must hold only that code.
    const char silence = format.Format.wBitsPerSample == 8 ? 127 : 0;
    const Buffer& first = *buffers[0];
    EXPECT_EQ(first.header.dwBytesRecorded, first.data.size());
    EXPECT_TRUE(std::all_of(first.data.begin(), first.data.end(), [&](char c) { return c == silence; }));
    for (auto& b : buffers) ASSERT_EQ(waveInUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  }
}

TEST_F(AlsaNull, TheMapperOpensDefaultOrTheFirstDeviceThatOpens) {
  HWAVEOUT h = nullptr;
  // The mapper must open with CALLBACK_NULL. A WAVE_FORMAT_QUERY with a null handle pointer must
  // also succeed.
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, Ex(Format(44100, 16, 2)), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, Ex(Format(44100, 16, 2)), 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace winmm::test
