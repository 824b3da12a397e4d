// Recording end to end on the virtual input, in manual time: capture → record mixer →
// meter, WAV recorder, and Vorbis encoder → Ogg writer, wired and driven as the
// application does; time moves on another thread while the test pumps the UI queue.
#include <chrono>
#include <cmath>
#include <cstring>

#include "AudioDeviceFixtures.h"
#include "OggFixtures.h"
#include "audio_chain/ALAudioIn.h"
#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALOggLogger.h"
#include "audio_chain/ALPPMMeter.h"
#include "audio_chain/ALVorbisCompressor.h"
#include "audio_chain/ALWaveLogger.h"
#include "platform/pack/SLClock.h"
#include "platform/riff/RiffReader.h"
#include "platform/riff/RiffWriter.h"
#include "tests/support/test_tones.h"

namespace {

constexpr std::uint32_t KRate = 44100;
constexpr std::uint32_t KFrames = 2205;  // 50 ms per capture buffer and per mixer tick
constexpr int KSteps = 200;              // 10 s

class RecordChain : public TRecorderTest {
 protected:
  void SetUp() override {
    TRecorderTest::SetUp();
    Captured = velmor_test::CaptureTones16(std::size_t{KFrames} * (KSteps + 10), KRate);
    const std::string input = Path("input.wav");
    riff::WaveWriter writer;
    ASSERT_TRUE(writer.Create(input, riff::PcmFormat(KRate, 16, 2)));
    ASSERT_TRUE(writer.Append(Captured.data(), Captured.size()));
    ASSERT_TRUE(writer.Close());
    Devices.Backend->SetCaptureFile(input);

    In.GetAudioFormat().SetSampleRate(KRate);
    In.GetAudioFormat().SetBits(16);
    In.GetAudioFormat().SetCountChannels(2);
    In.GetAudioFormat().SetBufferSize(KFrames);
    Mixer.SetTickSource(Time);
    Mixer.GetAudioFormat().SetEnabled(true);
    Mixer.GetAudioFormat().SetSampleRate(KRate);
    Mixer.GetAudioFormat().SetBufferSize(KFrames);
    Mixer.GetChannels().Add();
    In.GetOutputPin().Connect(Mixer.GetChannels()[0].GetInputPin());
    In.GetOutputPin().Connect(Delivered.Pin);
    Mixer.GetOutputPin().Connect(Meter.GetInputPin());
    Mixer.GetOutputPin().Connect(Wave.GetInputPin());
    Mixer.GetOutputPin().Connect(Encoder.GetInputPin());
    Encoder.GetOutputPin().Connect(Ogg.GetInputPin());
    // The stored settings.
    Wave.SetEnabled(false);
    Encoder.SetEnabled(false);
    Ogg.SetEnabled(false);
  }

  // Ten seconds: each step the device fills a buffer, the capture hands it on, the mixer
  // ticks; time moves on a thread of its own and the UI queue is pumped between steps.
  void Record() {
    In.Start();
    for (int k = 1; k <= KSteps; ++k) {
      OnOtherThread([&] {
        Devices.Backend->Advance(std::chrono::microseconds(50000));
        ASSERT_TRUE(ALWaitUntil([&] { return Delivered.Count<TOWSuppliedBufferOperation>() >= k; }));
        Time.Advance(50);
      });
      Pump();
    }
    // As the application ends a recording: capture first, then the mixer, then the files.
    In.SetEnabled(false);
    Mixer.Stop();
    Pump();
    Wave.Close();
    Ogg.Close();
    Wave.SetEnabled(false);
    Ogg.SetEnabled(false);
    Encoder.SetEnabled(false);
  }

  TScopedVirtualDevices Devices;
  std::vector<std::uint8_t> Captured;
  TSLManualTickSource Time;
  TALAudioIn In;
  TALThreadSafeSink Delivered;
  TALAudioMixer Mixer;
  TALPPMMeter Meter;
  TALWaveLogger Wave;
  TALVorbisCompressor Encoder;
  TALOggLogger Ogg;
};

}  // namespace

TEST_F(RecordChain, TheWaveFileIsBitExactToWhatWasCaptured) {
  const std::string path = Path("take.wav");
  Ogg.SetFileName("");
  Ogg.SetEnabled(false);
  Wave.SetFileName(path);
  Wave.SetEnabled(true);
  Record();
  const riff::WaveLayout layout = riff::ReadWaveFile(path);
  const auto bytes = velmor_test::ReadFile(path);
  const std::vector<std::uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset), bytes.end());
  // Every tick's buffer, from the first: nothing lost at the start or the end.
  EXPECT_EQ(layout.format.sampleRate, KRate);
  EXPECT_EQ(layout.formatRecord.size(), 18u);
  ASSERT_EQ(data.size(), std::size_t{KFrames} * KSteps * 4);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), Captured.begin()));
  EXPECT_TRUE(Raised().empty());
  EXPECT_FALSE(std::filesystem::exists(Path("take.ogg")));
}

TEST_F(RecordChain, TheOggFileHoldsTheRecordingWithItsEnd) {
  const std::string path = Path("take.ogg");
  Wave.SetFileName("");
  Wave.SetEnabled(false);
  Encoder.SetEnabled(true);
  Ogg.SetFileName(path);
  Ogg.SetEnabled(true);
  Record();
  const TOggFacts facts = ALOggFacts(path);
  ASSERT_TRUE(facts.Opened);
  EXPECT_EQ(facts.Rate, static_cast<long>(KRate));
  EXPECT_EQ(facts.Channels, 2);
  EXPECT_EQ(facts.Frames, static_cast<std::int64_t>(KFrames) * KSteps);
  EXPECT_TRUE(facts.HeadersFramed);
  EXPECT_TRUE(facts.EndsWithEos);
  EXPECT_NEAR(facts.Peak, 0.4, 0.05);
  EXPECT_TRUE(Raised().empty());
}
