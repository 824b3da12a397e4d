// Any bytes: the scan either throws RiffError or gives a layout that lies inside the bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/riff/RiffReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const riff::WaveLayout layout = riff::ReadWave(std::span<const std::uint8_t>(data, size));
    if (layout.dataOffset > size || layout.dataLength > size - layout.dataOffset) std::abort();
    for (const riff::RiffChunk& c : layout.chunks)
      if (c.offset > size || c.length > size - c.offset) std::abort();
  } catch (const riff::RiffError&) {
  }
  return 0;
}
