// Test signals made in C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor_test {

using Bytes = std::vector<std::uint8_t>;

// Interleaved 16-bit frames at -6 dB: 440 Hz on the first channel, 220 Hz higher on each next one.
std::vector<std::int16_t> Tone16(unsigned rate, unsigned channels, std::size_t frames);

// Interleaved little-endian PCM of `bits` (8 unsigned, 16, 24, 32 signed): two tones at about
// -3 dB with a little noise, so that every bit of the width varies.
Bytes TonePcm(unsigned bits, unsigned channels, unsigned frames, unsigned rate = 44100);

// Interleaved little-endian 16-bit stereo PCM, as the virtual input records it in the capture
// tests: 440 Hz and 660 Hz at 0.4 of full scale with a little noise.
Bytes CaptureTones16(std::size_t frames, unsigned rate);

// Bytes of a ramp, so that every byte differs from its neighbours: byte i is i * step + i / div.
Bytes Ramp(std::size_t bytes, unsigned step = 7, unsigned div = 3);

std::vector<std::int16_t> AsSamples(const Bytes& bytes);

}  // namespace velmor_test
