/*
 * Checks the capture side of VirtualWaveBackend on a manual clock: Advance moves time, and buffers
 * added with waveInAddBuffer fill only after waveInStart. Recorded data comes from a capture
 * source: the default tone, a WAV file set by SetCaptureFile, or a factory given to
 * SetCaptureSource. WriteWav builds test files, and WavFileSource is also tested directly for
 * format conversion and for refusing bad files. The fixture's helpers open through the mapper,
 * queue buffers prefilled with 'x', list WIM_DATA headers in report order, and reset, unprepare
 * and close.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "WaveTestSupport.h"
#include "platform/winmm/CaptureSource.h"
#include "platform/winmm/VirtualWaveBackend.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace winmm::test {
namespace {

using std::chrono::milliseconds;

// A WAV file made here: `frames` frames of a ramp, so every sample differs.
std::string WriteWav(const std::string& name, UINT rate, UINT bits, UINT channels, UINT frames,
                     std::vector<char>* pcmOut = nullptr) {
  const auto path =
      (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".wav")).string();
  // Bytes per frame; for 16-bit stereo this is 2 × 16 / 8 = 4.
  const UINT align = channels * bits / 8;
  const velmor_test::Bytes bytes = velmor_test::Ramp(frames * align);
  std::vector<char> pcm(bytes.begin(), bytes.end());
  using velmor_test::Chunk;
  const velmor_test::Bytes fmt = velmor_test::FmtBody(1, channels, rate, align, bits);
  // A chunk the reader must step over.
  const velmor_test::Bytes body = velmor_test::Cat(
      {{'W', 'A', 'V', 'E'}, Chunk("fmt ", fmt), Chunk("LIST", {'a', 'b', 'c'}), Chunk("data", bytes)});
  velmor_test::WriteFile(path, Chunk("RIFF", body));
  // The caller gets a copy of the data bytes to compare with what was recorded.
  if (pcmOut) *pcmOut = pcm;
  return path;
}

class VirtualInput : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualWaveBackend> backend = std::make_shared<VirtualWaveBackend>();
  ScopedBackend scoped{backend};
  Reports reports;

  // The expected result is a parameter, so tests of a failed open can use this helper too. It
  // returns whatever handle the call left in h.
  HWAVEIN Open(const WAVEFORMATEXTENSIBLE& format, MMRESULT expected = MMSYSERR_NOERROR) {
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, Ex(format), reports.InProc(), reports.Instance(), CALLBACK_FUNCTION),
              expected);
    return h;
  }
  std::vector<std::unique_ptr<Buffer>> Add(HWAVEIN h, int count, std::size_t bytes) {
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < count; ++i) {
      // The 'x' fill shows any part of a buffer the device did not write.
      buffers.push_back(std::make_unique<Buffer>(bytes, 'x'));
      EXPECT_EQ(waveInPrepareHeader(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(waveInAddBuffer(h, &buffers.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    return buffers;
  }
  std::vector<WAVEHDR*> Data() const {
    std::vector<WAVEHDR*> done;
    for (const Report& r : reports.All())
      if (r.message == WIM_DATA) done.push_back(r.header);
    return done;
  }
  void Finish(HWAVEIN h, std::vector<std::unique_ptr<Buffer>>& buffers) {
    // Reset comes first because a still-queued buffer makes waveInClose return
    // WAVERR_STILLPLAYING. The stop-and-reset test checks this.
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (auto& b : buffers) EXPECT_EQ(waveInUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  }
};

TEST_F(VirtualInput, RecordsATone) {
  const auto format = Format(48000, 16, 2);
  const HWAVEIN h = Open(format);
  auto buffers = Add(h, 3, 512 * 4);
  backend->Advance(milliseconds(50));  // not started: nothing recorded
  EXPECT_TRUE(Data().empty());
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  // 512 frames at 48 kHz take about 10.667 ms, so 10667 µs fills exactly one buffer of 512 × 4 =
  // 2048 bytes.
  backend->Advance(std::chrono::microseconds(10667));  // 512 frames
  ASSERT_EQ(Data().size(), 1u);
  EXPECT_EQ(buffers[0]->header.dwBytesRecorded, 2048u);
  EXPECT_EQ(buffers[0]->header.dwFlags, WHDR_PREPARED | WHDR_DONE);

  std::vector<char> expected(2048);
  // A new default ToneSource reads 512 frames in the same parsed format. The first buffer must
  // match this tone from its start.
  ToneSource tone;
  WavePcmFormat pcm;
  ASSERT_EQ(ParseWaveFormat(Ex(format), pcm), MMSYSERR_NOERROR);
  tone.Read(expected.data(), 512, pcm);
  EXPECT_EQ(buffers[0]->data, expected);
  std::int16_t peak = 0;
  // This scan finds the largest 16-bit sample in the expected tone.
  for (std::size_t i = 0; i < expected.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, &expected[i], 2);
    peak = std::max<std::int16_t>(peak, v);
  }
  EXPECT_NEAR(peak, 16384, 2);  // half of full scale
  Finish(h, buffers);
}

TEST_F(VirtualInput, StopHandsBackThePartBufferAndResetTheRest) {
  const HWAVEIN h = Open(Format(44100, 16, 1));
  // 441 frames of 16-bit mono are 882 bytes, or 10 ms at 44.1 kHz. After 15 ms the first buffer is
  // full and the second is half filled.
  auto buffers = Add(h, 3, 441 * 2);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  backend->Advance(milliseconds(15));
  ASSERT_EQ(Data().size(), 1u);
  // Stop hands back the part-filled second buffer at once. It holds 5 ms of 44.1 kHz, which is
  // 220.5 frames kept as 220, or 440 bytes.
  ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  ASSERT_EQ(Data().size(), 2u);
  EXPECT_EQ(buffers[1]->header.dwBytesRecorded, 220u * 2);
  backend->Advance(milliseconds(15));
  EXPECT_EQ(Data().size(), 2u);
  // Close is refused while the third buffer is still queued.
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  // Starting again and advancing 5 ms records another 220 frames into the third buffer, and the
  // reset hands it back.
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  backend->Advance(milliseconds(5));
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  ASSERT_EQ(Data().size(), 3u);
  EXPECT_EQ(buffers[2]->header.dwBytesRecorded, 220u * 2);
  EXPECT_EQ(buffers[2]->header.dwFlags, WHDR_PREPARED | WHDR_DONE);
  backend->Advance(milliseconds(15));  // reset stops the input
  EXPECT_EQ(Data().size(), 3u);
  for (auto& b : buffers) EXPECT_EQ(waveInUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(reports.All().back().message, WIM_CLOSE);
  // Stopping and starting again sends no second WIM_OPEN.
  EXPECT_EQ(reports.Count(WIM_OPEN), 1u);
}

TEST_F(VirtualInput, RecordsAWavFileExactlyAtItsOwnFormat) {
  std::vector<char> pcm;
  // The file holds 1000 frames of 16-bit stereo, which is 4000 bytes. The three buffers of 400
  // frames ask for 1200 frames, so the last 800 bytes come after the file's end.
  const std::string path = WriteWav("velmor-capture", 44100, 16, 2, 1000, &pcm);
  backend->SetCaptureFile(path);
  const HWAVEIN h = Open(Format(44100, 16, 2));
  auto buffers = Add(h, 3, 400 * 4);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  // Thirty 1 ms steps cover the 1200 frames, which need about 27.2 ms at 44.1 kHz.
  for (int i = 0; i < 30; ++i) backend->Advance(milliseconds(1));
  ASSERT_EQ(Data().size(), 3u);
  std::vector<char> got;
  for (auto& b : buffers) got.insert(got.end(), b->data.begin(), b->data.end());
  ASSERT_EQ(got.size(), 1200u * 4);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 4000, got.end(), [](char c) { return c == 0; }));  // silence after the end
  Finish(h, buffers);
  std::filesystem::remove(path);
}

TEST(WavFileSource, MeetsAnotherFormatAndRefusesBadFiles) {
  // A 4-frame 22.05 kHz 8-bit mono file is read as 8 frames of 44.1 kHz 16-bit stereo. Each source
  // frame appears twice (frame / 2), and each code c becomes (c − 128) × 256 in both channels; for
  // example, code 128 becomes 0.
  const std::string mono8 = WriteWav("velmor-mono8", 22050, 8, 1, 4);
  WavFileSource source(mono8);
  EXPECT_EQ(source.FrameCount(), 4u);
  WavePcmFormat stereo16{44100, 2, 16, 16, 3};
  std::vector<char> out(8 * 4);
  source.Read(out.data(), 8, stereo16);
  std::ifstream f(mono8, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(f)), {});
  // The data chunk is last, so the file's final four bytes are the four 8-bit codes.
  const char* codes = file.data() + file.size() - 4;
  for (int frame = 0; frame < 8; ++frame) {
    const auto code = static_cast<std::uint8_t>(codes[frame / 2]);
    const auto expected = static_cast<std::int16_t>((code - 128) * 256);
    std::int16_t left, right;
    std::memcpy(&left, &out[frame * 4], 2);
    std::memcpy(&right, &out[frame * 4 + 2], 2);
    EXPECT_EQ(left, expected) << frame;
    EXPECT_EQ(right, expected) << frame;
  }
  std::filesystem::remove(mono8);

  const auto bad = (std::filesystem::temp_directory_path() / "velmor-bad.wav").string();
  // Each of these bodies, and the missing path after them, must make the constructor throw
  // std::runtime_error.
  const std::string bodies[] = {"", "RIFF\x10\0\0\0WAVE", std::string("RIFF\x20\0\0\0WAVEfmt \x50\0\0\0", 20),
                                std::string("RIFF\x20\0\0\0WAVEdata\x04\0\0\0abcd", 24)};
  for (const std::string& body : bodies) {
    // The same file is rewritten with each body in turn.
    std::ofstream(bad, std::ios::binary) << body;
    EXPECT_THROW(WavFileSource{bad}, std::runtime_error) << body.size();
  }
  std::filesystem::remove(bad);
  EXPECT_THROW(WavFileSource{"/nonexistent/velmor.wav"}, std::runtime_error);
}

TEST_F(VirtualInput, AnUnreadableCaptureFileFailsTheOpen) {
  backend->SetCaptureFile("/nonexistent/velmor.wav");
  // A capture file that cannot be read fails the open with MMSYSERR_ERROR. It sends no WIM_OPEN,
  // and the last logged event starts with "in.open failed: ".
  Open(Format(44100, 16, 2), MMSYSERR_ERROR);
  EXPECT_TRUE(reports.All().empty());
  ASSERT_FALSE(backend->Events().empty());
  EXPECT_EQ(backend->Events().back().rfind("in.open failed: ", 0), 0u);
}

TEST_F(VirtualInput, EightBitCaptureUsesTheChainsSilence) {
  // The factory replaces the capture source, and with this tone every 8-bit byte must be 127.
  backend->SetCaptureSource([] { return std::make_unique<ToneSource>(1000.0, 0.0); });
  const HWAVEIN h = Open(Format(8000, 8, 1));
  // 80 bytes of 8 kHz 8-bit mono are 80 frames, or 10 ms, so one Advance of 10 ms fills the
  // buffer.
  auto buffers = Add(h, 1, 80);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  backend->Advance(milliseconds(10));
  ASSERT_EQ(Data().size(), 1u);
  EXPECT_TRUE(std::all_of(buffers[0]->data.begin(), buffers[0]->data.end(), [](char c) { return c == 127; }));
  Finish(h, buffers);
}

}  // namespace
}  // namespace winmm::test
