#pragma once
// Opening a file with FFmpeg's MP4 demuxer first in a helper process of our own ("mp4probe",
// beside the program's libraries) under limits: the demuxer sizes its tables by what a file
// claims and follows boxes wherever it meets them, so a file of a few hundred bytes could
// otherwise take gigabytes or seconds. The helper is killed when what it holds passes
// kBudgetBytes plus the file's size or when it has run kCpuSeconds, and the file is then
// refused; the program goes on only with what the helper opened within them.

#include <cstdint>
#include <string>

#include "platform/codecs/ffio/DecoderIndex.h"
#include "platform/codecs/ffio/FFmpegIO.h"
#include "platform/codecs/ffio/Mp4Index.h"

namespace velmor::ffio {

// What an open may hold beyond the file's own size, and the processor time it may take.
constexpr uint64_t kBudgetBytes = uint64_t(80) << 20;
constexpr double kCpuSeconds = 0.4;

// The index of the MP4 file in Io (of Size bytes), read in the helper, which reads the file
// through Io here: the same bytes by the same calls. False when the helper found no MP4 file,
// passed a limit or could not be run.
bool ReadMp4IndexBounded(IO& Io, uint64_t Size, TMp4Index& Index);

// What the media graph's source decodes the MP4 file Fd (named Url) from, read by the helper as
// TDecoderOpen opens the file, with every fragment indexed. False when the helper did not open
// it within the limits, or could not be run.
bool ReadDecoderIndexBounded(int Fd, const std::string& Url, TDecoderIndex& Index);

// The helper program's path ("" when it is not where the program's libraries are).
std::string ProbeProgram();

}  // namespace velmor::ffio
