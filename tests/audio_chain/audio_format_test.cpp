/*
 * Checks TALOptionalAudioFormat's defaults, how each setter clamps its value and recomputes the
 * wave format derived from channels, bits and rate, that the change callback runs once per real
 * change and not for a repeated value, and that Assign copies the settings of an object with its
 * own lock.
 */
#include <gtest/gtest.h>

#include "audio_chain/ALAudioFormat.h"

namespace {
struct AudioFormatSettings : ::testing::Test {
  TSLLock lock;
  int changes = 0;
  // Declared after lock and changes, so both exist when the format is built with a reference to
  // the lock and a callback that counts into changes.
  TALOptionalAudioFormat format{nullptr, [this] { ++changes; }, lock};
};
}  // namespace

TEST_F(AudioFormatSettings, NewObjectHoldsTheDefaults) {
  const TALWaveFormatExtensible f = format.GetWaveFormat();
  EXPECT_EQ(format.GetCountChannels(), 2u);
  EXPECT_EQ(format.GetBits(), 16u);
  EXPECT_EQ(format.GetSampleRate(), 11025u);
  EXPECT_EQ(format.GetChannelMask(), (TALSpeakers{spFrontLeft, spFrontRight}));
  EXPECT_EQ(format.GetBufferSize(), 1024u);
  EXPECT_FALSE(format.GetEnabled());
  EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
  // The defaults derive as 2 channels of 16 bits giving a block of 4 bytes, and 11025 blocks a
  // second giving 44100 bytes a second.
  EXPECT_EQ(f.Format.nBlockAlign, 4);
  EXPECT_EQ(f.Format.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(f.Format.cbSize, 22);
  EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(changes, 0);
}

TEST_F(AudioFormatSettings, SettersClampRecalculateAndNotifyOnlyOnAChange) {
  struct TCase {
    const char* Name;
    std::function<void(TALOptionalAudioFormat&)> Set;
    std::uint32_t Channels, Bits, Rate, Container, BlockAlign, BytesPerSecond;
  };
  // The container is the bits rounded up to whole bytes, and block align is channels times
  // container bytes: 20 bits give 24, 2 x 3 = 6, 11025 x 6 = 66150; bits and channels are clamped
  // to 1..32, 0x10008 reads as 8 rather than clamping to 32, and a rate of 0 leaves 11025.
  const std::vector<TCase> cases = {
      {"bits 12", [](auto& f) { f.SetBits(12); }, 2, 12, 11025, 16, 4, 44100},
      {"bits 20", [](auto& f) { f.SetBits(20); }, 2, 20, 11025, 24, 6, 66150},
      {"bits 0", [](auto& f) { f.SetBits(0); }, 2, 1, 11025, 8, 2, 22050},
      {"bits 40", [](auto& f) { f.SetBits(40); }, 2, 32, 11025, 32, 8, 88200},
      {"bits low 16", [](auto& f) { f.SetBits(0x10008); }, 2, 8, 11025, 8, 2, 22050},
      {"mono", [](auto& f) { f.SetCountChannels(1); }, 1, 16, 11025, 16, 2, 22050},
      {"channels 0", [](auto& f) { f.SetCountChannels(0); }, 1, 16, 11025, 16, 2, 22050},
      {"channels 33", [](auto& f) { f.SetCountChannels(33); }, 32, 16, 11025, 16, 64, 705600},
      {"48 kHz", [](auto& f) { f.SetSampleRate(48000); }, 2, 16, 48000, 16, 4, 192000},
      {"rate 0 refused", [](auto& f) { f.SetSampleRate(0); }, 2, 16, 11025, 16, 4, 44100},
  };
  for (const auto& c : cases) {
    // A fresh object, lock and counter per case, so each case starts from the defaults and counts
    // only its own notifications.
    TSLLock l;
    int n = 0;
    TALOptionalAudioFormat f(
        nullptr, [&] { ++n; }, l);
    c.Set(f);
    const TALWaveFormatExtensible w = f.GetWaveFormat();
    EXPECT_EQ(f.GetCountChannels(), c.Channels) << c.Name;
    EXPECT_EQ(f.GetBits(), c.Bits) << c.Name;
    EXPECT_EQ(f.GetSampleRate(), c.Rate) << c.Name;
    EXPECT_EQ(w.Format.wBitsPerSample, c.Container) << c.Name;
    EXPECT_EQ(w.Format.nBlockAlign, c.BlockAlign) << c.Name;
    EXPECT_EQ(w.Format.nAvgBytesPerSec, c.BytesPerSecond) << c.Name;
    EXPECT_EQ(f.GetChannelMask(), (TALSpeakers{spFrontLeft, spFrontRight})) << c.Name;
    // A case notifies exactly when its final channels, bits or rate differ from the defaults; rate
    // 0 is refused, so it notifies nothing.
    const bool changed = !(c.Channels == 2 && c.Bits == 16 && c.Rate == 11025);
    EXPECT_EQ(n, changed ? 1 : 0) << c.Name;
  }
}

TEST_F(AudioFormatSettings, SameValueRunsNoNotification) {
  format.SetSampleRate(11025);
  format.SetCountChannels(2);
  format.SetBits(16);
  format.SetChannelMask(TALSpeakers{spFrontLeft, spFrontRight});
  format.SetBufferSize(1024);
  format.SetEnabled(false);
  EXPECT_EQ(changes, 0);
  format.SetSampleRate(44100);
  format.SetSampleRate(44100);
  EXPECT_EQ(changes, 1);
}

TEST_F(AudioFormatSettings, MaskIsStoredAsGivenAndBufferSizeAtLeastOne) {
  format.SetChannelMask(TALSpeakers{spFrontCenter});
  EXPECT_EQ(format.GetWaveFormat().dwChannelMask, 0x4u);
  // The mask is kept as given without changing the channel count; the mask, buffer size and
  // enabled setters each notify once, giving 3.
  EXPECT_EQ(format.GetCountChannels(), 2u);
  format.SetBufferSize(0);
  EXPECT_EQ(format.GetBufferSize(), 1u);
  format.SetEnabled(true);
  EXPECT_TRUE(format.GetEnabled());
  EXPECT_EQ(changes, 3);
}

TEST_F(AudioFormatSettings, AssignCopiesEverySetting) {
  TSLLock other;
  TALOptionalAudioFormat source(nullptr, nullptr, other);
  source.SetSampleRate(44100);
  source.SetBits(24);
  source.SetBufferSize(2048);
  source.SetEnabled(true);
  format.Assign(source);
  EXPECT_EQ(format.GetSampleRate(), 44100u);
  EXPECT_EQ(format.GetBits(), 24u);
  EXPECT_EQ(format.GetBufferSize(), 2048u);
  EXPECT_TRUE(format.GetEnabled());
}
