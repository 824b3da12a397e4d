// A band changed while a stream plays: from the change on the output equals that of a fresh
// filter with the new taps fed the same past, so the only step at the change is the one the
// new gain itself makes. The largest sample step within 64 frames of the change is recorded
// (property "step_at_change_<bits>") beside the largest step anywhere else in the stream
// ("largest_other_step_<bits>").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALEqualizerDesign.h"
#include "audio_chain/ALEqualizerFilter.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALStreamOperations.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFrames = 2048;

std::vector<TALEqualizerBand> ProgramBands() {
  std::vector<TALEqualizerBand> bands;
  double f = 31.25;
  for (int i = 0; i < 10; ++i, f *= 2.0) bands.push_back({f, 1.0, true});
  return bands;
}

// A 440 Hz and a 2 kHz tone at about half of full scale, as samples (8 bits: centred on 0).
std::int32_t Tone(std::uint32_t ABits, std::uint64_t AFrame, std::uint32_t AChannel) {
  const double full = ABits == 8 ? 127.0 : std::ldexp(1.0, static_cast<int>(ABits) - 1) - 1.0;
  const double t = static_cast<double>(AFrame) / kRate;
  const double v =
      0.35 * std::sin(2 * std::numbers::pi * 440 * t + AChannel) + 0.15 * std::sin(2 * std::numbers::pi * 2000 * t);
  return static_cast<std::int32_t>(std::lround(full * v));
}

// Sample value of a stored item (8-bit codes centred on the chain's zero level 127).
std::int64_t Value(std::uint32_t ABits, std::int32_t AItem) { return ABits == 8 ? (AItem & 0xFF) - 127 : AItem; }

TEST(EqualizerChange, FromTheChangeOnTheOutputEqualsAFreshFilterWithTheNewTaps) {
  for (const std::uint32_t bits : {8u, 16u, 24u}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    TALGraphicEqualizer eq;
    for (int i = 0; i < 10; ++i) eq.GetChannels().Add();
    TALOWAudioSourcePin source{nullptr, {}};
    std::vector<std::shared_ptr<IALAudioBuffer>> received;
    TALOWAudioSinkPin sink{nullptr, [&](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& op) {
                             if (const auto* d = op->As<TOWSuppliedBufferOperation>())
                               received.push_back(std::dynamic_pointer_cast<IALAudioBuffer>(d->GetValue()));
                             return TOWNotifyResult{};
                           }};
    source.Connect(eq.GetInputPin());
    eq.GetOutputPin().Connect(sink);
    const auto format = TALAudioBuffer::CreateSize(kRate, static_cast<std::int32_t>(bits), 2, 0)->GetWaveFormat();
    source.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));

    // Eight buffers; the 2 kHz band goes from 1.0 to 3.0 (a slider moved from 30 to 10)
    // before the fifth.
    constexpr int kBuffers = 8;
    constexpr int kChangeAt = 4;
    std::vector<std::uint8_t> input;
    for (int b = 0; b < kBuffers; ++b) {
      auto buffer = TALAudioBuffer::CreateWaveFormat(&format, kFrames);
      for (std::uint32_t i = 0; i < kFrames; ++i)
        for (std::uint32_t c = 0; c < 2; ++c) {
          const std::int32_t v = Tone(bits, std::uint64_t{kFrames} * b + i, c);
          buffer->SetItem(i, c, bits == 8 ? v + 127 : v);
        }
      input.insert(input.end(), buffer->Read(), buffer->Read() + buffer->GetByteSize());
      if (b == kChangeAt) eq.GetChannels()[6].SetCoefficient(3.0);
      source.SubmitBuffer(buffer);
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kBuffers));

    auto bands = ProgramBands();
    bands[6].Coefficient = 3.0;
    TALEqualizerFilter fresh;
    fresh.Start({2, bits, kRate}, ALDesignEqualizerTaps(bands, 41, wtHamming, 1.0, kRate));
    auto expected = input;
    fresh.Process(expected.data(), expected.size() / (2 * bits / 8));

    std::vector<std::int64_t> left;
    std::int64_t deviation = 0;
    for (int b = 0; b < kBuffers; ++b) {
      const auto& out = received[static_cast<std::size_t>(b)];
      const std::size_t offset = static_cast<std::size_t>(b) * out->GetByteSize();
      auto wanted =
          TALAudioBuffer::CreateData(expected.data() + offset, kRate, static_cast<std::int32_t>(bits), 2, kFrames);
      for (std::uint32_t i = 0; i < kFrames; ++i) {
        left.push_back(Value(bits, out->GetItem(i, 0)));
        if (b < kChangeAt) continue;
        for (std::uint32_t c = 0; c < 2; ++c)
          deviation = std::max<std::int64_t>(
              deviation, std::llabs(Value(bits, out->GetItem(i, c)) - Value(bits, wanted->GetItem(i, c))));
      }
    }
    EXPECT_EQ(deviation, 0) << "largest deviation from a fresh filter with the new taps";

    // The largest step within 64 frames of the change, and anywhere else.
    const std::size_t change = std::size_t{kFrames} * kChangeAt;
    std::int64_t atChange = 0;
    std::int64_t elsewhere = 0;
    for (std::size_t n = 1; n < left.size(); ++n) {
      const std::int64_t step = std::llabs(left[n] - left[n - 1]);
      if (n + 64 > change && n < change + 64)
        atChange = std::max(atChange, step);
      else
        elsewhere = std::max(elsewhere, step);
    }
    ::testing::Test::RecordProperty("step_at_change_" + std::to_string(bits), std::to_string(atChange));
    ::testing::Test::RecordProperty("largest_other_step_" + std::to_string(bits), std::to_string(elsewhere));
    source.DisconnectAll();
    eq.GetOutputPin().DisconnectAll();
  }
}

}  // namespace
