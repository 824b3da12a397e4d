// CRC-32 (reflected, polynomial 0xEDB88320), the checksum of each frame's PCM.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::mac {

// Continues `crc` (0 to start) over the bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace velmor::mac
