/*
 * RIFF/WAV bytes built from small pieces. LE makes the fields, Cat joins the parts, Chunk frames
 * an id and body, and FmtBody fills a "fmt " chunk. WavHeader puts these together into the
 * canonical header, and Wav appends the data to it.
 */
#include "tests/support/test_wav.h"

#include <cstring>

namespace velmor_test {

Bytes LE(std::uint32_t v, int bytes) {
  Bytes b(static_cast<std::size_t>(bytes));
  // Byte i holds bits 8i..8i+7 of v, low byte first.
  for (int i = 0; i < bytes; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes Chunk(const char* id, const Bytes& body, bool pad) {
  // The size field counts only the body, not the pad byte. A 3-byte body gives 4 + 4 + 3 + 1 = 12
  // bytes.
  return Cat({Bytes(id, id + 4), LE(static_cast<std::uint32_t>(body.size()), 4), body,
              pad && body.size() % 2 ? Bytes{0} : Bytes{}});
}

Bytes FmtBody(std::uint16_t tag, unsigned channels, std::uint32_t rate, unsigned blockAlign, unsigned bits,
              const Bytes& extra) {
  // The byte rate is rate × blockAlign, for example 44100 × 4 = 176400.
  return Cat(
      {LE(tag, 2), LE(channels, 2), LE(rate, 4), LE(rate * blockAlign, 4), LE(blockAlign, 2), LE(bits, 2), extra});
}

Bytes WavHeader(std::uint32_t dataBytes, unsigned bits, unsigned channels, unsigned rate, std::uint16_t tag) {
  // The RIFF size excludes its own 8 bytes: 4 ("WAVE") + 24 (fmt chunk) + 8 (data header) = 36,
  // plus the data. Block align is channels*bits/8, so 4 for 16-bit stereo.
  return Cat({Bytes{'R', 'I', 'F', 'F'}, LE(36 + dataBytes, 4), Bytes{'W', 'A', 'V', 'E'},
              Chunk("fmt ", FmtBody(tag, channels, rate, channels * bits / 8, bits)), Bytes{'d', 'a', 't', 'a'},
              LE(dataBytes, 4)});
}

Bytes Wav(const Bytes& data, unsigned bits, unsigned channels, unsigned rate, std::uint16_t tag) {
  return Cat({WavHeader(static_cast<std::uint32_t>(data.size()), bits, channels, rate, tag), data});
}

Bytes Wav16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples) {
  Bytes data(samples.size() * 2);
  if (!data.empty()) std::memcpy(data.data(), samples.data(), data.size());
  return Wav(data, 16, channels, rate);
}

// Each frame is 4 bytes: two channels of 16 bits.
Bytes SilentWav(std::uint32_t frames) { return Wav(Bytes(std::size_t(frames) * 4, 0), 16, 2, 44100); }

}  // namespace velmor_test
