// Fuzzes the WAV reader on a file in memory: the header scan, the format checks, the
// ADPCM block decoders, the MP3 data conversion and seeking. Its seeds are made by sox
// and ffmpeg at build time (tool_seeds.sh).
#include "audio_files/ACS_Wave.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader as a user meets it: open, read everything, seek, read again.
  TAuMemoryStream stream(Bytes(data, data + size));
  TWaveIn in;
  in.SetStream(&stream);
  try {
    if (!in.Valid()) return 0;
    (void)in.WavType();
    (void)in.TotalSamples();
    in.Init();
    std::uint8_t* p = nullptr;
    for (;;) {
      std::uint32_t bytes = 65536;
      in.GetData(p, bytes);
      if (bytes == 0) break;
    }
    if (in.Seek(in.TotalSamples() / 2)) {
      std::uint32_t bytes = 4096;
      in.GetData(p, bytes);
    }
    in.Flush();
  } catch (const EAuException&) {
    in.Reset();
  }
  return 0;
}
