/*
 * Reads and writes the playlist's line layout. The first half of the lines are paths and the
 * second half are drive fields, each checked by IsDriveField. Saving joins the two lists back in
 * the same order.
 */
#include "app/AppPlaylistFile.h"

#include <algorithm>

namespace {

bool IsDriveField(const std::string& ALine) {
  if (ALine == "None") return true;
  for (int i = 0; i <= 10; ++i)
    if (ALine == std::to_string(i)) return true;
  return false;
}

}  // namespace

std::optional<TPlaylistFile> ParsePlaylistLines(const std::vector<std::string>& ALines) {
  const std::size_t h = ALines.size() / 2;
  const auto drives = ALines.begin() + static_cast<std::ptrdiff_t>(h);
  if (!std::all_of(drives, ALines.end(), IsDriveField)) return std::nullopt;
  TPlaylistFile list;
  list.Paths.assign(ALines.begin(), drives);
  // With an odd count the last line is checked but belongs to no path.
  list.Drives.assign(drives, drives + static_cast<std::ptrdiff_t>(h));
  return list;
}

std::vector<std::string> PlaylistFileLines(const TPlaylistFile& AList) {
  std::vector<std::string> lines = AList.Paths;
  lines.insert(lines.end(), AList.Drives.begin(), AList.Drives.end());
  return lines;
}
