// WAV bytes made by hand: canonical files, and RIFF pieces for files that break the rules.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velmor_test {

using Bytes = std::vector<std::uint8_t>;

// A little-endian field of `bytes` bytes.
Bytes LE(std::uint32_t v, int bytes);
Bytes Cat(std::initializer_list<Bytes> parts);
// A chunk, with a pad byte after an odd body when `pad`.
Bytes Chunk(const char* id, const Bytes& body, bool pad = true);
// A "fmt " body: the 16 common bytes, then `extra` as given.
Bytes FmtBody(std::uint16_t tag, unsigned channels, std::uint32_t rate, unsigned blockAlign, unsigned bits,
              const Bytes& extra = {});

// The 44-byte header of a canonical WAV file holding `dataBytes` of PCM (tag 1, or 3 for float).
Bytes WavHeader(std::uint32_t dataBytes, unsigned bits, unsigned channels, unsigned rate, std::uint16_t tag = 1);
// A canonical WAV file of the bytes.
Bytes Wav(const Bytes& data, unsigned bits, unsigned channels, unsigned rate, std::uint16_t tag = 1);
Bytes Wav16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples);
// A silent 16-bit stereo 44.1 kHz file of `frames` frames.
Bytes SilentWav(std::uint32_t frames);

}  // namespace velmor_test
