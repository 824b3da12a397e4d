#pragma once
// The sample counts an MP4 file's track fragments and index tables claim, checked before the
// file is handed to FFmpeg: its mov demuxer makes an index entry for every sample a run
// ("trun") claims, and sizes a table by its count before reading it, so a few hundred bytes
// claiming millions of samples or entries would take hundreds of megabytes and seconds before
// the file is found short.

#include <cstdint>

#include "platform/codecs/ffio/FFmpegIO.h"

namespace velmor::ffio {

// False when a run claims more samples than could lie in the FileSize bytes of Io (more
// per-sample entries than its box holds, or samples of its default size, at least a byte
// each, beyond the file), or an index table more entries than its box holds. True for
// anything else, MP4 or not: the demuxer judges the rest.
bool Mp4ClaimsFit(IO& Io, uint64_t FileSize);

}  // namespace velmor::ffio
