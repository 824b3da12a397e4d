// Plays a WAV, MP3, WMA or Ogg Vorbis file through the play chain to a sound-card output, for a person
// to listen to.
//
//   velmor_play_file FILE [DEVICE]   plays FILE on DEVICE ("Default" when not given)
//
// The output devices are those velmor_play_tone --list shows. VELMOR_AUDIO=virtual plays on
// the virtual output instead (VELMOR_AUDIO_OUT=file.wav keeps what it played).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "PlayChain.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [DEVICE]\n", argv[0]);
    return 2;
  }
  try {
    const std::string device = argc > 2 ? argv[2] : "Default";
    TPlayChain chain(device);
    chain.Out.SetOnWarning([](TObject*, const std::string& AText, int ACode) {
      std::fprintf(stderr, "warning: %s (%d)\n", AText.c_str(), ACode);
    });
    if (!chain.Open(argv[1])) {
      std::fprintf(stderr, "%s cannot be played\n", argv[1]);
      return 1;
    }
    const std::int64_t frames = chain.Frames();
    const std::uint32_t rate = chain.Rate();
    std::printf("%s: %s, %u Hz, %.1f s, on %s\n", argv[1],
                chain.IsOgg() ? "Ogg Vorbis" : chain.Player.GetAudioCodecName().c_str(), rate,
                static_cast<double>(frames) / rate, device.c_str());
    std::int64_t current = 0, stop = frames;
    if (chain.IsOgg()) {
      // The reader counts packets: the progress shown is the share of them read.
      const double packets = static_cast<double>(std::max<std::int64_t>(1, chain.OggReader.GetLength()));
      chain.OggReader.SetOnProgress([&, packets](TObject*, std::int64_t, std::int64_t, std::int64_t ACurrent) {
        current = static_cast<std::int64_t>(static_cast<double>(frames) * static_cast<double>(ACurrent) / packets);
      });
    } else {
      chain.Player.SetOnProgress([&](TObject*, std::int64_t, std::int64_t AStop, std::int64_t ACurrent) {
        current = ACurrent;
        stop = AStop;
      });
    }
    chain.Start();
    const bool whole = chain.Run(frames, std::chrono::milliseconds(500), [&] {
      std::printf("\r%6.1f / %.1f s", static_cast<double>(current) / rate, static_cast<double>(stop) / rate);
      std::fflush(stdout);
    });
    std::printf("\nplayed %.1f s%s\n", static_cast<double>(chain.PlayedFrames()) / rate,
                whole ? "" : " (the device did not play it all)");
    return whole ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
