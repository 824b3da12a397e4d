/*
 * Tests the meter's scaling helpers, the sample store and the peak follower. The Meter helper is
 * the path the data takes: raw interleaved frames go into TALMeterSamples, which splits them into
 * float channels. Each full period then goes through TALPPMFollower::Measure and is consumed.
 * Exact values are pinned in two ways: fixed signals with stored doubles, and random streams
 * compared with TPlainFollower, a plain sample-by-sample version of the same filter and follower.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "audio_chain/ALMeterCore.h"

namespace {

// A PPM meter driven the way the component drives it: push, then measure every period while
// more than one period is waiting.
struct Meter {
  TALMeterSamples samples;
  TALPPMFollower ppm;
  // halfLife is in milliseconds and is passed to every Measure; periods counts the Measure calls
  // so tests can check how many periods ran.
  std::uint32_t channels, bits, rate, period, halfLife = 500;
  int periods = 0;

  // The period is ALMeterPeriodFrames(ms, rate); for example, 50 ms at 44100 Hz gives 2205 frames.
  Meter(std::uint32_t c, std::uint32_t b, std::uint32_t r, std::uint32_t ms = 50)
      : channels(c), bits(b), rate(r), period(ALMeterPeriodFrames(ms, r)) {
    samples.Reset(c, b);
    ppm.Reset(c, r);
  }
  void Push(const void* data, std::size_t frames) {
    // The last argument is the frame size in bytes, for example 2 channels of 16 bits give 4.
    samples.Push(static_cast<const std::uint8_t*>(data), frames, channels * bits / 8);
    // The strict comparison measures only while more than one period waits, so 2205 frames measure
    // nothing and 2206 measure one period, leaving one frame.
    while (period < samples.Unmeasured()) {
      std::vector<float*> ch(samples.Channels());
      for (std::uint32_t c = 0; c < samples.Channels(); ++c) ch[c] = samples.Channel(c);
      ppm.Measure(ch.data(), samples.Channels(), period, halfLife);
      // Consume drops the measured frames so the next period starts where this one ended.
      samples.Consume(period);
      ++periods;
    }
  }
  // This is the follower's raw value, not scaled to decibels.
  double Value(std::size_t c = 0) const { return ppm.Values()[c]; }
};

// Builds interleaved 16-bit frames where channel c has amplitude amplitude·(c+1)/channels, so 2
// channels at 20000 give 10000 left and 20000 right.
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
  // 100000 · 48000 does not fit in 32 bits, yet the expected count is exact.
  EXPECT_EQ(ALMeterPeriodFrames(100000, 48000), 4800000u);
  // Full scale is 2^(bits−1)−1 for every width.
  EXPECT_EQ(ALMeterFullScale(8), 127.0);
  EXPECT_EQ(ALMeterFullScale(16), 32767.0);
  EXPECT_EQ(ALMeterFullScale(24), 8388607.0);
  EXPECT_EQ(ALMeterFullScale(32), 2147483647.0);
  const auto lin = ALMeterRangeFor(vmLinear, 32767.0);
  EXPECT_EQ(lin.Min, 0.0);
  EXPECT_EQ(lin.Max, 32767.0);
  const auto db = ALMeterRangeFor(vmDecibel, 32767.0);
  // These tests put 0 dB at half of full scale (16383.5 for 16 bits). So full scale reads 20·log10
  // 2 ≈ 6.0206 dB, and the floor of −90.309 dB is where 0.5 sits.
  EXPECT_NEAR(db.Min, -90.309, 1e-3);
  EXPECT_NEAR(db.Max, 6.0206, 1e-4);
}

TEST(MeterScale, DecibelEndPointsAndFloor) {
  EXPECT_NEAR(ALMeterScaleValue(32767.0, vmDecibel, 32767.0), 6.0206, 1e-4);
  EXPECT_NEAR(ALMeterScaleValue(0.0, vmDecibel, 32767.0), -90.309, 1e-3);
  EXPECT_NEAR(ALMeterScaleValue(0.25, vmDecibel, 32767.0), -90.309, 1e-3);  // below the floor
  EXPECT_NEAR(ALMeterScaleValue(0.5, vmDecibel, 32767.0), -90.309, 1e-3);
  EXPECT_NEAR(ALMeterScaleValue(16383.5, vmDecibel, 32767.0), 0.0, 1e-9);
  // Linear mode returns the value unchanged.
  EXPECT_EQ(ALMeterScaleValue(1234.5, vmLinear, 32767.0), 1234.5);
}

TEST(PPMFollower, FullScaleSinePassesNearFullScaleWithinOnePeriod) {
  Meter m(1, 16, 44100);
  // 2206 frames make exactly one 2205-frame period.
  const auto x = Sine16(2206, 1, 32767.0);
  m.Push(x.data(), x.size());
  ASSERT_EQ(m.periods, 1);
  EXPECT_GT(m.Value(), 32000.0);
  EXPECT_LT(m.Value(), 32767.0 * 1.01);
}

TEST(PPMFollower, ReleasesToOneOverEAfterTheHalfLifeAndThenToZero) {
  Meter m(1, 16, 44100);
  auto x = Sine16(2205 * 4, 1, 32767.0);
  // 4·2205 frames alone leave the fourth period unmeasured, because one period must stay waiting.
  x.push_back(0);  // one frame more so that the last sine period is measured
  m.Push(x.data(), x.size());
  const double peak = m.Value();
  ASSERT_GT(peak, 32000.0);
  // With one frame left over, 22050 more frames measure exactly 10 periods. At 44100 Hz a 500 ms
  // half-life gives keep = 1 − 1/22050, and (1 − 1/22050)^22050 ≈ e^−1.
  std::vector<std::int16_t> silence(2205 * 10, 0);  // 500 ms
  m.Push(silence.data(), silence.size());
  EXPECT_NEAR(m.Value() / peak, std::exp(-1.0), 0.02);
  std::vector<std::int16_t> more(44100 * 10, 0);
  // Once the decaying value falls to 0.005 or less, it drops to exactly zero.
  m.Push(more.data(), more.size());
  EXPECT_EQ(m.Value(), 0.0);
}

TEST(PPMFollower, DcOffsetAloneSettlesToZero) {
  Meter m(1, 16, 44100);
  // The high-pass takes DC out, so a constant 5000 gives only a step that decays, then reaches
  // exactly zero.
  std::vector<std::int16_t> dc(44100 * 12, 5000);
  m.Push(dc.data(), dc.size());
  EXPECT_EQ(m.Value(), 0.0);
}

TEST(PPMFollower, EightBitSilenceReadsZeroFromTheStart) {
  Meter m(2, 8, 22050);
  // Unsigned 8-bit data uses 127 as zero. At 22050 Hz a 50 ms period is 1102 frames, so 1200
  // frames measure one period.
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
  // The chunk sizes total 6616 = 3·2205 + 1 and split periods at uneven points.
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
  // Resetting both parts clears the stream state but must keep the follower's last values.
  m.samples.Reset(1, 16);
  m.ppm.Reset(1, 44100);
  EXPECT_EQ(m.Value(), v);
}

TEST(PPMFollower, ZeroHalfLifeReadsZero) {
  Meter m(1, 16, 44100);
  // With a zero half-life the follower reads zero.
  m.halfLife = 0;
  const auto x = Sine16(2206, 1, 16000.0);
  m.Push(x.data(), x.size());
  EXPECT_EQ(m.Value(), 0.0);
}

TEST(PPMFollower, ANonFiniteSampleResetsTheValue) {
  TALPPMFollower ppm;
  ppm.Reset(2, 44100);
  std::vector<float> a(100, 0.0f), b(100, 0.0f);
  // The filter output at sample n uses input n−1, so the spike appears at sample 11.
  a[10] = 30000.0f;  // the high-pass passes it one sample later
  b[10] = 30000.0f;
  float* ch[] = {a.data(), b.data()};
  ppm.Measure(ch, 2, 50, 500);
  EXPECT_GT(ppm.Values()[0], 20000.0);
  std::vector<float> c(100, 0.0f), d(100, 0.0f);
  c[60] = std::numeric_limits<float>::infinity();
  float* next[] = {c.data(), d.data()};
  // Channel 0 meets an infinity and must read 0. Channel 1 gets only zeros, so it just decays.
  ppm.Measure(next, 2, 100, 500);
  EXPECT_EQ(ppm.Values()[0], 0.0);
  EXPECT_GT(ppm.Values()[1], 10000.0);
}

// Values of the high-pass and the follower taken sample by sample, pinned to the last bit:
// any faster way of following must give exactly these.
TEST(PPMFollower, KnownSignalsGiveTheirValuesToTheLastBit) {
  // Kind selects the test signal; Values holds one exact double per channel.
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
    // width is the number of bytes per sample, align the number of bytes per frame.
    const std::uint32_t width = k.Bits / 8, align = width * k.Channels;
    // For example, 2^15 − 1 = 32767 for 16 bits.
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
        // Each sample is written as little-endian two's complement bytes; 8-bit samples are first
        // shifted up by 127 to unsigned.
        long long q = std::llround(v);
        if (k.Bits == 8) q += 127;
        for (std::uint32_t b = 0; b < width; ++b)
          data[i * align + c * width + b] = static_cast<std::uint8_t>(static_cast<unsigned long long>(q) >> (8 * b));
      }
    const std::size_t steps[] = {1000, 3000, 7, 2609, 512};
    for (std::size_t at = 0, step = 0; at < k.Frames; ++step) {
      // Chunk sizes cycle through steps, and the last chunk is cut to what is left.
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
  // Little-endian 24-bit: FF FF FF is −1, and 00 00 80 is −8388608 after sign extension.
  const std::uint8_t s24[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
  s.Reset(2, 24);
  s.Push(s24, 1, 6);
  EXPECT_EQ(s.Channel(0)[0], -1.0f);
  EXPECT_EQ(s.Channel(1)[0], -8388608.0f);
  const std::int32_t s32[] = {-7, 2000000000};
  s.Reset(2, 32);
  s.Push(reinterpret_cast<const std::uint8_t*>(s32), 1, 8);
  EXPECT_EQ(s.Channel(0)[0], -7.0f);
  // 2000000000 is 2^10·1953125, so it fits a float's mantissa exactly.
  EXPECT_EQ(s.Channel(1)[0], 2000000000.0f);
  const std::uint8_t u8[] = {0, 255};
  s.Reset(2, 8);
  s.Push(u8, 1, 2);
  // 8-bit samples subtract 127: 0 gives −127 and 255 gives 128.
  EXPECT_EQ(s.Channel(0)[0], -127.0f);
  EXPECT_EQ(s.Channel(1)[0], 128.0f);
  std::vector<std::int16_t> wide(40, 3);
  s.Reset(40, 16);
  s.Push(reinterpret_cast<const std::uint8_t*>(wide.data()), 1, 80);
  // 40 channels are cut to 32, yet the 80-byte frame still counts as one frame.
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
  // After the pushes and consumes, 300 − 210 = 90 frames remain. The first is frame 10 of the
  // third push.
  EXPECT_EQ(s.Unmeasured(), 90u);
  EXPECT_EQ(s.Channel(0)[0], 10.0f);
  s.Clear();
  EXPECT_EQ(s.Unmeasured(), 0u);
}

}  // namespace

namespace {

// The peak follower told plainly: the biquad y = x[n-1] - x[n-2] + p y[n-1] with every term,
// a first step and then two outputs per step as the kit's filter rounds them, and each
// magnitude followed sample by sample.
class TPlainFollower {
 public:
  // p = 1 − 40π/rate, for example about 0.99715 at 44100 Hz; a rate of 0 gives p = 0.
  void Reset(std::uint32_t AChannels, std::uint32_t ARate) {
    FRate = ARate;
    const double p = ARate > 0 ? 1.0 - 40.0 * std::numbers::pi / ARate : 0.0;
    const float taps[] = {0.0f, -1.0f, 1.0f, -1.0f, static_cast<float>(p), 0.0f};
    // The taps are floats, so p is rounded to float before the divide. Dividing by a0 = −1 gives
    // b1 = 1, b2 = −1 and a1 = −p.
    const double a0 = taps[3];
    b0 = taps[0] / a0, b1 = taps[1] / a0, b2 = taps[2] / a0, a1 = taps[4] / a0, a2 = taps[5] / a0;
    // c2 and c3 come from substituting y[n−1] into y[n]: y[n] = f[n] − a1·f[n−1] + (a1²−a2)·y[n−2]
    // + a1·a2·y[n−3]. This lets two outputs be computed in each step.
    c2 = a1 * a1 - a2, c3 = a1 * a2;
    // Only the filter states are cleared; FValues keep their values across Reset.
    FStates.assign(AChannels, {});
  }
  void Measure(const float* const* AChannels, std::uint32_t ACount, std::size_t AFrames, std::uint32_t AHalfLife) {
    // This is the half-life in samples, for example 44100·500/1000 = 22050.
    const double samples = static_cast<double>(FRate) * AHalfLife / 1000.0;
    // A zero, negative, NaN or infinite count makes the follower give 0 for every measured
    // channel.
    const bool faulty = !(samples > 0.0) || !std::isfinite(samples);
    const double keep = faulty ? 0.0 : 1.0 - 1.0 / samples;
    // Channels beyond the count given to Reset are left alone.
    for (std::uint32_t c = 0; c < std::min<std::uint32_t>(ACount, static_cast<std::uint32_t>(FStates.size())); ++c) {
      TState& s = FStates[c];
      const float* x = AChannels[c];
      double v = FValues[c];
      auto follow = [&](double y) {
        // The output is rounded to float before its magnitude is taken.
        const double a = std::fabs(static_cast<double>(static_cast<float>(y)));
        if (!std::isfinite(a))
          v = 0.0;
        else if (v <= 0.005)
          v = a > v ? a : 0.0;
        else
          v = std::max(v * keep, a);
      };
      auto direct = [&](std::size_t i) {
        const double f = b0 * x[i] + b1 * s.x1 + b2 * s.x2;
        const double y = f - a1 * s.y1 - a2 * s.y2;
        follow(y);
        // The state is shifted: x1/x2 are the last inputs, y1/y2/y3 the last outputs, and f1 the
        // last feed-forward sum.
        s = {x[i], s.x1, y, s.y1, f, s.y2};
      };
      // Frames run as one alone, then pairs, then one odd frame if any is left. For example, 50
      // frames run as 1 + 24 pairs + 1.
      direct(0);
      std::size_t i = 1;
      for (; i + 1 < AFrames; i += 2) {
        const double xa = x[i], xb = x[i + 1];
        const double fa = b0 * xa + b1 * s.x1 + b2 * s.x2;
        const double fb = b0 * xb + b1 * xa + b2 * s.x1;
        const double ya = fa - a1 * s.f1 + c2 * s.y2 + c3 * s.y3;
        const double yb = fb - a1 * fa + c2 * s.y1 + c3 * s.y2;
        follow(ya);
        follow(yb);
        s = {xb, xa, yb, ya, fb, s.y1};
      }
      if (i < AFrames) direct(i);
      FValues[c] = faulty ? 0.0 : v;
    }
  }
  double Value(std::size_t c) const { return FValues[c]; }

 private:
  struct TState {
    // f1 holds the feed-forward sum of the last output; the pair step needs it to form the next
    // one.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, f1 = 0, y3 = 0;
  };
  std::uint32_t FRate = 0;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, c2 = 0, c3 = 0;
  std::vector<TState> FStates;
  TALChannelReals FValues{};
};

// Random streams of every kind through the follower and the plain one, period by period.
TEST(PPMFollower, RandomStreamsGiveThePlainFollowersValuesToTheLastBit) {
  // The fixed seed makes every run use the same streams.
  std::mt19937 gen(1216);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> kinds(0, 6);
  for (int round = 0; round < 60; ++round) {
    const std::uint32_t channels = std::array<std::uint32_t, 6>{1, 2, 2, 3, 4, 5}[round % 6];
    const std::uint32_t rate = std::array<std::uint32_t, 4>{44100, 8000, 48000, 22050}[(round / 6) % 4];
    // Periods below and above one block; half-lives of the block path, the sample path and 0.
    const std::size_t period = std::array<std::size_t, 7>{2205, 1, 2, 333, 4096, 4097, 9000}[round % 7];
    const std::uint32_t halfLife = std::array<std::uint32_t, 5>{500, 1000, 3, 0, 20}[round % 5];
    TALPPMFollower fast;
    TPlainFollower plain;
    fast.Reset(channels, rate);
    plain.Reset(channels, rate);
    std::vector<std::vector<float>> x(channels, std::vector<float>(period));
    for (int p = 0; p < 12; ++p) {
      const int kind = kinds(gen);
      // Amplitudes range from 2^−16 to 2^16.
      const double amplitude = std::exp2(unit(gen) * 16.0);
      for (std::uint32_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < period; ++i) {
          const double t = static_cast<double>(i + p * period) / rate;
          double v;
          switch (kind) {
            case 0: v = amplitude * unit(gen); break;                                     // noise
            case 1: v = amplitude * std::sin(2 * std::numbers::pi * (100 + 900 * c) * t); break;  // tones
            case 2: v = 0.0; break;                                                       // silence
            case 3: v = i % 97 == 0 ? amplitude * unit(gen) : 0.0; break;                 // clicks
            case 4: v = amplitude; break;                                                 // DC
            case 5: v = i < period / 2 ? 32767.0 * unit(gen) : 0.0; break;                // burst, then release
            default: v = std::round(amplitude * std::sin(0.01 * static_cast<double>(i))); break;
          }
          x[c][i] = static_cast<float>(v);
        }
      // In rounds 9, 19, … an infinity is put into channel 0 of the sixth period.
      if (round % 10 == 9 && p == 5) x[0][period / 2] = std::numeric_limits<float>::infinity();
      std::vector<float*> ptr;
      for (auto& ch : x) ptr.push_back(ch.data());
      fast.Measure(ptr.data(), channels, period, halfLife);
      plain.Measure(ptr.data(), channels, period, halfLife);
      for (std::uint32_t c = 0; c < channels; ++c)
        ASSERT_EQ(fast.Values()[c], plain.Value(c))
            << "round " << round << ", period " << p << " (kind " << kind << "), channel " << c;
    }
  }
}

}  // namespace
