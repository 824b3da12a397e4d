// Plays a 1 kHz tone through the chain to a sound-card output, for a person to listen to.
//
//   velmor_play_tone --list            the output devices
//   velmor_play_tone [DEVICE] [SECONDS] a tone on DEVICE ("Default" when not given), 3 s
//
// VELMOR_AUDIO=virtual plays on the virtual output instead (VELMOR_AUDIO_OUT=file.wav keeps
// what it played).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "ClockPacedSource.h"
#include "audio_chain/ALAudioOut.h"
#include "audio_chain/ALStreamOperations.h"

namespace {

// Clock-paced source of a 1 kHz sine at a quarter of full scale, written as 16-bit stereo; Frame
// carries the position from one buffer to the next, so the phase runs on without a click.
class TToneSource : public TClockPacedSource {
 public:
  std::shared_ptr<TALAudioBuffer> Next(const TALWaveFormatExtensible& AFormat, std::int32_t AFrames) {
    auto buffer = TALAudioBuffer::CreateWaveFormat(&AFormat, AFrames);
    auto* p = reinterpret_cast<std::int16_t*>(buffer->Write());
    for (std::int32_t f = 0; f < AFrames; ++f, ++Frame) {
      // The rate 44100 is fixed here and not read from AFormat, so one period is 44.1 frames; the
      // peak is 0.25 × 32767 ≈ 8192.
      const double v = 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(Frame) / 44100.0);
      // The same sample goes to both channels of each interleaved frame.
      p[2 * f] = p[2 * f + 1] = static_cast<std::int16_t>(std::lround(v * 32767));
    }
    return buffer;
  }

  std::int64_t Frame = 0;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    TALAudioOut out;
    out.SetOnWarning([](TObject*, const std::string& AText, int ACode) {
      std::fprintf(stderr, "warning: %s (%d)\n", AText.c_str(), ACode);
    });
    // --list prints "Default" first, then the device names, and plays nothing.
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
      std::vector<std::string> devices;
      out.GetDeviceList(devices);
      std::printf("Default\n");
      for (const auto& d : devices) std::printf("%s\n", d.c_str());
      return 0;
    }
    const std::string device = argc > 1 ? argv[1] : "Default";
    // std::atof gives 0 for an unreadable SECONDS, so then no block is sent.
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    out.SetDeviceName(device);
    out.SetPrefillInterval(200);
    TToneSource source;
    // Data flows to the output, and the output's clock comes back to the source, which paces
    // WaitForRoom.
    source.Pin.Connect(out.GetInputPin());
    out.GetClockOutputPin().Connect(source.Clock);
    TALWaveFormatExtensible format{};
    ALFillWaveFormat(format, 44100, 16, 2, 3);
    source.Pin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
    const auto total = static_cast<std::int64_t>(seconds * 44100);
    constexpr std::int32_t block = 2048;
    std::int64_t sent = 0;
    // Whole blocks only: 3 s is 132300 frames, sent as 65 blocks of 2048, which is 133120 frames.
    while (sent < total) {
      source.WaitForRoom(sent, 8 * block);
      source.Pin.SubmitBuffer(source.Next(format, block));
      sent += block;
    }
    source.Pin.Stop();
    // An allowance of one frame lets the last block play before Close.
    source.WaitForRoom(sent, 1);
    out.Close();
    std::printf("played %.1f s of a 1 kHz tone on %s\n", static_cast<double>(sent) / 44100.0, device.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
