// Any bytes through the Ogg Vorbis reader: open, read all, seek, read again.
#include "audio_files/ACS_Vorbis.h"
#include "codec_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<uint8_t>> Seeds;
  for (unsigned Channels : {1u, 2u}) {
    TVorbisOut Out;
    TVorbisTags Tags;
    Tags.SetArtist("seed");
    Out.SetComments(Tags);
    Seeds.push_back(codec_fuzz::Encode(Out, codec_test::Tone(16, Channels, 6000, 22050), 16, Channels, 22050));
  }
  tags_fuzz::WriteSeeds(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  codec_fuzz::ReadAllOf<TVorbisIn>(Data, Size);
  return 0;
}
