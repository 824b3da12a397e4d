// Small questions about paths that the handlers ask.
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
