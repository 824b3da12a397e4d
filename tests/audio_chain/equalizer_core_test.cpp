/*
 * Tests the tap designer and the streaming filter separately. ALDesignEqualizerTaps turns a band
 * list into taps, and TALEqualizerFilter is started with a format and taps. It then filters
 * interleaved frames in place, keeps a history of the last taps−1 input frames, and can be
 * redesigned, fed history only, or stopped. The design tests check flatness at unity, the all-ones
 * result for at most one band, independence from band order, disabled bands, coincident
 * frequencies and the top high-pass rule. The filter tests check impulses, delay, split
 * invariance, per-width clamping and rounding, priming, history resizing, refused formats, and
 * hashes pinned across vector kernels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "audio_chain/ALEqualizerDesign.h"
#include "audio_chain/ALEqualizerFilter.h"

namespace {

// Ten bands at 31.25 × 2^i Hz (31.25, 62.5 … 16000), each enabled with the given gain.
std::vector<TALEqualizerBand> ProgramBands(double gain = 1.0) {
  std::vector<TALEqualizerBand> bands;
  double f = 31.25;
  for (int i = 0; i < 10; ++i, f *= 2.0) bands.push_back({f, gain, true});
  return bands;
}

std::vector<std::int16_t> Noise16(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-20000, 20000);
  std::vector<std::int16_t> v(n);
  for (auto& x : v) x = static_cast<std::int16_t>(d(gen));
  return v;
}

std::uint8_t* Bytes(std::vector<std::int16_t>& v) { return reinterpret_cast<std::uint8_t*>(v.data()); }

// Fields are channels, bits and rate, matching the {1, c.bits, 44100} uses below.
const TALEqualizerFormat kStereo16{2, 16, 44100};

// ---- design ---------------------------------------------------------------------------------

TEST(EqualizerDesign, AllGainsOneGiveANearDelta) {
  const auto taps = ALDesignEqualizerTaps(ProgramBands(), 41, wtHamming, 1.0, 44100.0);
  ASSERT_EQ(taps.size(), 41u);
  // With 41 taps the centre is index 20, so a near delta there is a pure 20-frame delay.
  EXPECT_NEAR(taps[20], 1.0, 0.02);
  for (std::size_t i = 0; i < taps.size(); ++i)
    if (i != 20) {
      EXPECT_LT(std::fabs(taps[i]), 0.02) << i;
    }
  // Flat within a fraction of a decibel from 100 Hz to 15 kHz.
  for (double f : {100.0, 440.0, 1000.0, 5000.0, 12000.0, 15000.0}) {
    // This evaluates H(f) = Σ h[k]·e^(−jωk) with ω = 2πf/44100; the magnitude in dB must be within
    // 0.3 of 0.
    double re = 0, im = 0;
    for (std::size_t k = 0; k < taps.size(); ++k) {
      re += taps[k] * std::cos(2 * std::numbers::pi * f / 44100.0 * static_cast<double>(k));
      im -= taps[k] * std::sin(2 * std::numbers::pi * f / 44100.0 * static_cast<double>(k));
    }
    EXPECT_NEAR(20 * std::log10(std::hypot(re, im)), 0.0, 0.3) << f;
  }
}

TEST(EqualizerDesign, AtMostOneBandGivesOnes) {
  auto bands = ProgramBands(0.5);
  for (auto& b : bands) b.Enabled = false;
  // With no enabled band, and with exactly one, the design is 41 ones rather than a filter.
  EXPECT_EQ(ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, 44100.0), std::vector<double>(41, 1.0));
  bands[3].Enabled = true;
  EXPECT_EQ(ALEqualizerActiveCount(bands), 1);
  EXPECT_EQ(ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, 44100.0), std::vector<double>(41, 1.0));
}

TEST(EqualizerDesign, BandsAreSortedByFrequencyWithTheirGains) {
  auto bands = ProgramBands();
  // Gains 0.0 to 0.9 stay tied to their frequencies through the shuffle, so only the input order
  // changes.
  for (std::size_t i = 0; i < bands.size(); ++i) bands[i].Coefficient = 0.1 * static_cast<double>(i);
  auto shuffled = bands;
  std::reverse(shuffled.begin(), shuffled.end());
  std::swap(shuffled[2], shuffled[7]);
  EXPECT_EQ(ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, 44100.0),
            ALDesignEqualizerTaps(shuffled, 41, wtHamming, 1.0, 44100.0));
}

TEST(EqualizerDesign, DisabledBandsTakeNoPart) {
  auto bands = ProgramBands(0.7);
  bands[4].Enabled = false;
  // A disabled band with an extreme gain must give the same taps as removing it entirely.
  bands[4].Coefficient = 9.0;
  auto without = bands;
  without.erase(without.begin() + 4);
  EXPECT_EQ(ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, 44100.0),
            ALDesignEqualizerTaps(without, 41, wtHamming, 1.0, 44100.0));
}

TEST(EqualizerDesign, BandsAtOneFrequencyGiveFiniteTaps) {
  // Repeated frequencies, alone or between distinct ones, must not produce non-finite taps.
  const std::vector<std::vector<TALEqualizerBand>> cases = {
      {{1000, 1, true}, {1000, 1, true}},
      {{500, 1, true}, {1000, 1, true}, {1000, 1, true}, {1000, 1, true}, {2000, 1, true}},
      {{1000, 1, true}, {1000, 1, true}, {1000, 1, true}},
  };
  for (const auto& bands : cases)
    for (double v : ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, 44100.0)) EXPECT_TRUE(std::isfinite(v));
}

// The top band's high-pass is compared with the rate itself, not with its half.
TEST(EqualizerDesign, TopHighPassIsDesignedWhileTheRateReachesItsCutOff) {
  const struct {
    double rate;
    bool designed;
  } cases[] = {{11025.0, true}, {44100.0, true}, {10000.0, false}, {8000.0, false}};
  for (const auto& c : cases) {
    auto loud = ProgramBands();
    auto quiet = ProgramBands();
    loud.back().Coefficient = 4.0;
    quiet.back().Coefficient = 0.0;
    const auto a = ALDesignEqualizerTaps(loud, 41, wtHamming, 1.0, c.rate);
    const auto b = ALDesignEqualizerTaps(quiet, 41, wtHamming, 1.0, c.rate);
    // a != b means raising the top band's gain from 0 to 4 altered the design.
    EXPECT_EQ(a != b, c.designed) << c.rate;
    for (double v : a) EXPECT_TRUE(std::isfinite(v));
  }
}

// ---- filtering ------------------------------------------------------------------------------

TEST(EqualizerFilter, AnImpulseReturnsTheTaps) {
  const auto taps = ALDesignEqualizerTaps(ProgramBands(0.6), 41, wtHamming, 1.0, 44100.0);
  TALEqualizerFilter eq;
  eq.Start({1, 16, 44100}, taps);
  std::vector<std::int16_t> x(64, 0);
  x[0] = 16384;
  // Process works in place on a frame count, here 64 mono frames.
  eq.Process(Bytes(x), x.size());
  for (std::size_t k = 0; k < taps.size(); ++k) EXPECT_EQ(x[k], std::nearbyint(16384.0 * taps[k])) << k;
  // A 41-tap FIR leaves nothing of the impulse after output 40.
  for (std::size_t k = taps.size(); k < x.size(); ++k) EXPECT_EQ(x[k], 0);
}

TEST(EqualizerFilter, AllGainsOneDelaysTheSignalByTwentyFrames) {
  TALEqualizerFilter eq;
  eq.Start(kStereo16, ALDesignEqualizerTaps(ProgramBands(), 41, wtHamming, 1.0, 44100.0));
  std::vector<std::int16_t> x(2 * 2048);
  for (std::size_t i = 0; i < 2048; ++i)
    x[2 * i] = x[2 * i + 1] = static_cast<std::int16_t>(10000 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0));
  auto y = x;
  eq.Process(Bytes(y), 2048);
  // From frame 100 on, the start-up frames are long past. The tolerance of 150 covers the near
  // delta's ripple around the 20-frame delay.
  for (std::size_t i = 100; i < 2048; ++i) EXPECT_NEAR(y[2 * i], x[2 * (i - 20)], 150) << i;
}

TEST(EqualizerFilter, OneBlockSingleFramesAndUnevenSplitsAgree) {
  const auto taps = ALDesignEqualizerTaps(ProgramBands(1.3), 41, wtHamming, 1.0, 44100.0);
  const auto input = Noise16(2 * 5000, 7);
  auto whole = input, single = input, split = input;
  TALEqualizerFilter a, b, c;
  a.Start(kStereo16, taps);
  b.Start(kStereo16, taps);
  c.Start(kStereo16, taps);
  a.Process(Bytes(whole), 5000);
  // Each stereo 16-bit frame is 4 bytes, so frame i starts at byte 4i.
  for (std::size_t i = 0; i < 5000; ++i) b.Process(Bytes(single) + 4 * i, 1);
  // These sizes straddle the 20-frame half history and include one large block; the cycle repeats
  // until all 5000 frames are used.
  const std::size_t sizes[] = {3, 19, 20, 21, 1, 2048, 7, 900};
  for (std::size_t at = 0, k = 0; at < 5000; k = (k + 1) % 8) {
    const std::size_t n = std::min(sizes[k], 5000 - at);
    c.Process(Bytes(split) + 4 * at, n);
    at += n;
  }
  // All three splits must agree bit for bit, not just approximately.
  EXPECT_EQ(whole, single);
  EXPECT_EQ(whole, split);
}

TEST(EqualizerFilter, ClampsAndRoundsPerWidth) {
  struct Case {
    std::uint32_t bits;
    double gain;
    std::int64_t in;  // stored value (8-bit: code)
    std::int64_t out;
  };
  const Case cases[] = {
      {16, 2.0, 30000, 32767},
      {16, 2.0, -30000, -32767},
      {16, 0.5, 3, 2},
      {16, 0.5, 5, 2},
      {16, 0.5, -3, -2},
      {8, 1.0, 128, 128},
      {8, 1.0, 127, 127},
      {8, 3.0, 200, 255},
      {8, 3.0, 20, 0},
      {8, 0.5, 130, 128},
      {24, 2.0, 8000000, 8388607},
      {24, 2.0, -8000000, -8388607},
      {24, 0.5, -5, -2},
      {32, 2.0, 2000000000, 2147483647},
      {32, 2.0, -2000000000, -2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, gain " << c.gain << ", in " << c.in);
    TALEqualizerFilter eq;
    eq.Start({1, c.bits, 44100}, {c.gain});
    std::uint8_t sample[4] = {};
    const auto u = static_cast<std::uint32_t>(c.in);
    std::memcpy(sample, &u, 4);  // little-endian low bytes
    eq.Process(sample, 1);
    std::uint32_t raw = 0;
    // Only bits/8 bytes are read back; the rest of the 4-byte cell is ignored.
    std::memcpy(&raw, sample, c.bits / 8);
    std::int64_t got = raw;
    // This sign-extends 16- and 24-bit results; for example, the 24-bit raw value 0xFFFFFB becomes
    // −5. Eight-bit codes stay unsigned.
    if (c.bits < 32 && c.bits > 8 && (raw >> (c.bits - 1)) != 0) got -= std::int64_t{1} << c.bits;
    if (c.bits == 32) got = static_cast<std::int32_t>(raw);
    EXPECT_EQ(got, c.out);
  }
}

TEST(EqualizerFilter, EightBitSilenceStaysSilent) {
  TALEqualizerFilter eq;
  eq.Start({2, 8, 22050}, ALDesignEqualizerTaps(ProgramBands(1.8), 41, wtHamming, 1.0, 22050.0));
  // Every 8-bit code is 127 across 300 stereo frames.
  std::vector<std::uint8_t> x(2 * 300, 127);
  eq.Process(x.data(), 300);
  EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](std::uint8_t v) { return v == 127; }));
}

// After a redesign the new states hold the whole delay line of input: the next buffer comes
// out as from a fresh filter with the new taps that was fed the same past.
TEST(EqualizerFilter, PrimingEqualsAFreshFilterFedTheSameHistory) {
  const auto first = ALDesignEqualizerTaps(ProgramBands(1.0), 41, wtHamming, 1.0, 44100.0);
  auto bands = ProgramBands(1.0);
  bands[6].Coefficient = 2.5;
  const auto second = ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, 44100.0);
  const auto input = Noise16(2 * 400, 11);

  TALEqualizerFilter eq;
  eq.Start(kStereo16, first);
  auto played = input;
  // 300 frames are fed in 7-frame pieces, the last being 6, so the history is built over many
  // calls.
  for (std::size_t at = 0; at < 300; at += 7) eq.Process(Bytes(played) + 4 * at, std::min<std::size_t>(7, 300 - at));
  eq.Redesign(second);
  // Frame 300 starts at sample 600 of the untouched input.
  auto next = std::vector<std::int16_t>(input.begin() + 600, input.end());
  eq.Process(Bytes(next), 100);

  TALEqualizerFilter fresh;
  fresh.Start(kStereo16, second);
  // The history is the raw input, not the filtered output, since `played` was modified in place
  // while `input` was not.
  auto history = std::vector<std::int16_t>(input.begin(), input.begin() + 600);
  fresh.Process(Bytes(history), 300);
  auto expected = std::vector<std::int16_t>(input.begin() + 600, input.end());
  fresh.Process(Bytes(expected), 100);
  EXPECT_EQ(next, expected);
}

// A longer tap set mid-stream needs a longer history: it grows, keeping the newest frames.
TEST(EqualizerFilter, AnOrderChangeWhileOpenResizesTheHistory) {
  TALEqualizerFilter eq;
  eq.Start(kStereo16, ALDesignEqualizerTaps(ProgramBands(), 41, wtHamming, 1.0, 44100.0));
  auto x = Noise16(2 * 64, 3);
  const auto original = x;
  eq.Process(Bytes(x), 64);
  eq.Redesign(ALDesignEqualizerTaps(ProgramBands(), 101, wtHamming, 1.0, 44100.0));
  ASSERT_EQ(eq.HistoryFrames(), 100u);  // the new delay line; the 40 frames known are the newest
  std::vector<std::int16_t> hist(200);
  std::memcpy(hist.data(), eq.History().data(), 400);
  // 100 stereo frames make 200 samples. The first 60 frames (120 samples) are zero, and the last
  // 40 are input frames 24–63: the newest 40 of the 64 seen.
  for (std::size_t i = 0; i < 120; ++i) EXPECT_EQ(hist[i], 0) << i;
  for (std::size_t i = 120; i < 200; ++i) EXPECT_EQ(hist[i], original[2 * 24 + i - 120]) << i;
  auto y = Noise16(2 * 2048, 4);
  eq.Process(Bytes(y), 2048);
  eq.Redesign(ALDesignEqualizerTaps(ProgramBands(), 5, wtHamming, 1.0, 44100.0));
  // History stays taps−1 frames when the order shrinks: 5 taps keep 4.
  EXPECT_EQ(eq.HistoryFrames(), 4u);
  // Processing must run on after the history shrinks; no output is checked.
  eq.Process(Bytes(y), 2048);
}

TEST(EqualizerFilter, DataAfterAStopPassesUntouched) {
  TALEqualizerFilter eq;
  eq.Start(kStereo16, ALDesignEqualizerTaps(ProgramBands(1.5), 41, wtHamming, 1.0, 44100.0));
  // After Stop, Process leaves the data alone and a Redesign does not reopen the filter.
  eq.Stop();
  EXPECT_FALSE(eq.Opened());
  auto x = Noise16(2 * 100, 5);
  const auto original = x;
  eq.Process(Bytes(x), 100);
  EXPECT_EQ(x, original);
  eq.Redesign(ALDesignEqualizerTaps(ProgramBands(0.5), 41, wtHamming, 1.0, 44100.0));
  EXPECT_FALSE(eq.Opened());
  // A new stream with more channels starts afresh.
  eq.Start({6, 16, 48000}, ALDesignEqualizerTaps(ProgramBands(1.5), 41, wtHamming, 1.0, 48000.0));
  auto six = Noise16(6 * 50, 6);
  eq.Process(Bytes(six), 50);
  EXPECT_EQ(eq.HistoryFrames(), 40u);
  // 40 frames × 6 channels × 2 bytes = 480 history bytes.
  EXPECT_EQ(eq.History().size(), 40u * 12u);
}

TEST(EqualizerFilter, StreamsItCannotFilterPassThrough) {
  const auto taps = ALDesignEqualizerTaps(ProgramBands(1.5), 41, wtHamming, 1.0, 44100.0);
  for (const TALEqualizerFormat& f :
       {TALEqualizerFormat{2, 16, 0}, TALEqualizerFormat{2, 12, 44100}, TALEqualizerFormat{0, 16, 44100}}) {
    TALEqualizerFilter eq;
    eq.Start(f, taps);
    EXPECT_FALSE(eq.Opened());
    auto x = Noise16(2 * 10, 9);
    const auto original = x;
    eq.Process(Bytes(x), 10);
    EXPECT_EQ(x, original);
  }
}

TEST(EqualizerFilter, WithoutFilteringOnlyTheHistoryMoves) {
  TALEqualizerFilter eq;
  eq.Start({1, 16, 44100}, std::vector<double>(41, 1.0));
  auto x = Noise16(30, 8);
  const auto original = x;
  // Remember shifts input into the history without touching the data.
  eq.Remember(Bytes(x), 30);
  EXPECT_EQ(x, original);
  EXPECT_TRUE(std::all_of(eq.History().begin(), eq.History().begin() + 20, [](std::uint8_t b) { return b == 0; }));
  // 30 mono frames into a 40-frame (80-byte) history leave 10 zero frames (20 bytes), then the 60
  // input bytes.
  EXPECT_EQ(std::memcmp(eq.History().data() + 20, original.data(), 60), 0);
}

// FNV-1a over bytes: a short name for a long output.
std::uint64_t Hash(const std::vector<std::uint8_t>& AData) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::uint8_t b : AData) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Full-scale noise of any width: random bytes in the stream's layout.
std::vector<std::uint8_t> NoiseBytes(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    // A 64-bit linear congruential step; each byte takes the top 8 bits of the state.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<std::uint8_t>(seed >> 56);
  }
  return v;
}

// What the equalizer makes of a stream, pinned: the same samples whichever vectors the filter
// uses and however the stream is split into buffers.
TEST(EqualizerFilter, OutputIsPinnedForEveryWidthChannelCountAndBandSetting) {
  struct Case {
    std::uint32_t channels, bits, rate;
    int order;
    double gains[10];
    std::uint64_t hash;
  };
  const Case cases[] = {
      {2, 16, 44100, 41, {1.5, 1.4, 1.3, 1.2, 1.1, 1.0, 0.9, 0.8, 0.7, 0.6}, 0x02548de35a238f02},
      {1, 8, 22050, 41, {1.8, 1.8, 1.8, 1.8, 1.8, 1.8, 1.8, 1.8, 1.8, 1.8}, 0x31b76a5e9dba2f8f},
      {2, 24, 48000, 61, {0.4, 0.4, 2.5, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4}, 0xb5cb4c1d6d5a9be4},
      {6, 32, 96000, 101, {1.0, 0.2, 1.0, 3.0, 1.0, 0.2, 1.0, 3.0, 1.0, 0.2}, 0x0709a13d2334d4d6},
      {2, 16, 44100, 5, {2.0, 1.0, 0.5, 1.0, 2.0, 1.0, 0.5, 1.0, 2.0, 1.0}, 0x34e89acfe4e4e13e},
      {1, 16, 11025, 9, {0.1, 0.3, 0.5, 0.7, 0.9, 1.1, 1.3, 1.5, 1.7, 1.9}, 0x851e4bd533335788},
  };
  const std::size_t splits[] = {1, 3, 31, 32, 33, 2048, 4, 700, 63, 65};
  constexpr std::size_t kFrames = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " x " << c.bits << " bits, order " << c.order);
    std::vector<TALEqualizerBand> bands = ProgramBands();
    for (std::size_t i = 0; i < bands.size(); ++i) bands[i].Coefficient = c.gains[i];
    const auto taps = ALDesignEqualizerTaps(bands, c.order, wtHamming, 1.0, c.rate);
    const TALEqualizerFormat format{c.channels, c.bits, c.rate};
    // For example, 6 channels × 32 bits / 8 = 24 bytes per frame.
    const std::size_t frameBytes = c.channels * c.bits / 8;
    const auto input = NoiseBytes(kFrames * frameBytes, c.order * 1000 + c.bits);
    // Both kernels must give the same hash. The trace prints the kernel actually in use, read back
    // after the limit is set.
    for (const TFIRVectors limit : {TFIRVectors::Portable, TFIRVectors::Avx2}) {
      SetFIRVectorLimit(limit);
      SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(FIRVectors()));
      auto whole = input, split = input;
      TALEqualizerFilter a, b;
      a.Start(format, taps);
      b.Start(format, taps);
      a.Process(whole.data(), kFrames);
      for (std::size_t at = 0, k = 0; at < kFrames; k = (k + 1) % std::size(splits)) {
        const std::size_t n = std::min(splits[k], kFrames - at);
        b.Process(split.data() + at * frameBytes, n);
        at += n;
      }
      EXPECT_EQ(Hash(whole), c.hash);
      EXPECT_EQ(Hash(split), c.hash);
    }
  }
  // Leaves the limit at Avx2 for whatever runs next.
  SetFIRVectorLimit(TFIRVectors::Avx2);
}

}  // namespace
