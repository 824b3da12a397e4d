// Any bytes through the FLAC reader: open, read all, seek, read again.
#include "audio_files/ACS_FLAC.h"
#include "codec_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<uint8_t>> Seeds;
  // Six seeds are made, one for each of the 8, 16 and 24 bit widths in mono and in stereo.
  for (unsigned Bits : {8u, 16u, 24u})
    for (unsigned Channels : {1u, 2u}) {
      TFLACOut Out;
      // Each seed has 3000 frames, so blocks of 1024 give three FLAC frames of 1024, 1024 and 952
      // samples: the corpus has a short last frame and more than one frame to seek between.
      Out.SetBlockSize(1024);
      TVorbisTags Tags;
      Tags.SetTitle("seed");
      Out.SetTags(Tags);
      Seeds.push_back(codec_fuzz::Encode(Out, codec_test::Tone(Bits, Channels, 3000), Bits, Channels, 44100));
    }
  tags_fuzz::WriteSeeds(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  codec_fuzz::ReadAllOf<TFLACIn>(Data, Size);
  return 0;
}
