// Any bytes through the Monkey's Audio reader, which takes a file name: the input is an
// in-memory file, opened, read whole, sought into and read again. The seeds are our writer's
// files at every compression level.
#include <filesystem>
#include <string>

#include "audio_files/ACS_MAC.h"
#include "codec_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<uint8_t>> Seeds;
  const std::filesystem::path Temp =
      std::filesystem::temp_directory_path() / ("velmor-mac-seeds-" + std::to_string(getpid()) + ".ape");
  for (int Level : {1000, 2000, 3000, 4000, 5000})
    for (unsigned Bits : {8u, 16u, 24u}) {
      const unsigned Channels = Bits == 16 ? 2 : 1;
      codec_test::TRawPcmIn In(codec_test::Tone(Bits, Channels, 5000), Bits, Channels, 22050);
      TMACOut Out;
      Out.SetCompressionLevel(Level);
      if (Level == 3000) {
        TAPEv2Tags Tags;
        Tags.SetTitle("seed");
        Out.SetAPEv2Tags(Tags);
      }
      Out.SetInput(&In);
      Out.SetFileName(Temp.string());
      if (codec_test::RunToEnd(Out).empty()) Seeds.push_back(codec_test::ReadBytes(Temp.string()));
      Out.SetInput(nullptr);
    }
  std::filesystem::remove(Temp);
  tags_fuzz::WriteSeeds(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  tags_fuzz::TMemFile File(Data, Size);
  TMACIn In;
  In.SetFileName("/proc/self/fd/" + std::to_string(File.get()));
  codec_fuzz::ReadGiven(In);
  return 0;
}
