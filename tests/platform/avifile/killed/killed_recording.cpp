// Leaves a WAV file as a recorder killed while it records leaves it: opens the file through
// the recorder's file layer, writes a tone, and ends the process without releasing anything.
//   killed_recording <file> <frames>
// The tone is velmor_test::TonePcm(16, 2, frames, 44100), so the tests know every frame.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/avifile/AVIFile.h"
#include "tests/support/test_tones.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const unsigned frames = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const velmor_test::Bytes tone = velmor_test::TonePcm(16, 2, frames, 44100);
  using namespace avifile;
  AVIFileInit();
  PAVIFILE file;
  PAVISTREAM stream;
  AVISTREAMINFOA info;
  info.fccType = streamtypeAUDIO;
  info.dwScale = 4;
  info.dwRate = 44100 * 4;
  info.dwSampleSize = 4;
  // An 18-byte PCM record: 16-bit stereo at 44.1 kHz.
  const std::uint8_t record[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
  if (AVIFileOpenW(file, argv[1], OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE) != AVIERR_OK ||
      AVIFileCreateStream(file, stream, info) != AVIERR_OK ||
      AVIStreamSetFormat(stream, 0, record, sizeof record) != AVIERR_OK)
    _exit(3);
  // Blocks of 100 ms, as the recorder's buffers come.
  constexpr unsigned kBlock = 4410;
  for (unsigned at = 0; at < frames; at += kBlock) {
    const unsigned n = std::min(kBlock, frames - at);
    if (AVIStreamWrite(stream, at, n, tone.data() + std::size_t{at} * 4, static_cast<LONG>(n * 4), AVIIF_KEYFRAME,
                       nullptr, nullptr) != AVIERR_OK)
      _exit(4);
  }
  _exit(0);
}
