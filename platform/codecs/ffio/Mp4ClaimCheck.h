#pragma once
// The sample counts an MP4 file's track fragments and index tables claim, checked before the
// file is handed to FFmpeg: its mov demuxer makes an index entry for every sample a run
// ("trun") claims, and sizes a table by its count before reading it, so a few hundred bytes
// claiming millions of samples or entries would take hundreds of megabytes and seconds before
// the file is found short. The tracks too: one without its header sends the demuxer's fragment
// index into a minute of work.

#include <cstdint>

#include "platform/codecs/ffio/FFmpegIO.h"

namespace velmor::ffio {

// False when a run claims more per-sample entries than its box holds, when all runs together
// claim more samples than the FileSize bytes of Io (at least a byte each), when an index table
// claims more entries than its box holds or more samples of one size than the file has bytes,
// when a track has no header, or when fragments name none of the file's tracks. True for
// anything else, MP4 or not: the demuxer judges the rest.
bool Mp4ClaimsFit(IO& Io, uint64_t FileSize);

}  // namespace velmor::ffio
