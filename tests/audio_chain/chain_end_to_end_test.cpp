// The chains the application wires, end to end on the virtual devices in manual time:
//   a player's tone → play mixer → equalizer (a band changed while playing) → meter and output,
//   the output's WAV file checked for length, level, the band's change and no gap;
//   capture from a WAV file → record mixer → meter → sink, bit-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ALPinFixtures.h"
#include "AudioDeviceFixtures.h"
#include "audio_chain/ALAudioIn.h"
#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALAudioOut.h"
#include "audio_chain/ALEqualizerDesign.h"
#include "audio_chain/ALEqualizerFilter.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALPPMMeter.h"
#include "audio_chain/ALSwitch.h"
#include "platform/riff/RiffReader.h"
#include "tests/support/test_files.h"
#include "tests/support/test_tones.h"
#include "tests/support/test_wav.h"

namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBuffer = 2048;

std::vector<TALEqualizerBand> ProgramBands() {
  std::vector<TALEqualizerBand> bands;
  double f = 31.25;
  for (int i = 0; i < 10; ++i, f *= 2.0) bands.push_back({f, 1.0, true});
  return bands;
}

// The play chain as the main window wires it, with the play mixer and the output on manual
// time, driven a millisecond at a time by the test.
struct TPlayChain {
  TPlayChain() {
    Devices.Backend->SetOutputFile(Dir / "played.wav");
    Mixer.SetTickSource(Time);
    Mixer.GetThreading().SetEnabled(true);
    Mixer.GetThreading().SetPriority(tpTimeCritical);
    Mixer.GetAudioFormat().SetEnabled(true);
    Mixer.GetAudioFormat().SetSampleRate(kRate);
    Mixer.GetAudioFormat().SetBufferSize(kBuffer);
    Mixer.GetChannels().Add().SetCoefficient(0.8);
    Mixer.GetChannels().Add().SetCoefficient(0.8);
    for (int i = 0; i < 10; ++i) Equalizer.GetChannels().Add();
    Out.SetPrefillInterval(200);
    Meter.SetPeriod(50);
    Meter.SetHalfLife(500);
    Player.Pin.Connect(Gate.GetInputPin());
    Gate.GetOutputPin().Connect(Mixer.GetChannels()[0].GetInputPin());
    Mixer.GetOutputPin().Connect(Equalizer.GetInputPin());
    Equalizer.GetOutputPin().Connect(Out.GetInputPin());
    Equalizer.GetOutputPin().Connect(Meter.GetInputPin());
  }
  ~TPlayChain() { TSLMainThreadQueue::Instance().ProcessPending(); }
  // Both clocks move on together; the device's reports are handled before the next step.
  void Run(milliseconds AFor, const std::function<void()>& AEachMs = {}) {
    for (auto t = milliseconds(0); t < AFor; t += milliseconds(1)) {
      if (AEachMs) AEachMs();
      Time.Advance(1);
      Devices.Backend->Advance(milliseconds(1));
      ASSERT_TRUE(ALWaitUntil([&] { return Out.IsWaveThreadIdle(); }));
      TSLMainThreadQueue::Instance().ProcessPending();
    }
  }

  velmor_test::TempDir Dir;
  TScopedVirtualDevices Devices;
  TSLManualTickSource Time;
  TALScriptedSource Player;
  TALSwitch Gate;
  TALAudioMixer Mixer;
  TALGraphicEqualizer Equalizer;
  TALPPMMeter Meter;
  TALAudioOut Out;
};

