#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "audio_chain/ALMeterCore.h"

namespace {

// A PPM meter driven the way the component drives it: push, then measure every period while
// more than one period is waiting.
struct Meter {
  TALMeterSamples samples;
  TALPPMFollower ppm;
  std::uint32_t channels, bits, rate, period, halfLife = 500;
  int periods = 0;

  Meter(std::uint32_t c, std::uint32_t b, std::uint32_t r, std::uint32_t ms = 50)
      : channels(c), bits(b), rate(r), period(ALMeterPeriodFrames(ms, r)) {
    samples.Reset(c, b);
    ppm.Reset(c, r);
  }
  void Push(const void* data, std::size_t frames) {
    samples.Push(static_cast<const std::uint8_t*>(data), frames, channels * bits / 8);
    while (period < samples.Unmeasured()) {
      std::vector<float*> ch(samples.Channels());
      for (std::uint32_t c = 0; c < samples.Channels(); ++c) ch[c] = samples.Channel(c);
      ppm.Measure(ch.data(), samples.Channels(), period, halfLife);
      samples.Consume(period);
      ++periods;
    }
  }
  double Value(std::size_t c = 0) const { return ppm.Values()[c]; }
};

std::vector<std::int16_t> Sine16(std::size_t frames, std::uint32_t channels, double amplitude, double freq = 1000.0,
                                 double rate = 44100.0) {
  std::vector<std::int16_t> v(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<std::int16_t>(
          std::lround(amplitude * (c + 1) / channels * std::sin(2 * std::numbers::pi * freq * i / rate)));
  return v;
}

TEST(MeterScale, PeriodFramesAndRanges) {
  EXPECT_EQ(ALMeterPeriodFrames(50, 44100), 2205u);
  EXPECT_EQ(ALMeterPeriodFrames(100, 11025), 1102u);
  EXPECT_EQ(ALMeterPeriodFrames(0, 44100), 1u);
  EXPECT_EQ(ALMeterPeriodFrames(100000, 48000), 4800000u);
  EXPECT_EQ(ALMeterFullScale(8), 127.0);
  EXPECT_EQ(ALMeterFullScale(16), 32767.0);
  EXPECT_EQ(ALMeterFullScale(24), 8388607.0);
  EXPECT_EQ(ALMeterFullScale(32), 2147483647.0);
  const auto lin = ALMeterRangeFor(vmLinear, 32767.0);
  EXPECT_EQ(lin.Min, 0.0);
  EXPECT_EQ(lin.Max, 32767.0);
  const auto db = ALMeterRangeFor(vmDecibel, 32767.0);
  EXPECT_NEAR(db.Min, -90.309, 1e-3);
  EXPECT_NEAR(db.Max, 6.0206, 1e-4);
}

TEST(MeterScale, DecibelEndPointsAndFloor) {
  EXPECT_NEAR(ALMeterScaleValue(32767.0, vmDecibel, 32767.0), 6.0206, 1e-4);
  EXPECT_NEAR(ALMeterScaleValue(0.0, vmDecibel, 32767.0), -90.309, 1e-3);
  EXPECT_NEAR(ALMeterScaleValue(0.25, vmDecibel, 32767.0), -90.309, 1e-3);  // below the floor
  EXPECT_NEAR(ALMeterScaleValue(0.5, vmDecibel, 32767.0), -90.309, 1e-3);
  EXPECT_NEAR(ALMeterScaleValue(16383.5, vmDecibel, 32767.0), 0.0, 1e-9);
  EXPECT_EQ(ALMeterScaleValue(1234.5, vmLinear, 32767.0), 1234.5);
}

TEST(PPMFollower, FullScaleSinePassesNearFullScaleWithinOnePeriod) {
  Meter m(1, 16, 44100);
  const auto x = Sine16(2206, 1, 32767.0);
  m.Push(x.data(), x.size());
  ASSERT_EQ(m.periods, 1);
  EXPECT_GT(m.Value(), 32000.0);
  EXPECT_LT(m.Value(), 32767.0 * 1.01);
}

TEST(PPMFollower, ReleasesToOneOverEAfterTheHalfLifeAndThenToZero) {
  Meter m(1, 16, 44100);
  auto x = Sine16(2205 * 4, 1, 32767.0);
  x.push_back(0);  // one frame more so that the last sine period is measured
  m.Push(x.data(), x.size());
  const double peak = m.Value();
  ASSERT_GT(peak, 32000.0);
  std::vector<std::int16_t> silence(2205 * 10, 0);  // 500 ms
  m.Push(silence.data(), silence.size());
  EXPECT_NEAR(m.Value() / peak, std::exp(-1.0), 0.02);
  std::vector<std::int16_t> more(44100 * 10, 0);
  m.Push(more.data(), more.size());
  EXPECT_EQ(m.Value(), 0.0);
}

TEST(PPMFollower, DcOffsetAloneSettlesToZero) {
  Meter m(1, 16, 44100);
  std::vector<std::int16_t> dc(44100 * 12, 5000);
  m.Push(dc.data(), dc.size());
  EXPECT_EQ(m.Value(), 0.0);
}

TEST(PPMFollower, EightBitSilenceReadsZeroFromTheStart) {
  Meter m(2, 8, 22050);
  std::vector<std::uint8_t> silence(2 * 1200, 127);
  m.Push(silence.data(), 1200);
  ASSERT_EQ(m.periods, 1);
  EXPECT_EQ(m.Value(0), 0.0);
  EXPECT_EQ(m.Value(1), 0.0);
}

TEST(PPMFollower, EveryChannelIsMeasuredFromOneWalkOverUnevenBuffers) {
  Meter m(2, 16, 44100);
  const auto x = Sine16(2205 * 3 + 1, 2, 20000.0);  // left 10000, right 20000
  std::size_t at = 0;
  for (std::size_t n : {1000u, 3000u, 7u, 2609u}) {
    m.Push(x.data() + 2 * at, n);
    at += n;
  }
  ASSERT_EQ(at, 2205u * 3 + 1);
  EXPECT_EQ(m.periods, 3);
  EXPECT_NEAR(m.Value(0), 10000.0, 200.0);
  EXPECT_NEAR(m.Value(1), 20000.0, 400.0);
}

TEST(PPMFollower, ValuesSurviveANewStream) {
  Meter m(1, 16, 44100);
  const auto x = Sine16(2206, 1, 16000.0);
  m.Push(x.data(), x.size());
  const double v = m.Value();
  m.samples.Reset(1, 16);
  m.ppm.Reset(1, 44100);
  EXPECT_EQ(m.Value(), v);
}

TEST(PPMFollower, ZeroHalfLifeReadsZero) {
  Meter m(1, 16, 44100);
  m.halfLife = 0;
  const auto x = Sine16(2206, 1, 16000.0);
  m.Push(x.data(), x.size());
  EXPECT_EQ(m.Value(), 0.0);
}

TEST(PPMFollower, ANonFiniteSampleResetsTheValue) {
  TALPPMFollower ppm;
  ppm.Reset(2, 44100);
  std::vector<float> a(100, 0.0f), b(100, 0.0f);
  a[10] = 30000.0f;  // the high-pass passes it one sample later
  b[10] = 30000.0f;
  float* ch[] = {a.data(), b.data()};
  ppm.Measure(ch, 2, 50, 500);
  EXPECT_GT(ppm.Values()[0], 20000.0);
  std::vector<float> c(100, 0.0f), d(100, 0.0f);
  c[60] = std::numeric_limits<float>::infinity();
  float* next[] = {c.data(), d.data()};
  ppm.Measure(next, 2, 100, 500);
  EXPECT_EQ(ppm.Values()[0], 0.0);
  EXPECT_GT(ppm.Values()[1], 10000.0);
}

// Values of the high-pass and the follower taken sample by sample, pinned to the last bit:
// any faster way of following must give exactly these.
TEST(PPMFollower, KnownSignalsGiveTheirValuesToTheLastBit) {
  struct TCase {
    std::uint32_t Channels, Bits, Rate, PeriodMs, HalfLife;
    int Kind;
    std::size_t Frames;
    std::vector<double> Values;
  };
  const TCase cases[] = {
      {2, 16, 44100, 50, 500, 0, 44100, {0x1.96e44e9d5de7cp+13, 0x1.96b460dc56b07p+13}},  // two tones
      {1, 8, 22050, 20, 100, 1, 17640, {0x1.b8ddd30961187p+2}},                           // released
      {1, 8, 22050, 20, 100, 1, 22050 * 3, {0.0}},                                        // to zero
      {5,
       24,
       48000,
       10,
       3,
       2,
       9600,  // a decaying tone, a half-life of a few samples
       {0x1.7182340976504p+10, 0x1.a14076b3e5f5p+10, 0x1.bb58e34439afap+10, 0x1.cbf9333409a8dp+10,
        0x1.d7244046bf191p+10}},
      {3, 32, 96000, 100, 1000, 3, 96000, {0x1.dbd166f1dd0bep+24, 0x1.dbd166f1dd0bep+25, 0x1.64dd0d3565cdp+26}},
  };
  for (const TCase& k : cases) {
    Meter m(k.Channels, k.Bits, k.Rate, k.PeriodMs);
    m.halfLife = k.HalfLife;
    const std::uint32_t width = k.Bits / 8, align = width * k.Channels;
    const double full = std::ldexp(1.0, static_cast<int>(k.Bits) - 1) - 1;
    std::vector<std::uint8_t> data(k.Frames * align);
    for (std::size_t i = 0; i < k.Frames; ++i)
      for (std::uint32_t c = 0; c < k.Channels; ++c) {
        const double t = static_cast<double>(i) / k.Rate, w = 2 * std::numbers::pi;
        double v;
        switch (k.Kind) {
          case 0: v = 0.3 * full * std::sin(w * 440 * t) + 0.1 * full * std::sin(w * 5000 * t + c); break;
          case 1: v = (t < 0.5 ? 0.9 : 0.0) * full * std::sin(w * 300 * t); break;
          case 2: v = full * 0.5 * std::exp(-t * 40) * std::sin(w * (200 + 100 * c) * t); break;
          default: v = full * 0.01 * (c + 1) * std::sin(w * 60 * t) * (1 + std::sin(w * 2 * t)); break;
        }
        long long q = std::llround(v);
        if (k.Bits == 8) q += 127;
        for (std::uint32_t b = 0; b < width; ++b)
          data[i * align + c * width + b] = static_cast<std::uint8_t>(static_cast<unsigned long long>(q) >> (8 * b));
      }
    const std::size_t steps[] = {1000, 3000, 7, 2609, 512};
    for (std::size_t at = 0, step = 0; at < k.Frames; ++step) {
      const std::size_t n = std::min(steps[step % 5], k.Frames - at);
      m.Push(data.data() + at * align, n);
      at += n;
    }
    for (std::uint32_t c = 0; c < k.Channels; ++c)
      EXPECT_EQ(m.Value(c), k.Values[c]) << k.Channels << " channels of " << k.Bits << " bits, channel " << c;
  }
}

TEST(MeterSamples, ConvertsEveryWidthAndKeepsAtMost32Channels) {
  TALMeterSamples s;
  const std::uint8_t s24[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
  s.Reset(2, 24);
  s.Push(s24, 1, 6);
  EXPECT_EQ(s.Channel(0)[0], -1.0f);
  EXPECT_EQ(s.Channel(1)[0], -8388608.0f);
  const std::int32_t s32[] = {-7, 2000000000};
  s.Reset(2, 32);
  s.Push(reinterpret_cast<const std::uint8_t*>(s32), 1, 8);
  EXPECT_EQ(s.Channel(0)[0], -7.0f);
  EXPECT_EQ(s.Channel(1)[0], 2000000000.0f);
  const std::uint8_t u8[] = {0, 255};
  s.Reset(2, 8);
  s.Push(u8, 1, 2);
  EXPECT_EQ(s.Channel(0)[0], -127.0f);
  EXPECT_EQ(s.Channel(1)[0], 128.0f);
  std::vector<std::int16_t> wide(40, 3);
  s.Reset(40, 16);
  s.Push(reinterpret_cast<const std::uint8_t*>(wide.data()), 1, 80);
  EXPECT_EQ(s.Channels(), 32u);
  EXPECT_EQ(s.Unmeasured(), 1u);
}

TEST(MeterSamples, ConsumingKeepsTheRestInOrder) {
  TALMeterSamples s;
  s.Reset(1, 16);
  std::vector<std::int16_t> x(100);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int16_t>(i);
  for (int round = 0; round < 3; ++round) {
    s.Push(reinterpret_cast<const std::uint8_t*>(x.data()), 100, 2);
    s.Consume(70);
  }
  EXPECT_EQ(s.Unmeasured(), 90u);
  EXPECT_EQ(s.Channel(0)[0], 10.0f);
  s.Clear();
  EXPECT_EQ(s.Unmeasured(), 0u);
}

}  // namespace
