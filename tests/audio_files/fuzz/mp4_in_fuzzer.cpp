// Any bytes through the MP4 reader: open, read all, seek, read again. The seeds are ffmpeg's
// files (tool_seeds.sh).
#include "audio_files/ACS_AAC.h"
#include "codec_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  codec_fuzz::ReadAllOf<TMP4In>(Data, Size);
  return 0;
}
