// Any bytes through the TTA reader: open, read all, read again.
#include "audio_files/ACS_TTA.h"
#include "codec_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<uint8_t>> Seeds;
  // There are six seeds, for 8, 16 and 24 bits, each mono and stereo, with 3000 frames at 8000 Hz.
  for (unsigned Bits : {8u, 16u, 24u})
    for (unsigned Channels : {1u, 2u}) {
      TTTAOut Out;
      TId3v2Tags Tags;
      Tags.SetTitle("seed");
      // Only the stereo seeds carry an ID3v2 tag, so the corpus starts both with one and without.
      if (Channels == 2) Out.SetId3v2Tags(Tags);
      Seeds.push_back(codec_fuzz::Encode(Out, codec_test::Tone(Bits, Channels, 3000), Bits, Channels, 8000));
    }
  tags_fuzz::WriteSeeds(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  codec_fuzz::ReadAllOf<TTTAIn>(Data, Size);
  return 0;
}
