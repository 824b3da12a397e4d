// Playlist files read without the window: which lines are a list, and what they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppPlaylistFile.h"

namespace {

using Lines = std::vector<std::string>;

TEST(PlaylistFile, LinesThatAreAListAndLinesThatAreNot) {
  const struct {
    const char* Name;
    Lines Input;
    bool Valid;
    Lines Paths;
    Lines Drives;
  } cases[] = {
      {"empty: a list of nothing", {}, true, {}, {}},
      {"one entry", {"/m/a.wav", "None"}, true, {"/m/a.wav"}, {"None"}},
      {"every drive field",
       {"a",    "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
        "None", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       true,
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
       {"None", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"five lines, the fifth a drive field", {"a", "b", "None", "3", "10"}, true, {"a", "b"}, {"None", "3"}},
      {"five lines, the fifth a path", {"a", "b", "None", "None", "a"}, false, {}, {}},
      {"one line that is a drive field", {"None"}, true, {}, {}},
      {"one line that is a path", {"/m/a.wav"}, false, {}, {}},
      {"paths are not looked at", {"", "None", "None", "7"}, true, {"", "None"}, {"None", "7"}},
      {"a drive field past 10", {"a", "11"}, false, {}, {}},
      {"a drive field in other case", {"a", "none"}, false, {}, {}},
      {"a drive field with a sign", {"a", "+1"}, false, {}, {}},
      {"a drive field with a leading zero", {"a", "01"}, false, {}, {}},
      {"a drive field with a space", {"a", "1 "}, false, {}, {}},
      {"an empty drive field", {"a", ""}, false, {}, {}},
      {"a drive field that is negative", {"a", "-1"}, false, {}, {}},
      {"the paths and fields swapped", {"None", "None", "a", "b"}, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto list = ParsePlaylistLines(c.Input);
    // An ASSERT here ends the whole test, not just this case, so the cases after a wrong verdict
    // go unchecked.
    ASSERT_EQ(list.has_value(), c.Valid);
    // Refused cases carry empty Paths and Drives, and these are never compared.
    if (!list) continue;
    EXPECT_EQ(list->Paths, c.Paths);
    EXPECT_EQ(list->Drives, c.Drives);
  }
}

TEST(PlaylistFile, WhatIsSavedReadsBackTheSame) {
  const TPlaylistFile lists[] = {
      {},
      {{"/m/a.wav"}, {"None"}},
      {{"D:\\Track01.cda", "/m/b c.flac", "/m/a.wav"}, {"0", "None", "None"}},
  };
  for (const TPlaylistFile& list : lists) {
    const Lines lines = PlaylistFileLines(list);
    // The lines are every path and then every drive field, one per line. Three entries give six
    // lines, and the empty list gives none, which reads back as a valid empty list.
    EXPECT_EQ(lines.size(), 2 * list.Paths.size());
    const auto back = ParsePlaylistLines(lines);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Paths, list.Paths);
    EXPECT_EQ(back->Drives, list.Drives);
  }
}

}  // namespace
