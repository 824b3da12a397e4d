// Reads an ID3v1 block from any bytes; what was read must write and read back the same.
#include "audio_files/ACS_Tags.h"
#include "tags_fuzz_util.h"
#include "../tags_samples.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tags_fuzz::WriteSeeds(tags_samples::Id3v1Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  tags_fuzz::TMemFile File(Data, Size);
  TId3v1Tags Tags;
  const bool Present = Tags.Presents(File.get());
  if (File.Position() != 0) tags_fuzz::Fail();
  // Reading must agree with the probe, succeeding exactly when Presents found a tag.
  if (Tags.ReadFromFile(File.get()) != Present) tags_fuzz::Fail();
  if (!Present) return 0;

  // An empty in-memory file takes the rewrite, so the reread sees only what WriteToFile produced.
  tags_fuzz::TMemFile Copy(nullptr, 0);
  if (!Tags.WriteToFile(Copy.get(), true)) tags_fuzz::Fail();
  TId3v1Tags Back;
  if (!Back.ReadFromFile(Copy.get())) tags_fuzz::Fail();
  // Every field that was read must come back unchanged after the write and the reread, the genre
  // compared by its number.
  if (Back.Title() != Tags.Title() || Back.Artist() != Tags.Artist() || Back.Album() != Tags.Album() ||
      Back.Comment() != Tags.Comment() || Back.Year() != Tags.Year() || Back.Track() != Tags.Track() ||
      Back.GenreId() != Tags.GenreId())
    tags_fuzz::Fail();
  return 0;
}
