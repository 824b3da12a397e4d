/*
 * Extracts a few facts from the first bytes of an ASF file by walking its header object's child
 * objects, each a 16-byte GUID followed by a 64-bit little-endian size. AnyEncrypted scans those
 * children, and one level into a header extension, for any of the three encryption GUIDs.
 * ReadASFHeader then reads a fixed packet size from the file properties object and the data
 * object's declared size from the bytes right after the header. Every size is checked against the
 * buffer before it is used, and the walk stops at the first object whose size does not fit.
 */
#include "platform/codecs/wmvcore/ASFHeader.h"

#include <cstring>

namespace velmor::wmvcore {

namespace {

using Guid = uint8_t[16];

// GUIDs as stored: the first three fields little-endian.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kContentEncryption = {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                     0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
constexpr Guid kExtendedContentEncryption = {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C,
                                             0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C};
constexpr Guid kAdvancedContentEncryption = {0x33, 0x85, 0x05, 0x43, 0x81, 0x69, 0xE6, 0x49,
                                             0x9B, 0x74, 0xAD, 0x12, 0xCB, 0x86, 0xD5, 0x8C};

uint32_t LE32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// Builds the value from byte 7 down to byte 0, so P[0] ends up as the lowest byte; bytes 01 00 00
// 00 00 00 00 00 give 1.
uint64_t LE64(const uint8_t* P) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) V = V << 8 | P[I];
  return V;
}

bool Is(const uint8_t* P, const Guid& G) { return std::memcmp(P, G, 16) == 0; }

bool Encrypted(const uint8_t* P) {
  return Is(P, kContentEncryption) || Is(P, kExtendedContentEncryption) || Is(P, kAdvancedContentEncryption);
}

// Walks the objects in [From, To); true when one is an encryption object (also inside a
// header extension, whose objects start 22 bytes in).
bool AnyEncrypted(const uint8_t* Base, uint64_t From, uint64_t To, int Depth) {
  uint64_t At = From;
  // Each object needs 24 bytes: its 16-byte GUID and its 8-byte size.
  while (At + 24 <= To) {
    const uint64_t Size = LE64(Base + At + 16);
    // A size below the object's own header, or one that runs past To, ends the walk with no
    // further objects examined.
    if (Size < 24 || Size > To - At) return false;
    if (Encrypted(Base + At)) return true;
    // Depth limits the descent to one level; 46 is the 24-byte object header plus the 22 bytes the
    // extension's children start after.
    if (Depth == 0 && Is(Base + At, kHeaderExtension) && Size >= 46 &&
        AnyEncrypted(Base, At + 46, At + Size, Depth + 1))
      return true;
    At += Size;
  }
  return false;
}

}  // namespace

ASFHeaderFacts ReadASFHeader(const std::vector<uint8_t>& Bytes) {
  ASFHeaderFacts F;
  // The header object needs its 24-byte object header plus 6 more bytes before its first child at
  // offset 30.
  if (Bytes.size() < 30 || !Is(Bytes.data(), kHeaderObject)) return F;
  F.IsASF = true;
  const uint64_t Size = LE64(Bytes.data() + 16);
  if (Size < 30) return F;
  F.HeaderSize = Size;
  // The walk is clamped to the bytes actually read, so a header larger than the buffer is examined
  // only as far as the buffer reaches.
  const uint64_t End = Size < Bytes.size() ? Size : Bytes.size();
  F.Protected = AnyEncrypted(Bytes.data(), 30, End, 0);
  for (uint64_t At = 30; At + 24 <= End;) {
    const uint64_t N = LE64(Bytes.data() + At + 16);
    if (N < 24 || N > End - At) break;
    // The minimum and maximum packet sizes sit at offsets 92 and 96, and N >= 104 keeps both
    // inside the object.
    if (Is(Bytes.data() + At, kFileProperties) && N >= 104) {
      const uint32_t Min = LE32(Bytes.data() + At + 92), Max = LE32(Bytes.data() + At + 96);
      // Unequal sizes leave PacketSize at 0.
      if (Min == Max) F.PacketSize = Max;
    }
    At += N;
  }
  // The data object starts where the header object ends. With Size 5000 and 65536 bytes read, its
  // GUID is at 5000 and its size at 5016.
  if (Size <= Bytes.size() - 24 && Is(Bytes.data() + Size, kDataObject)) F.DataSize = LE64(Bytes.data() + Size + 16);
  return F;
}

}  // namespace velmor::wmvcore
