// Any bytes as a ".slist" file: a list that is read has a drive field for every path, and
// saved again it reads back the same.
#include "app/AppPlaylistFile.h"
#include "text_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using text_fuzz::TSeed;
  const TPlaylistFile one{{"/home/u/Music/a.wav"}, {"None"}};
  const TPlaylistFile mixed{{"/home/u/Music/b c.flac", "D:\\Track01.cda", "../Songs/Song.MP3", "x.kar"},
                            {"None", "0", "None", "None"}};
  text_fuzz::WriteSeeds({
      {"one", PlaylistFileLines(one), {}},
      {"mixed", PlaylistFileLines(mixed), {}},
      {"odd", {}, "a.wav\r\nb.wav\r\nNone\r\n3\r\n10\r\n"},
      {"lf", {}, "a.ogg\nNone"},
      {"utf16", {}, text_fuzz::Utf16("a.ape\r\nNone\r\n")},
      {"bad-drive", {}, "a.wav\r\n11\r\n"},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const text_fuzz::Lines lines = text_fuzz::LinesOf(AData, ASize);
  const auto list = ParsePlaylistLines(lines);
  if (!list) return 0;
  if (list->Paths.size() != lines.size() / 2 || list->Drives.size() != list->Paths.size()) std::abort();
  const text_fuzz::Lines saved = PlaylistFileLines(*list);
  const auto back = ParsePlaylistLines(saved);
  if (!back || back->Paths != list->Paths || back->Drives != list->Drives) std::abort();
  return 0;
}
