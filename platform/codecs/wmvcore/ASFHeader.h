#pragma once
// What the runtime reads from an ASF header itself, before the demuxer sees the file: whether
// the content is encrypted, and how many bytes the data object claims.

#include <cstdint>
#include <vector>

namespace velmor::wmvcore {

struct ASFHeaderFacts {
  bool IsASF = false;
  bool Protected = false;
  uint64_t HeaderSize = 0;  // the header object
  uint64_t DataSize = 0;    // the data object after it, as it says (0: not known)
  uint32_t PacketSize = 0;  // of the data packets, when all have one size
};

// Facts of the first bytes of a file (the header object and the data object's own header).
// Every object size is checked against the bytes there are.
ASFHeaderFacts ReadASFHeader(const std::vector<uint8_t>& Bytes);

}  // namespace velmor::wmvcore
