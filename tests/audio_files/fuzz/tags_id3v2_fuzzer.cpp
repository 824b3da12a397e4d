// Reads an ID3v2 tag from any bytes: the offset must end just after the tag, and
// what was read must write and read back the same.
#include "audio_files/ACS_Tags.h"
#include "tags_fuzz_util.h"
#include "../tags_samples.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tags_fuzz::WriteSeeds(tags_samples::Id3v2Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  tags_fuzz::TMemFile File(Data, Size);
  TId3v2Tags Tags;
  const bool Present = Tags.Presents(File.get());
  if (File.Position() != 0) tags_fuzz::Fail();
  const bool Read = Tags.ReadFromFile(File.get());
  if (Read && !Present) tags_fuzz::Fail();
  if (!Present) {
    if (File.Position() != 0) tags_fuzz::Fail();
    return 0;
  }
  std::int64_t Total = 10 + ((Data[6] << 21) | (Data[7] << 14) | (Data[8] << 7) | Data[9]);
  if (Data[5] & 0x10) Total += 10;
  if (File.Position() != Total || Read != (Total <= static_cast<std::int64_t>(Size))) tags_fuzz::Fail();
  if (!Read || !Tags.New()) return 0;  // version 2.2 keys are not written

  tags_fuzz::TMemFile Copy(nullptr, 0);
  if (!Tags.WriteToFile(Copy.get(), Size > 10 && (Data[10] & 1))) tags_fuzz::Fail();
  TId3v2Tags Back;
  if (!Back.ReadFromFile(Copy.get())) tags_fuzz::Fail();
  for (const char* Key : {"TALB", "TPE1", "TCON", "TIT2", "TRCK", "TYER", "TCOM", "TENC", "TCOP", "TLAN", "WXXX"})
    if (Back.GetAsWideString(Key) != Tags.GetAsWideString(Key)) tags_fuzz::Fail();
  return 0;
}
