// Small questions about paths that the handlers ask, and how they move a file.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

// Whether the path names a regular file (links followed); never opens it.
inline bool IsRegularFile(const std::string& APath) {
  std::error_code ec;
  return !APath.empty() && std::filesystem::is_regular_file(APath, ec);
}

// The extension with its dot, in lower case ("" when there is none).
inline std::string LowerExtension(const std::string& APath) {
  std::string ext = std::filesystem::path(APath).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Moved, or copied where a move cannot cross file systems, the source removed only once the
// copy is whole; false leaves the source as it was.
inline bool MoveFile(const std::filesystem::path& AFrom, const std::filesystem::path& ATo) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::rename(AFrom, ATo, ec);
  if (!ec) return true;
  if (!fs::copy_file(AFrom, ATo, fs::copy_options::none, ec)) {
    fs::remove(ATo, ec);
    return false;
  }
  fs::remove(AFrom, ec);
  return true;
}
