/*
 * Drives the equalizer component through its pins: a source pin feeds its input, and its output
 * feeds a sink pin whose callback appends each supplied buffer to `received`. SetUp adds ten bands
 * before connecting. Start sends a start-wave operation and Send submits one buffer, expects
 * exactly one buffer out and copies its 16-bit samples back. The tests cover the defaults, impulse
 * responses equal to the taps, pass-through cases, when a redesign takes effect, order changes
 * mid-stream, and a hash pinning a whole played stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"

namespace {

// The program's equalizer (ten bands from 31.25 Hz, doubling) between a source and a sink.
class EqualizerTest : public ::testing::Test {
 protected:
  TALGraphicEqualizer eq;
  TALOWAudioSourcePin source{nullptr, {}};
  std::vector<std::shared_ptr<IALAudioBuffer>> received;
  // Only supplied-buffer operations are kept; start and stop notifications reach the callback too
  // and are answered with a default result.
  TALOWAudioSinkPin sink{nullptr, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
                           if (const auto* d = op->As<TOWSuppliedBufferOperation>())
                             received.push_back(std::dynamic_pointer_cast<IALAudioBuffer>(d->GetValue()));
                           return TOWNotifyResult{};
                         }};

  void SetUp() override {
    // Ten Add calls give bands from 31.25 Hz doubling up to 31.25 × 2^9 = 16000 Hz, as the
    // defaults test reads back.
    for (int i = 0; i < 10; ++i) eq.GetChannels().Add();
    source.Connect(eq.GetInputPin());
    eq.GetOutputPin().Connect(sink);
  }
  // Both links are dropped here, so this runs before the members are destroyed.
  void TearDown() override {
    source.DisconnectAll();
    eq.GetOutputPin().DisconnectAll();
  }
  void Start(int channels, int bits = 16, int rate = 44100) {
    // The zero-frame buffer is made only to derive a wave format from rate, bits and channels.
    const auto fmt = TALAudioBuffer::CreateSize(rate, bits, channels, 0)->GetWaveFormat();
    source.Notify(std::make_shared<TOWStartWaveOperation>(&fmt, false));
  }
  static std::shared_ptr<TALAudioBuffer> Buffer(const std::vector<std::int16_t>& v, int channels) {
    // The frame count is samples divided by channels, so 128 samples at 2 channels make 64 frames.
    return TALAudioBuffer::CreateData(v.data(), 44100, 16, channels, static_cast<int>(v.size()) / channels);
  }
  std::vector<std::int16_t> Send(const std::vector<std::int16_t>& v, int channels) {
    const auto before = received.size();
    source.SubmitBuffer(Buffer(v, channels));
    EXPECT_EQ(received.size(), before + 1);
    const auto& out = received.back();
    std::vector<std::int16_t> r(v.size());
    // Two bytes per 16-bit sample.
    std::memcpy(r.data(), out->Read(), r.size() * 2);
    return r;
  }
  static std::vector<std::int16_t> Noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(-12000, 12000);
    std::vector<std::int16_t> v(n);
    for (auto& x : v) x = static_cast<std::int16_t>(d(gen));
    return v;
  }
};

TEST_F(EqualizerTest, DefaultsBandsAndOrderLimits) {
  TALGraphicEqualizer fresh;
  // A fresh equalizer has order 41, a Hamming window, alpha 1.0 and no bands.
  EXPECT_EQ(fresh.GetOrder(), 41);
  EXPECT_EQ(fresh.GetWindowType(), wtHamming);
  EXPECT_EQ(fresh.GetAlpha(), 1.0);
  EXPECT_EQ(fresh.GetChannels().GetCount(), 0u);
  // Order 40 reads back as 41 and order 2 reads back as 5.
  fresh.SetOrder(40);
  EXPECT_EQ(fresh.GetOrder(), 41);
  fresh.SetOrder(2);
  EXPECT_EQ(fresh.GetOrder(), 5);
  EXPECT_EQ(eq.GetChannels()[0].GetFrequency(), 31.25);
  EXPECT_EQ(eq.GetChannels()[9].GetFrequency(), 16000.0);
  EXPECT_EQ(eq.GetChannels()[4].GetCoefficient(), 1.0);
  EXPECT_EQ(eq.GetChannels().GetActiveCount(), 10);
}

TEST_F(EqualizerTest, AnImpulseReturnsTheTaps) {
  // Gains are (30 − 2i) × 0.1, so band 0 gets 3.0 and band 9 gets 1.2.
  for (int i = 0; i < 10; ++i) eq.GetChannels()[static_cast<std::size_t>(i)].SetCoefficient((40 - 10 - 2 * i) * 0.1);
  Start(1);
  ASSERT_EQ(eq.GetTapsCount(), 41);
  std::vector<std::int16_t> x(100, 0);
  // An impulse of 16384 makes each of the first 41 outputs equal 16384 × tap, rounded.
  x[0] = 16384;
  const auto y = Send(x, 1);
  for (int k = 0; k < 41; ++k) EXPECT_EQ(y[static_cast<std::size_t>(k)], std::nearbyint(16384.0 * eq.GetTap(k))) << k;
}

TEST_F(EqualizerTest, AtMostOneBandPassesTheSameBufferThrough) {
  for (std::size_t i = 1; i < 10; ++i) eq.GetChannels()[i].SetEnabled(false);
  // Only band 0 stays enabled. Even with gain 3.0, a single active band makes the equalizer
  // forward the input buffer itself.
  eq.GetChannels()[0].SetCoefficient(3.0);
  Start(2);
  const auto in = Buffer(Noise(2 * 64, 1), 2);
  source.SubmitBuffer(in);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]->Read(), in->Read());  // the same data, neither copied nor delayed
}

TEST_F(EqualizerTest, DisabledOrStoppedEqualizerLeavesDataUntouched) {
  Start(2);
  // Disabling after the start, and later stopping the source while enabled, both return the input
  // unchanged.
  eq.SetEnabled(false);
  const auto x = Noise(2 * 64, 2);
  EXPECT_EQ(Send(x, 2), x);
  eq.SetEnabled(true);
  source.Stop();
  EXPECT_EQ(Send(x, 2), x);
}

TEST_F(EqualizerTest, ASliderChangeTakesEffectWithTheNextBuffer) {
  Start(2);
  // Tap 20 is the centre of the 41 taps.
  const double before = eq.GetTap(20);
  Send(Noise(2 * 300, 3), 2);
  eq.GetChannels()[5].SetCoefficient(3.0);
  EXPECT_EQ(eq.GetTap(20), before);  // nothing is designed until the next buffer
  const auto x = Noise(2 * 300, 4);
  const auto y = Send(x, 2);
  EXPECT_NE(eq.GetTap(20), before);

  // The new states had seen the whole delay line of input: as a fresh filter fed the same past.
  std::vector<double> taps(41);
  for (int k = 0; k < 41; ++k) taps[static_cast<std::size_t>(k)] = eq.GetTap(k);
  // A fresh filter fed the first buffer (seed 3) and then x must give exactly y. This shows the
  // redesign primed its state from the unfiltered history.
  TALEqualizerFilter fresh;
  fresh.Start({2, 16, 44100}, taps);
  auto history = Noise(2 * 300, 3);
  fresh.Process(reinterpret_cast<std::uint8_t*>(history.data()), 300);
  auto expected = x;
  fresh.Process(reinterpret_cast<std::uint8_t*>(expected.data()), 300);
  EXPECT_EQ(y, expected);
}

TEST_F(EqualizerTest, ALongerOrderDuringAStreamKeepsWorking) {
  Start(2);
  Send(Noise(2 * 2048, 5), 2);
  // The order rises to 101 mid-stream and later drops to 7, with a 16-frame buffer shorter than
  // the old history.
  eq.SetOrder(101);
  Send(Noise(2 * 2048, 6), 2);
  EXPECT_EQ(eq.GetTapsCount(), 101);
  eq.SetOrder(7);
  Send(Noise(2 * 16, 7), 2);
  EXPECT_EQ(eq.GetTapsCount(), 7);
}

// A change just before a stop must not prime the next stream with the old one's tail.
TEST_F(EqualizerTest, ARedesignPendingAtAStopDoesNotReachTheNextStream) {
  Start(2);
  Send(Noise(2 * 500, 8), 2);
  eq.GetChannels()[2].SetCoefficient(2.0);
  source.Stop();
  // The restart has six channels, so a history primed from the stereo stream would appear in the
  // output.
  Start(6);
  std::vector<std::int16_t> x(6 * 64, 0);
  x[0] = 16384;
  const auto y = Send(x, 6);
  // Frames are six samples apart. Only channel 0 carries the impulse, so its samples must be
  // exactly the taps with no leftover input.
  for (int k = 0; k < 41; ++k)
    EXPECT_EQ(y[6 * static_cast<std::size_t>(k)], std::nearbyint(16384.0 * eq.GetTap(k))) << k;
}

TEST_F(EqualizerTest, AtElevenKilohertzTheTopBandIsStillDesigned) {
  eq.GetChannels()[9].SetCoefficient(0.0);
  Start(1, 16, 11025);
  std::vector<double> quiet(41);
  for (int k = 0; k < 41; ++k) quiet[static_cast<std::size_t>(k)] = eq.GetTap(k);
  eq.GetChannels()[9].SetCoefficient(2.0);
  // Stopping and restarting designs with the new gain; the taps are read after Start.
  source.Stop();
  Start(1, 16, 11025);
  bool differs = false;
  for (int k = 0; k < 41; ++k) {
    EXPECT_TRUE(std::isfinite(eq.GetTap(k)));
    differs = differs || eq.GetTap(k) != quiet[static_cast<std::size_t>(k)];
  }
  // The taps differ, so band 9's gain still shapes the design at 11025 Hz.
  EXPECT_TRUE(differs);
}

// A played stream through the pins, a slider moved on the way: the samples are pinned (FNV-1a
// of every buffer that came out, in order), so that work on the path leaves them as they are.
TEST_F(EqualizerTest, APlayedStreamComesOutAsPinned) {
  // Gains run from 1.5 for band 0 down to 0.6 for band 9.
  for (int i = 0; i < 10; ++i) eq.GetChannels()[static_cast<std::size_t>(i)].SetCoefficient((40 - 25 - i) * 0.1);
  Start(2);
  // This is the FNV-1a 64-bit offset basis; 1099511628211 below is its prime.
  std::uint64_t hash = 14695981039346656037ull;
  // The 17-frame buffer is far shorter than the 40-frame history.
  const int frames[] = {2048, 2048, 1000, 17, 2048, 4096};
  for (int i = 0; i < 6; ++i) {
    // The slider moves before the fourth buffer, so buffers 4 to 6 use the redesigned taps.
    if (i == 3) eq.GetChannels()[4].SetCoefficient(2.2);
    const auto y = Send(Noise(2 * static_cast<std::size_t>(frames[i]), 20 + static_cast<unsigned>(i)), 2);
    for (const std::int16_t v : y) {
      const auto u = static_cast<std::uint16_t>(v);
      // The low byte is hashed first, then the high byte: each sample's little-endian byte order.
      hash = (hash ^ (u & 0xFF)) * 1099511628211ull;
      hash = (hash ^ (u >> 8)) * 1099511628211ull;
    }
  }
  EXPECT_EQ(hash, 0xc01bcb9ba0046d23ull);
}

}  // namespace
