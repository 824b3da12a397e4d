/*
 * Rewrites an MP4 so that every stco chunk-offset table becomes a co64 table with 8-byte entries.
 * Mp4Widen copies the boxes in a byte range, recurses into a fixed list of container types, and
 * recomputes each box's size from its rebuilt body. Mp4WithWideOffsets makes two passes: the first
 * moves no offsets and only measures how much the file grows. The second adds that growth to each
 * offset at or past the end of the moov box.
 */
#include "tests/support/test_mp4.h"

#include <cstring>

namespace velmor_test {

namespace {

std::uint64_t Mp4Be(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

void Mp4PutBe(Bytes& out, std::uint64_t v, int bytes) {
  // Writes the low `bytes` bytes of v, most significant byte first.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

bool Mp4IsContainer(const std::uint8_t* type) {
  for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta"})
    if (std::memcmp(type, c, 4) == 0) return true;
  return false;
}

// Boxes from `from` to `to`, rewritten; offsets at or past `moved` grow by `growth`.
Bytes Mp4Widen(const Bytes& file, std::size_t from, std::size_t to, std::uint64_t moved, std::uint64_t growth) {
  // A box whose size is below 8 or runs past `to` ends the walk. The bytes from there to `to` are
  // copied unchanged.
  Bytes out;
  for (std::size_t at = from; at + 8 <= to;) {
    const std::size_t size = std::size_t(Mp4Be(&file[at], 4));
    if (size < 8 || size > to - at) {
      out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(to));
      break;
    }
    const std::uint8_t* type = &file[at + 4];
    Bytes body;
    const std::uint8_t* name = type;
    if (std::memcmp(type, "stco", 4) == 0 && size >= 16) {
      const std::uint64_t count = Mp4Be(&file[at + 12], 4);
      body.assign(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 16));
      // The version/flags word and the entry count are kept, and the box size limits how many
      // entries are read. Each 4-byte entry becomes 8 bytes, so a table with 10 entries grows by
      // 40 bytes.
      for (std::uint64_t i = 0; i < count && at + 16 + 4 * i + 4 <= at + size; ++i) {
        const std::uint64_t offset = Mp4Be(&file[at + 16 + 4 * i], 4);
        Mp4PutBe(body, offset >= moved ? offset + growth : offset, 8);
      }
      name = reinterpret_cast<const std::uint8_t*>("co64");
    } else if (Mp4IsContainer(type)) {
      body = Mp4Widen(file, at + 8, at + size, moved, growth);
    } else {
      body.assign(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + size));
    }
    // Each box's size is recomputed from its new body, so every enclosing container grows by what
    // its contents gained.
    Mp4PutBe(out, 8 + body.size(), 4);
    out.insert(out.end(), name, name + 4);
    out.insert(out.end(), body.begin(), body.end());
    at += size;
  }
  return out;
}

}  // namespace

Bytes Mp4WithWideOffsets(const Bytes& file) {
  // First pass: how much the index grows, and where it ends.
  const Bytes once = Mp4Widen(file, 0, file.size(), ~std::uint64_t(0), 0);
  // An unchanged size means no entry was widened, and the input is returned as it is.
  if (once.size() == file.size()) return file;
  std::uint64_t moovEnd = 0;
  for (std::size_t at = 0; at + 8 <= file.size();) {
    const std::size_t size = std::size_t(Mp4Be(&file[at], 4));
    if (size < 8) break;
    // The loop records where the last top-level moov ends. Offsets at or past that point move with
    // the grown index: with moov ending at 5000 and a growth of 40, offset 6000 becomes 6040,
    // while offset 4000 stays.
    if (std::memcmp(&file[at + 4], "moov", 4) == 0) moovEnd = at + size;
    at += size;
  }
  return Mp4Widen(file, 0, file.size(), moovEnd, once.size() - file.size());
}

}  // namespace velmor_test
