// Writes and reads the tag at the end of an APE file: APEv2 (what decoders read there) or ID3v1.1.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmor::mac {

struct APETagField {
  std::string key;    // "Artist", "Album", "Title", ...
  std::string value;  // UTF-8; empty removes the item
};

// Each replaces the APEv2 and ID3v1 tags at the end of the file. Returns 0 or an error code of
// MACDll.h. The file's audio is never cut: an old tag is only recognised after the frames its
// header accounts for.
int WriteAPETag(const std::string& path, const std::vector<APETagField>& fields, bool clearFirst);
int WriteID3v1Tag(const std::string& path, const std::vector<APETagField>& fields);

// The file's ID3v1 record, or without one an ID3v1.1 record of its APEv2 tag's text items;
// false when it has neither or cannot be read.
bool ReadID3v1Record(const std::string& path, uint8_t record[128]);

}  // namespace velmor::mac
