/*
 * Computes the reflected CRC-32 from sixteen lookup tables built at compile time, so the main loop
 * folds 16 input bytes into the state per step and a byte-at-a-time loop handles the remaining 0
 * to 15 bytes.
 */
#include "platform/codecs/mac/APECrc32.h"

#include <array>

namespace velmor::mac {
namespace {

// Slicing by sixteen: sixteen independent table look-ups per 16 bytes, table s giving what a
// byte contributes s bytes before the end of the block.
constexpr int kSlices = 16;

constexpr std::array<std::array<uint32_t, 256>, kSlices> MakeTables() {
  std::array<std::array<uint32_t, 256>, kSlices> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < kSlices; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr auto kTables = MakeTables();

uint32_t Load32(const uint8_t* p) {
  // Assembled byte by byte, so the little-endian reading does not depend on the host's byte order.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  const auto& t = kTables;
  // Inverting on entry and exit lets calls chain: passing an earlier result as crc continues the
  // same checksum, and 0 starts one from all ones.
  uint32_t c = ~crc;
  for (; size >= 16; size -= 16, data += 16) {
    // Only the first word meets the state, because the 32-bit state overlaps just the block's
    // first four bytes.
    const uint32_t w0 = Load32(data) ^ c, w1 = Load32(data + 4), w2 = Load32(data + 8), w3 = Load32(data + 12);
    c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^  //
        t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^    //
        t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^      //
        t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
  }
  for (; size > 0; --size, ++data) c = t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace velmor::mac
