#include "platform/codecs/ffio/Mp4ClaimCheck.h"

#include <bit>
#include <cstring>
#include <set>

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
      if (std::memcmp(Type, "trak", 4) == 0) {
        if (!TrackFits(Body, BodyEnd, ADepth)) return false;
      } else if (IsContainer(Type)) {
        if (!Walk(Body, BodyEnd, ADepth + 1)) return false;
      } else if (std::memcmp(Type, "tkhd", 4) == 0) {
        ReadTkhd(Body, BodyEnd);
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

  // False when fragments were found and none of them names a track the file has: nothing in
  // them could be played.
  bool FragmentsNameATrack() const {
    if (FFragmentTracks.empty()) return true;
    for (const uint32_t Id : FFragmentTracks)
      if (FTracks.count(Id)) return true;
    return false;
  }

 private:
  static constexpr int kMaxDepth = 16;  // real files nest a few levels

  bool ReadAt(uint64_t AAt, uint8_t* ADest, int ABytes) { return ffio::ReadAt(FIo, int64_t(AAt), ADest, ABytes); }

  // A track must have its header. Without one it has no id, and the demuxer's fragment index
  // then spends up to a minute on the runs of a few kilobytes.
  bool TrackFits(uint64_t ABody, uint64_t AEnd, int ADepth) {
    const bool Outer = FHasHeader;
    FHasHeader = false;
    const bool Fits = Walk(ABody, AEnd, ADepth + 1) && FHasHeader;
    FHasHeader = Outer;
    return Fits;
  }

  // Version and flags, then the times (4 bytes each, 8 from version 1) before the track's id.
  void ReadTkhd(uint64_t ABody, uint64_t AEnd) {
    FHasHeader = true;
    uint8_t B[24];
    const uint64_t Have = AEnd - ABody < sizeof(B) ? AEnd - ABody : sizeof(B);
    if (Have < 16 || !ReadAt(ABody, B, int(Have))) return;
    const uint64_t At = B[0] == 1 ? 20 : 12;
    if (At + 4 <= Have) FTracks.insert(Be32(B + At));
  }

  // Version and flags, then the track the fragment's runs belong to.
  void ReadTfhd(uint64_t ABody, uint64_t AEnd) {
    uint8_t B[8];
    if (AEnd - ABody >= 8 && ReadAt(ABody, B, 8) && FFragmentTracks.size() < kMaxFragmentTracks)
      FFragmentTracks.insert(Be32(B + 4));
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
    // Every sample takes at least a byte of the file (or an entry in its run), so all runs
    // together claim no more samples than the file has bytes. Not their default size: a file
    // cut short holds runs whose samples it has lost.
    FRunSamples += Count;
    return FRunSamples <= FSize;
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
      // Samples of one size, indexed each, take at least a byte of the file (their size would
      // refuse a file cut short).
      if (Sizes) return Be32(B + 4) != 0 ? Count <= FSize : Count <= (Have - 12) / 4;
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
  uint64_t FRunSamples = 0;
  bool FHasHeader = false;
  std::set<uint32_t> FTracks;
  // The tracks fragments name, as far as judging the file needs: a few.
  static constexpr size_t kMaxFragmentTracks = 64;
  std::set<uint32_t> FFragmentTracks;
};

}  // namespace

bool Mp4ClaimsFit(IO& Io, uint64_t FileSize) {
  TClaimWalk Claims(Io, FileSize);
  return Claims.Walk(0, FileSize, 0) && Claims.FragmentsNameATrack();
}

}  // namespace velmor::ffio
