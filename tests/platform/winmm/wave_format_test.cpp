/*
 * Checks that ParseWaveFormat accepts plain PCM and extensible integer PCM layouts, and that it
 * returns WAVERR_BADFORMAT for malformed headers and MMSYSERR_INVALPARAM for a null pointer. It
 * also checks that the two 8-bit converters move sample codes between the chain and the device.
 * Each case in the table is built by Format from the test support, turned into a plain header by
 * Pcm, or built and then edited by With. The last valid case is parsed again so its decoded fields
 * can be checked.
 */
#include <gtest/gtest.h>

#include "WaveTestSupport.h"
#include "platform/winmm/WaveFormat.h"

namespace winmm::test {
namespace {

struct FormatCase {
  const char* what;
  WAVEFORMATEXTENSIBLE format;
  MMRESULT expected;
};

// Keeps the rate, sizes and channels that Format set, but turns the header into plain PCM: it sets
// the PCM tag and clears cbSize so no extension follows.
WAVEFORMATEXTENSIBLE Pcm(UINT rate, UINT bits, UINT channels) {
  WAVEFORMATEXTENSIBLE f = Format(rate, bits, channels);
  f.Format.wFormatTag = WAVE_FORMAT_PCM;
  f.Format.cbSize = 0;
  return f;
}

// The format comes in by value, so the lambda edits a copy. This lets one table entry break a
// single field of an otherwise valid header inline.
template <typename F>
WAVEFORMATEXTENSIBLE With(WAVEFORMATEXTENSIBLE f, F change) {
  change(f);
  return f;
}

TEST(WaveFormat, AcceptsTheChainsLayoutsAndRefusesTheRest) {
  const FormatCase cases[] = {
      {"pcm 16/2", Pcm(44100, 16, 2), MMSYSERR_NOERROR},
      {"pcm 8/1", Pcm(11025, 8, 1), MMSYSERR_NOERROR},
      {"extensible 24/6", Format(48000, 24, 6), MMSYSERR_NOERROR},
      {"extensible 32/32", Format(96000, 32, 32), MMSYSERR_NOERROR},
      {"20 valid bits in 24", Format(48000, 24, 2, 20), MMSYSERR_NOERROR},
      {"33 channels", Format(44100, 16, 33), WAVERR_BADFORMAT},
      {"no channels", Format(44100, 16, 0), WAVERR_BADFORMAT},
      {"12-bit container", Format(44100, 12, 2), WAVERR_BADFORMAT},
      {"valid bits above the container", Format(44100, 16, 2, 24), WAVERR_BADFORMAT},
      {"rate 0", Format(0, 16, 2), WAVERR_BADFORMAT},
      {"block align wrong", With(Format(44100, 16, 2), [](auto& f) { f.Format.nBlockAlign = 3; }), WAVERR_BADFORMAT},
      {"float tag", With(Pcm(44100, 32, 2), [](auto& f) { f.Format.wFormatTag = 3; }), WAVERR_BADFORMAT},
      {"extension too short", With(Format(44100, 16, 2), [](auto& f) { f.Format.cbSize = 10; }), WAVERR_BADFORMAT},
      {"float sub-format", With(Format(44100, 32, 2), [](auto& f) { f.SubFormat.Data1 = 3; }), WAVERR_BADFORMAT},
  };
  for (const FormatCase& c : cases) {
    WavePcmFormat parsed;
    // A fresh `parsed` is made for each case, so no case sees output from the one before. The
    // streamed text names the case that failed.
    EXPECT_EQ(ParseWaveFormat(Ex(c.format), parsed), c.expected) << c.what;
  }
  WavePcmFormat parsed;
  EXPECT_EQ(ParseWaveFormat(nullptr, parsed), MMSYSERR_INVALPARAM);
  // Two channels of 24-bit containers give a block align of 2 × 3 = 6 bytes. The 20 valid bits
  // must come back apart from the 24-bit container size, and the test expects channel mask 3 for
  // these two channels.
  ASSERT_EQ(ParseWaveFormat(Ex(Format(48000, 24, 2, 20)), parsed), MMSYSERR_NOERROR);
  EXPECT_EQ(parsed.validBits, 20u);
  EXPECT_EQ(parsed.containerBits, 24u);
  EXPECT_EQ(parsed.BlockAlign(), 6u);
  EXPECT_EQ(parsed.channelMask, 3u);
}

TEST(WaveFormat, EightBitCodesCrossBetweenTheChainsAndTheDevicesSilence) {
  // Going out, each chain code is raised by one (127→128, 0→1, 254→255) and 255 stays at 255.
  // Coming in, each device code is lowered by one (128→127, 1→0, 255→254) and 0 stays at 0.
  const std::pair<std::uint8_t, std::uint8_t> out[] = {{127, 128}, {0, 1}, {254, 255}, {255, 255}};
  for (const auto& [chain, device] : out) EXPECT_EQ(ChainU8ToDevice(chain), device) << int(chain);
  const std::pair<std::uint8_t, std::uint8_t> in[] = {{128, 127}, {1, 0}, {0, 0}, {255, 254}};
  for (const auto& [device, chain] : in) EXPECT_EQ(DeviceU8ToChain(device), chain) << int(device);
}

}  // namespace
}  // namespace winmm::test
