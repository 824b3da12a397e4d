#include "platform/codecs/ffio/Mp4ClaimCheck.h"

#include <bit>
#include <cstring>
#include <map>

namespace velmor::ffio {

namespace {

uint32_t Be32(const uint8_t* P) { return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3]; }

// The boxes whose bodies are boxes, as far as runs and their defaults can lie in them.
bool IsContainer(const uint8_t* Type) {
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "mvex", "moof",
                                            "traf", "mfra", "edts", "dinf", "udta", "tref"};
  for (const char* C : kContainers)
    if (std::memcmp(Type, C, 4) == 0) return true;
  return false;
}

// The index tables whose entries follow version, flags and a count.
struct TTable {
  const char* Type;
  uint64_t EntryBytes;
};
constexpr TTable kTables[] = {{"stts", 8}, {"ctts", 8}, {"stsc", 12}, {"stco", 4},
                              {"co64", 8}, {"stss", 4}, {"stps", 4}};

class TClaimWalk {
 public:
  TClaimWalk(IO& Io, uint64_t FileSize) : FIo(Io), FSize(FileSize) {}

  // False when a box from AFrom up to ATo (within the file) claims what cannot be.
  bool Walk(uint64_t AFrom, uint64_t ATo, int ADepth) {
    if (ADepth > kMaxDepth) return false;
    uint64_t Pos = AFrom;
    while (ATo - Pos >= 8) {
      uint8_t Head[16];
      if (!ReadAt(Pos, Head, 8)) return true;
      uint64_t Size = Be32(Head);
      uint64_t HeadBytes = 8;
      if (Size == 1) {
        if (ATo - Pos < 16 || !ReadAt(Pos + 8, Head + 8, 8)) return true;
        Size = uint64_t(Be32(Head + 8)) << 32 | Be32(Head + 12);
        HeadBytes = 16;
      } else if (Size == 0) {
        Size = ATo - Pos;
      }
      if (Size < HeadBytes) return true;
      const uint64_t Body = Pos + HeadBytes;
      // What of the box the file holds.
      const uint64_t BodyEnd = Size > ATo - Pos ? ATo : Pos + Size;
      const uint8_t* Type = Head + 4;
      if (IsContainer(Type)) {
        if (!Walk(Body, BodyEnd, ADepth + 1)) return false;
      } else if (std::memcmp(Type, "trex", 4) == 0) {
        ReadTrex(Body, BodyEnd);
      } else if (std::memcmp(Type, "tfhd", 4) == 0) {
        ReadTfhd(Body, BodyEnd);
      } else if (std::memcmp(Type, "trun", 4) == 0) {
        if (!RunFits(Body, BodyEnd)) return false;
      } else if (!TableFits(Type, Body, BodyEnd)) {
        return false;
      }
      if (Size > ATo - Pos) return true;
      Pos += Size;
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 16;  // real files nest a few levels

  bool ReadAt(uint64_t AAt, uint8_t* ADest, int ABytes) { return ffio::ReadAt(FIo, int64_t(AAt), ADest, ABytes); }

  // Version and flags, track, sample description, duration, size, flags.
  void ReadTrex(uint64_t ABody, uint64_t AEnd) {
    uint8_t B[20];
    if (AEnd - ABody >= 20 && ReadAt(ABody, B, 20)) FTrexSize[Be32(B + 4)] = Be32(B + 16);
  }

  // The default sample size of the fragment's runs: its own, else its track's.
  void ReadTfhd(uint64_t ABody, uint64_t AEnd) {
    FRunSize = 0;
    uint8_t B[36];
    const uint64_t Have = AEnd - ABody < sizeof(B) ? AEnd - ABody : sizeof(B);
    if (Have < 8 || !ReadAt(ABody, B, int(Have))) return;
    const uint32_t Flags = Be32(B) & 0xFFFFFF;
    const auto Trex = FTrexSize.find(Be32(B + 4));
    if (Trex != FTrexSize.end()) FRunSize = Trex->second;
    if (!(Flags & 0x10)) return;
    // Base data offset (8 bytes), description index and default duration come before the size.
    const uint64_t At = 8 + ((Flags & 0x1) ? 8 : 0) + ((Flags & 0x2) ? 4 : 0) + ((Flags & 0x8) ? 4 : 0);
    if (At + 4 <= Have) FRunSize = Be32(B + At);
  }

  bool RunFits(uint64_t ABody, uint64_t AEnd) {
    uint8_t B[8];
    if (AEnd - ABody < 8 || !ReadAt(ABody, B, 8)) return true;
    const uint32_t Flags = Be32(B) & 0xFFFFFF;
    const uint64_t Count = Be32(B + 4);
    // Data offset and first sample's flags, then per sample: duration, size, flags, time offset.
    const uint64_t Fixed = 8 + ((Flags & 0x1) ? 4 : 0) + ((Flags & 0x4) ? 4 : 0);
    const uint64_t EntryBytes = 4 * uint64_t(std::popcount(Flags & 0xF00));
    const uint64_t Held = AEnd - ABody > Fixed ? AEnd - ABody - Fixed : 0;
    if (EntryBytes > 0 && Count > Held / EntryBytes) return false;
    if (!(Flags & 0x200)) {
      const uint64_t Each = FRunSize > 0 ? FRunSize : 1;
      if (Count > FSize / Each) return false;
    }
    return true;
  }

  // An index table's count against the entries its box holds; the demuxer sizes the table by
  // the count before reading it.
  bool TableFits(const uint8_t* AType, uint64_t ABody, uint64_t AEnd) {
    const uint64_t Have = AEnd - ABody;
    uint8_t B[12];
    const bool Sizes = std::memcmp(AType, "stsz", 4) == 0, Compact = std::memcmp(AType, "stz2", 4) == 0;
    if (Sizes || Compact) {
      // Version and flags, the one size of every sample (stsz) or the bits of each (stz2), count.
      if (Have < 12 || !ReadAt(ABody, B, 12)) return true;
      const uint64_t Count = Be32(B + 8);
      if (Sizes) return Be32(B + 4) != 0 || Count <= (Have - 12) / 4;
      const uint64_t Bits = B[7];
      return Count <= (Have - 12) * 8 / (Bits > 0 ? Bits : 1);
    }
    for (const TTable& T : kTables) {
      if (std::memcmp(AType, T.Type, 4) != 0) continue;
      return Have < 8 || !ReadAt(ABody, B, 8) || Be32(B + 4) <= (Have - 8) / T.EntryBytes;
    }
    return true;
  }

  IO& FIo;
  uint64_t FSize;
  std::map<uint32_t, uint32_t> FTrexSize;
  uint32_t FRunSize = 0;
};

}  // namespace

bool Mp4ClaimsFit(IO& Io, uint64_t FileSize) { return TClaimWalk(Io, FileSize).Walk(0, FileSize, 0); }

}  // namespace velmor::ffio
