// An Ogg Vorbis file through the real play chain: reader, decoder, switch, play mixer and the
// sound-card output on the virtual device, all on manual time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "AudioDeviceFixtures.h"
#include "OggVorbisFixtures.h"
#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALAudioOut.h"
#include "audio_chain/ALOggPlayer.h"
#include "audio_chain/ALSwitch.h"
#include "audio_chain/ALVorbisDecompressor.h"
#include "platform/pack/SLMainThread.h"

namespace {

using namespace ogg_test;

TEST(OggChain, AFilePlaysToTheVirtualOutputFromStartToEnd) {
  // Two seconds of stereo tone, 500 Hz on the left and 750 Hz on the right at 0.3 amplitude, are
  // decoded separately with vorbisfile as the reference.
  const std::string path = TempPath("chain.ogg");
  WriteVorbisFile(path, 44100, 2, 44100 * 2, [](std::uint32_t i, std::uint32_t c) {
    return 0.3f * static_cast<float>(std::sin(2 * M_PI * (c == 0 ? 500.0 : 750.0) * i / 44100));
  });
  const TDecoded reference = DecodeWithVorbisfile(path);

  TScopedVirtualDevices devices;
  TSLManualTickSource time;
  TALOggPlayer player;
  TALVorbisDecompressor decoder;
  TALSwitch oggSwitch;
  TALAudioMixer mixer;
  TALAudioOut out;
  int stops = 0;
  player.SetEnabled(false);
  player.SetBufferSize(2048);
  player.SetOnStop([&](TObject*) { ++stops; });
  decoder.GetThreading().SetEnabled(true);
  decoder.GetThreading().SetPriority(tpTimeCritical);
  decoder.GetAudioFormat().SetSampleRate(44100);
  decoder.GetAudioFormat().SetBufferSize(4096);
  decoder.SetTickSource(time);
  mixer.SetTickSource(time);
  mixer.GetAudioFormat().SetEnabled(true);
  mixer.GetAudioFormat().SetSampleRate(44100);
  mixer.GetAudioFormat().SetBufferSize(2048);
  mixer.GetChannels().Add();
  mixer.GetChannels().Add();
  out.SetPrefillInterval(200);
  player.GetOutputPin().Connect(decoder.GetInputPin());
  decoder.GetOutputPin().Connect(oggSwitch.GetInputPin());
  // Only channel 1 is fed, and channel 0 stays unconnected.
  oggSwitch.GetOutputPin().Connect(mixer.GetChannels()[1].GetInputPin());
  mixer.GetOutputPin().Connect(out.GetInputPin());

  player.SetFileName(path);
  player.Start();
  oggSwitch.SetEnabled(true);
  const auto step = std::chrono::milliseconds(5);
  // Each 5 ms step advances the tick source and the device together and waits for the decoder and
  // the output thread to go idle, so every step ends settled. The loop ends at the first stop
  // callback or after 4000 ms.
  for (int ms = 0; ms < 4000 && stops == 0; ms += 5) {
    time.Advance(5);
    devices.Backend->Advance(step);
    decoder.WaitIdle();
    ASSERT_TRUE(ALWaitUntil([&] { return out.IsWaveThreadIdle(); }));
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  EXPECT_EQ(stops, 1);
  // Let the output play what it still holds.
  for (int ms = 0; ms < 1000; ms += 5) {
    time.Advance(5);
    devices.Backend->Advance(step);
    ASSERT_TRUE(ALWaitUntil([&] { return out.IsWaveThreadIdle(); }));
    TSLMainThreadQueue::Instance().ProcessPending();
  }
  const auto played = devices.Backend->Played();
  // The played bytes are interleaved 16-bit stereo.
  std::vector<std::int16_t> samples(played.size() / 2);
  std::memcpy(samples.data(), played.data(), samples.size() * 2);
  auto expected = [&](std::size_t AFrame, std::uint32_t AChannel) {
    // A float sample scales by 32767, is clamped to the 16-bit range and then rounded, which
    // mirrors a straight conversion of the decoded file.
    const float v = reference.Planes[AChannel][AFrame] * 32767.0f;
    return static_cast<std::int16_t>(std::nearbyint(std::max(-32768.0f, std::min(32767.0f, v))));
  };
  // Whatever silence the chain starts with, then the whole decoded file, unchanged: its last
  // partial buffer too.
  const std::size_t checked = reference.Frames();
  auto silent = [](std::int16_t ALeft, std::int16_t ARight) { return ALeft == 0 && ARight == 0; };
  // Both sines start at zero, so the reference opens with at least one silent frame. Aligning
  // first-silent minus reference-silent strips only the chain's added lead.
  std::size_t lead = 0, first = 0;
  while (lead < reference.Frames() && silent(expected(lead, 0), expected(lead, 1))) ++lead;
  while (first < samples.size() / 2 && silent(samples[2 * first], samples[2 * first + 1])) ++first;
  ASSERT_GE(first, lead);
  const std::size_t start = first - lead;
  ASSERT_GE(samples.size() / 2, start + checked);
  std::size_t mismatches = 0, firstBad = 0;
  for (std::size_t i = 0; i < checked; ++i)
    for (std::uint32_t c = 0; c < 2; ++c)
      if (samples[2 * (start + i) + c] != expected(i, c) && !mismatches++) firstBad = i;
  EXPECT_EQ(mismatches, 0u) << "from frame " << firstBad << " of " << checked;
  player.Stop();
  mixer.Stop();
  // Work still queued for the main thread is run before the chain objects leave scope.
  TSLMainThreadQueue::Instance().ProcessPending();
}

}  // namespace
