// Any bytes through the WavPack reader: open, read all, seek, read again.
#include "audio_files/ACS_WavPack.h"
#include "codec_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<uint8_t>> Seeds;
  // There are eight seeds, four sample widths each written once without and once with hybrid mode,
  // all stereo.
  for (unsigned Bits : {8u, 16u, 24u, 32u})
    for (bool Hybrid : {false, true}) {
      TWVOut Out;
      Out.SetHybridMode(Hybrid);
      Out.SetBitrate(96);
      TAPEv2Tags Tags;
      Tags.SetTitle("seed");
      Out.SetAPEv2Tags(Tags);
      // Every seed also carries an APEv2 title and a cue sheet, so the reader's metadata handling
      // gets real input from the first run.
      Out.SetCuesheet("FILE seed");
      Seeds.push_back(codec_fuzz::Encode(Out, codec_test::Tone(Bits, 2, 3000), Bits, 2, 44100));
    }
  tags_fuzz::WriteSeeds(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  codec_fuzz::ReadAllOf<TWVIn>(Data, Size);
  return 0;
}
