// Reads an APEv2 tag from any bytes, from memory and from a file descriptor alike.
#include "audio_files/ACS_Tags.h"
#include "tags_fuzz_util.h"
#include "../tags_samples.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tags_fuzz::WriteSeeds(tags_samples::ApeSeeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TAPEv2Tags FromMemory;
  TAuMemorySource Source(Data, Size);
  ReadApe2Tags(Source, FromMemory);

  tags_fuzz::TMemFile File(Data, Size);
  TAPEv2Tags FromFile;
  ReadApe2Tags(File.get(), FromFile);
  if (File.Position() != 0) tags_fuzz::Fail();
  for (int I = 0; I < FromMemory.GetIdCount(); ++I) {
    const std::string Key = FromMemory.GetId(I);
    if (!(FromMemory.GetValue(Key) == FromFile.GetValue(Key))) tags_fuzz::Fail();
  }
  return 0;
}
