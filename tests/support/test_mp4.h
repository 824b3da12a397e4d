// MP4 files rewritten into layouts ffmpeg does not write by itself.
#pragma once

#include "tests/support/test_files.h"

namespace velmor_test {

// The file with each chunk offsets table ("stco") as its 64-bit form ("co64"), the boxes around
// it grown to match and the offsets moved past the grown index. The file as it stands when it
// has no such table.
Bytes Mp4WithWideOffsets(const Bytes& file);

}  // namespace velmor_test
