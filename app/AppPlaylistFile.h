// ".slist" playlist files: the N paths in list order, then their N drive fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TPlaylistFile {
  // Equal lengths: Drives[i] is the drive field of Paths[i].
  std::vector<std::string> Paths;
  std::vector<std::string> Drives;
};

// Lines 1 .. H are the paths, H + 1 .. the end their drive fields (H = count div 2); every
// one of the latter must be "None" or "0" .. "10", with an odd count the last line too.
// Paths are not looked at. Empty when the lines are no playlist.
std::optional<TPlaylistFile> ParsePlaylistLines(const std::vector<std::string>& ALines);
// The lines of a playlist file as the program saves it.
std::vector<std::string> PlaylistFileLines(const TPlaylistFile& AList);
