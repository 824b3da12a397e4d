#pragma once
// Opening a file with FFmpeg's MP4 demuxer first in a helper process of our own ("mp4probe",
// beside the program's libraries) under limits: the demuxer sizes its tables by what a file
// claims and follows boxes wherever it meets them, so a file of a few hundred bytes could
// otherwise take gigabytes or seconds. The helper may hold, and run, what the file's size
// allows (AllowanceFor); past that it is stopped and the file refused, and the program goes on
// only with what the helper opened within it.

#include <cstdint>
#include <string>

#include "platform/codecs/ffio/DecoderIndex.h"
#include "platform/codecs/ffio/FFmpegIO.h"
#include "platform/codecs/ffio/Mp4Index.h"

namespace velmor::ffio {

// What an open of a file may hold beyond the file's own size.
constexpr uint64_t kBudgetBytes = uint64_t(80) << 20;

// What opening a file of a given size may take. A legitimate open's processor time grows with
// the file (every access unit and every fragment is indexed), so the time grows with the size
// as the memory does, with room for a machine three times slower than the one measured.
struct TAllowance {
  uint64_t Bytes;      // memory, beyond what the helper holds as it starts
  double CpuSeconds;   // the helper's processor time
  double WallSeconds;  // the time the program waits for it
};
TAllowance AllowanceFor(uint64_t ASize);

// The index of the MP4 file in Io (of Size bytes), read in the helper, which reads the file
// through Io here: the same bytes by the same calls. False when the helper found no MP4 file,
// passed a limit or could not be run.
bool ReadMp4IndexBounded(IO& Io, uint64_t Size, TMp4Index& Index);

// What the media graph's source decodes the MP4 file Fd (named Url) from, read by the helper as
// TDecoderOpen opens the file, with every fragment indexed. False when the helper did not open
// it within the limits, or could not be run.
bool ReadDecoderIndexBounded(int Fd, const std::string& Url, TDecoderIndex& Index);

// Why the last bounded open of this thread was refused when the cause was not what the file
// holds: the helper missing or not started, or the file needing more than its allowance. ""
// after an open that succeeded or found no file it opens.
struct TRefusal {
  std::string Why;
  bool Lasting = true;  // false when the same file may open at another try (not started)
};
const TRefusal& LastRefusal();
// Forgets it, before an open that may not run the helper at all.
void ForgetRefusal();

// The helper program's absolute path ("" when it is not where the program's libraries are, or
// the program's folder is not known).
std::string ProbeProgram();

// Runs the helper at APath instead (absolute; "" restores the search). Tests use this to run a
// stand-in or name a missing file.
void SetProbeProgram(std::string APath);

}  // namespace velmor::ffio