TEST(ChainEndToEnd, ToneThroughMixerEqualizerMeterAndOutput) {
  TPlayChain chain;
  double level = 0;
  chain.Meter.SetValueChange([&](TObject*, int AChannel, double AValue, double, double) {
    if (AChannel == 0) level = std::max(level, AValue);
  });
  const auto format = ALTestFormat(kRate);
  const std::uint32_t frames = 3 * kRate;  // three seconds
  // 440 Hz and 2 kHz, the second in the band that changes.
  std::vector<std::int16_t> tone(2 * frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto v = static_cast<std::int16_t>(std::lround(
        32767 * (0.25 * std::sin(2 * std::numbers::pi * 440 * t) + 0.15 * std::sin(2 * std::numbers::pi * 2000 * t))));
    tone[2 * i] = tone[2 * i + 1] = v;
  }
  chain.Player.Send<TOWPumpRequestOperation>(&chain.Player, ptMaster, 0u, 1.0);
  chain.Player.Start(format);
  ASSERT_TRUE(chain.Mixer.GetIsPump());
  ASSERT_TRUE(chain.Mixer.HasClock());

  // The player sends 1000-frame buffers at the pace of its own clock (the same time here),
  // 100 ms ahead, as a graph on its reference clock does.
  std::uint32_t sent = 0;
  const auto feed = [&] {
    while (sent < frames && sent < (chain.Time.NowMs() + 100) * (kRate / 1000)) {
      const std::uint32_t n = std::min<std::uint32_t>(1000, frames - sent);
      chain.Player.Pin.SubmitBuffer(
          TALAudioBuffer::CreateData(tone.data() + 2 * sent, kRate, 16, 2, static_cast<std::int32_t>(n)));
      sent += n;
      if (sent == frames) chain.Player.Pin.EndStop();
    }
  };
  chain.Run(milliseconds(400), feed);
  const auto underrunAtStart = chain.Devices.Backend->UnderrunFrames();
  chain.Run(milliseconds(1100), feed);
  // The 2 kHz band up by a factor of three while playing.
  chain.Equalizer.GetChannels()[6].SetCoefficient(3.0);
  chain.Run(milliseconds(2300), feed);
  ASSERT_EQ(sent, frames);
  chain.Mixer.Stop();
  chain.Out.Close();

  // The expected output: the tone times the gain, through the old taps before the first
  // buffer filtered after the change and the new taps (fed the whole past) from it on.
  std::vector<std::int16_t> mixed(tone.size());
  for (std::uint32_t at = 0; at < frames; at += kBuffer) {
    const std::uint32_t n = std::min<std::uint32_t>(kBuffer, frames - at);
    auto b = TALAudioBuffer::CreateData(tone.data() + 2 * at, kRate, 16, 2, static_cast<std::int32_t>(n));
    b->MultiplyByReal(0.8);
    std::memcpy(mixed.data() + 2 * at, b->Read(), b->GetByteSize());
  }
  auto bands = ProgramBands();
  const auto oldTaps = ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, kRate);
  bands[6].Coefficient = 3.0;
  const auto newTaps = ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, kRate);
  auto before = mixed;
  auto after = mixed;
  TALEqualizerFilter oldFilter;
  oldFilter.Start({2, 16, kRate}, oldTaps);
  oldFilter.Process(reinterpret_cast<std::uint8_t*>(before.data()), frames);
  TALEqualizerFilter newFilter;
  newFilter.Start({2, 16, kRate}, newTaps);
  newFilter.Process(reinterpret_cast<std::uint8_t*>(after.data()), frames);

  const auto file = velmor_test::ReadFile(chain.Dir / "played.wav");
  const auto layout = riff::ReadWave(file);
  EXPECT_EQ(layout.format.sampleRate, kRate);
  EXPECT_EQ(layout.format.channels, 2);
  const auto* played = reinterpret_cast<const std::int16_t*>(file.data() + layout.dataOffset);
  const std::size_t playedFrames = layout.dataLength / 4;
  // Length: every frame sent, then whole buffers of silence until the stop.
  ASSERT_GE(playedFrames, frames);
  // The change took effect at a buffer boundary: before it the old taps, from it on the new.
  std::size_t change = 0;
  while (change < frames && played[2 * change] == before[2 * change] &&
         played[2 * change + 1] == before[2 * change + 1])
    ++change;
  EXPECT_GT(change, kRate);      // after the first second
  EXPECT_LT(change, 2 * kRate);  // and before the second ended
  EXPECT_EQ(change % kBuffer, 0u);
  for (std::size_t i = change; i < frames; ++i) {
    ASSERT_EQ(played[2 * i], after[2 * i]) << "frame " << i;
    ASSERT_EQ(played[2 * i + 1], after[2 * i + 1]) << "frame " << i;
  }
  // No gap, and silence after the tone (the filter's tail rings out in its first frames).
  EXPECT_EQ(chain.Devices.Backend->UnderrunFrames(), underrunAtStart);
  for (std::size_t i = frames + 40; i < playedFrames; ++i) ASSERT_EQ(played[2 * i], 0) << "frame " << i;
  // Level: the meter followed the left channel's peak.
  std::int32_t peak = 0;
  for (std::size_t i = change; i < frames; ++i) peak = std::max<std::int32_t>(peak, std::abs(played[2 * i]));
  EXPECT_NEAR(level, peak, peak * 0.05);
  RecordProperty("change_frame", std::to_string(change));
  RecordProperty("played_frames", std::to_string(playedFrames));
  RecordProperty("meter_peak", std::to_string(level));
  RecordProperty("played_peak", std::to_string(peak));
}

TEST(ChainEndToEnd, CaptureFromAWavThroughRecordMixerAndMeterIsBitExact) {
  velmor_test::TempDir dir;
  const std::uint32_t frames = 48000;
  const auto pcm = velmor_test::TonePcm(16, 2, frames, 48000);
  velmor_test::WriteFile(dir / "in.wav", velmor_test::Wav(pcm, 16, 2, 48000));
  TScopedVirtualDevices devices;
  devices.Backend->SetCaptureFile(dir / "in.wav");
  TSLManualTickSource time;
  TALAudioIn in;
  TALAudioMixer mixer;
  TALPPMMeter meter;
  TALThreadSafeSink sink;
  in.GetAudioFormat().SetSampleRate(48000);
  in.GetAudioFormat().SetBufferSize(1024);
  mixer.SetTickSource(time);
  mixer.GetAudioFormat().SetEnabled(true);
  mixer.GetAudioFormat().SetSampleRate(48000);
  mixer.GetAudioFormat().SetBufferSize(1024);
  in.GetOutputPin().Connect(mixer.GetChannels().Add().GetInputPin());
  mixer.GetOutputPin().Connect(meter.GetInputPin());
  mixer.GetOutputPin().Connect(sink.Pin);
  int batches = 0;
  meter.SetValueChange([&](TObject*, int, double, double, double) { ++batches; });
  in.SetEnabled(true);
  ASSERT_TRUE(mixer.HasClock());
  for (int ms = 0; ms < 1100; ++ms) {
    const std::size_t filled = static_cast<std::size_t>(ms) * 48 / 1024;  // buffers the device has filled
    devices.Backend->Advance(milliseconds(1));
    ASSERT_TRUE(ALWaitUntil([&] { return devices.CountEvents("in.add") >= 40 + filled; }));
    time.Advance(1);
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  mixer.Stop();
  in.SetEnabled(false);
  TSLMainThreadQueue::Instance().ProcessPending();
  std::vector<std::uint8_t> got;
  for (const auto& b : sink.Buffers()) got.insert(got.end(), b->Read(), b->Read() + b->GetByteSize());
  ASSERT_GE(got.size(), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(pcm.size()), got.end(),
                          [](std::uint8_t v) { return v == 0; }));
  EXPECT_GT(batches, 0);
}

}  // namespace
