/*
 * Test signals as 16-bit samples or raw PCM bytes in several widths, stereo capture-like tones,
 * byte ramps, and bytes read back as 16-bit samples. Each function stands alone. The noisy ones
 * seed their own linear congruential generator with a fixed value, so every call with the same
 * arguments gives the same output.
 */
#include "tests/support/test_tones.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace velmor_test {

// The amplitude 16383 is half of the 16-bit peak. Channel c plays 440 + 220c Hz, so channel 1
// plays 660 Hz.
std::vector<std::int16_t> Tone16(unsigned rate, unsigned channels, std::size_t frames) {
  std::vector<std::int16_t> s;
  s.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c)
      s.push_back(static_cast<std::int16_t>(
          std::lround(16383 * std::sin(2 * std::numbers::pi * (440 + 220 * c) * static_cast<double>(i) / rate))));
  return s;
}

Bytes TonePcm(unsigned bits, unsigned channels, unsigned frames, unsigned rate) {
  const unsigned width = bits / 8;
  Bytes out(std::size_t(frames) * channels * width);
  std::uint32_t noise = 12345;
  std::uint8_t* p = out.data();
  for (unsigned f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      // The 24 bits taken by noise >> 8, divided by 2^24 and shifted by 0.5, add at most ±0.0015
      // to the 0.7 tone.
      noise = noise * 1664525u + 1013904223u;
      const double x = 0.7 * std::sin(2 * std::numbers::pi * (440.0 + 220.0 * c) * f / rate) +
                       0.003 * ((noise >> 8) / 16777216.0 - 0.5);
      // The signed peak for the width is 2^(bits-1) - 1, for example 32767 at 16 bits and 8388607
      // at 24.
      const double full = std::ldexp(1.0, int(bits) - 1) - 1;
      const auto v = static_cast<std::int32_t>(std::lrint(x * full));
      const auto u = static_cast<std::uint32_t>(v);
      // 8-bit PCM is unsigned, so 128 is added: silence (v = 0) becomes 128. Wider samples go low
      // byte first, in two's complement through u.
      if (width == 1) {
        *p++ = static_cast<std::uint8_t>(v + 128);
      } else {
        for (unsigned b = 0; b < width; ++b) *p++ = static_cast<std::uint8_t>(u >> (8 * b));
      }
    }
  }
  return out;
}

Bytes CaptureTones16(std::size_t frames, unsigned rate) {
  Bytes out(frames * 4);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double tone =
          0.4 * std::sin(2 * std::numbers::pi * (c == 0 ? 440.0 : 660.0) * static_cast<double>(i) / rate);
      // noise >> 28 is 0..15, so this adds between -8 and 7 steps of noise.
      const auto v = static_cast<std::int16_t>(std::lround(tone * 32767) + static_cast<int>(noise >> 28) - 8);
      // Frame i, channel c starts at byte i*4 + c*2.
      std::memcpy(&out[i * 4 + static_cast<std::size_t>(c) * 2], &v, 2);
    }
  }
  return out;
}

Bytes Ramp(std::size_t bytes, unsigned step, unsigned div) {
  Bytes out(bytes);
  // Each byte wraps modulo 256. With step 7 and div 3, byte 4 is 28 + 1 = 29.
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(i * step + i / div);
  return out;
}

std::vector<std::int16_t> AsSamples(const Bytes& bytes) {
  // An odd trailing byte is dropped.
  std::vector<std::int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

}  // namespace velmor_test
