// Any bytes through the Musepack reader: open, read all, seek, read again, at two widths.
#include "audio_files/ACS_MPC.h"
#include "codec_fuzz_util.h"

namespace {

class TMPCIn8 : public TMPCIn {
 public:
  TMPCIn8() { SetOutBitsPerSample(8); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The writer releases the encoder library after each file; held here, it stays mapped, as
  // the fuzzer keeps counting the coverage of every module it has seen.
  velmor::dynlib::LoadLibrary("libmppenc.dll");
  std::vector<std::vector<uint8_t>> Seeds;
  for (unsigned Channels : {1u, 2u}) {
    TMPCOut Out;
    TAPEv2Tags Tags;
    Tags.SetTitle("seed");
    Out.SetAPEv2Tags(Tags);
    Seeds.push_back(codec_fuzz::Encode(Out, codec_test::Tone(16, Channels, 3000), 16, Channels, 44100));
  }
  tags_fuzz::WriteSeeds(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  codec_fuzz::ReadAllOf<TMPCIn>(Data, Size);
  if (Size % 2) codec_fuzz::ReadAllOf<TMPCIn8>(Data, Size);
  return 0;
}
