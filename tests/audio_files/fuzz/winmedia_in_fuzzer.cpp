// Any bytes through the Windows Media reader (WMA and MP3): open, read all, seek, read
// again. The seeds are ffmpeg's and LAME's files (tool_seeds.sh).
#include "audio_files/ACS_WinMedia.h"
#include "codec_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  codec_fuzz::ReadAllOf<TWMIn>(Data, Size);
  return 0;
}
