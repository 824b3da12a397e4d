// Shared pieces of the text file fuzzers: the input's lines as the program reads them, and
// seed files written by the program's own writer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AppTextFile.h"

namespace text_fuzz {

using Lines = std::vector<std::string>;

// The lines of any bytes. Lines read back the same once written again, unless the first one
// starts with what reads as a byte-order mark.
inline Lines LinesOf(const std::uint8_t* AData, std::size_t ASize) {
  Lines lines = DecodeTextLines(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  if (!lines.empty() && lines[0].starts_with("\xEF\xBB\xBF")) return lines;
  std::string again;
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    again += line + "\r\n";
  }
  if (DecodeTextLines(again) != lines) std::abort();
  return lines;
}

// Writes each seed with the program's text writer, or as the bytes given, into
// $VELMOR_FUZZ_SEED_DIR when that folder is empty.
struct TSeed {
  std::string Name;
  Lines Written;      // written as the program writes its files
  std::string Bytes;  // or these bytes, made by hand
};

inline void WriteSeeds(const std::vector<TSeed>& ASeeds) {
  const char* dir = std::getenv("VELMOR_FUZZ_SEED_DIR");
  std::error_code ec;
  if (!dir || !std::filesystem::is_directory(dir, ec) || !std::filesystem::is_empty(dir, ec)) return;
  for (const TSeed& seed : ASeeds) {
    const std::string path = (std::filesystem::path(dir) / seed.Name).string();
    if (!seed.Written.empty()) {
      if (!WriteTextLines(path, seed.Written)) std::abort();
    } else {
      std::ofstream(path, std::ios::binary).write(seed.Bytes.data(), static_cast<std::streamsize>(seed.Bytes.size()));
    }
  }
}

// A UTF-16 little-endian file with its mark, of ASCII text.
inline std::string Utf16(std::string_view AText) {
  std::string bytes = "\xFF\xFE";
  for (char c : AText) bytes += std::string{c, '\0'};
  return bytes;
}

}  // namespace text_fuzz
