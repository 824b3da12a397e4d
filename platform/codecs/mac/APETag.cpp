#include "platform/codecs/mac/APETag.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/codecs/mac/APEFile.h"
#include "platform/codecs/mac/MACDll.h"

namespace velmor::mac {
namespace {

constexpr uint32_t kApeTagVersion = 2000;
constexpr uint32_t kFooterBytes = 32;
constexpr uint32_t kHasHeader = 1u << 31;
constexpr uint32_t kIsHeader = 1u << 29;
constexpr size_t kId3v1Bytes = 128;
constexpr uint32_t kMaxTagBytes = 16u << 20;
constexpr uint32_t kItemKindMask = 6;  // item flag bits 1-2: 0 is UTF-8 text

uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Where the APE file's frames and stored tail end, from its descriptor; 0 when it has none.
uint64_t AudioEnd(const APEFile& file, uint64_t size) {
  uint8_t d[52];
  if (size < sizeof d || !file.ReadAt(d, sizeof d, 0) || std::memcmp(d, "MAC ", 4) != 0) return 0;
  uint64_t end = 0;
  for (int at : {8, 12, 16, 20, 24, 32}) end += Get32(d + at);
  return end + (uint64_t{Get32(d + 28)} << 32);
}

struct Item {
  uint32_t flags;
  std::string key;
  std::string value;
};

struct OldTags {
  uint64_t start;  // where the old tags begin (the file's size when there are none)
  std::vector<Item> items;
  std::optional<uint64_t> id3v1;  // where the last ID3v1 record begins
};

// Sets an item, replacing one of the same key (keys compare without regard to case).
void SetItem(std::vector<Item>& items, Item item) {
  std::erase_if(items, [&](const Item& i) { return ::strcasecmp(i.key.c_str(), item.key.c_str()) == 0; });
  items.push_back(std::move(item));
}

// Reads the APEv2 tag whose footer ends at `end`, when it lies wholly after `floor`; sets
// *start to where it begins.
bool ReadApeTag(const APEFile& file, uint64_t end, uint64_t floor, uint64_t* start, std::vector<Item>& items) {
  uint8_t footer[kFooterBytes];
  if (end < floor + kFooterBytes || !file.ReadAt(footer, kFooterBytes, end - kFooterBytes) ||
      std::memcmp(footer, "APETAGEX", 8) != 0)
    return false;
  const uint32_t version = Get32(footer + 8);
  const uint32_t tagBytes = Get32(footer + 12);
  const uint32_t count = Get32(footer + 16);
  const uint32_t flags = Get32(footer + 20);
  const uint64_t whole = uint64_t{tagBytes} + ((flags & kHasHeader) ? kFooterBytes : 0);
  if (version > kApeTagVersion || (flags & kIsHeader) || tagBytes < kFooterBytes || tagBytes > kMaxTagBytes ||
      whole > end - floor)
    return false;  // not a tag we can account for: leave the bytes alone

  std::vector<uint8_t> body(tagBytes - kFooterBytes);
  if (!body.empty() && !file.ReadAt(body.data(), body.size(), end - tagBytes)) return false;
  *start = end - whole;
  items.clear();
  size_t at = 0;
  for (uint32_t i = 0; i < count && body.size() - at >= 9; ++i) {
    const uint32_t length = Get32(&body[at]);
    const uint32_t itemFlags = Get32(&body[at + 4]);
    const auto keyBegin = body.begin() + static_cast<std::ptrdiff_t>(at + 8);
    const auto keyEnd = std::find(keyBegin, body.end(), uint8_t{0});
    if (keyEnd == body.end()) break;
    const size_t valueAt = static_cast<size_t>(keyEnd - body.begin()) + 1;
    if (length > body.size() - valueAt) break;
    items.push_back({itemFlags, std::string(keyBegin, keyEnd),
                     std::string(body.begin() + static_cast<std::ptrdiff_t>(valueAt),
                                 body.begin() + static_cast<std::ptrdiff_t>(valueAt + length))});
    at = valueAt + length;
  }
  return true;
}

// Finds the old tags at the end: APEv2 and ID3v1 tags in any number and order. APEv2 footers
// are looked for first, as their items may hold anything. Items of later tags win.
bool FindOldTags(const APEFile& file, OldTags& old) {
  uint64_t size = 0;
  if (!file.Size(size)) return false;
  const uint64_t floor = AudioEnd(file, size);
  old.start = size;
  old.id3v1.reset();
  std::vector<std::vector<Item>> found;  // newest first
  for (;;) {
    std::vector<Item> items;
    uint8_t probe[3];
    if (ReadApeTag(file, old.start, floor, &old.start, items)) {
      found.push_back(std::move(items));
    } else if (old.start >= floor + kId3v1Bytes && file.ReadAt(probe, 3, old.start - kId3v1Bytes) &&
               std::memcmp(probe, "TAG", 3) == 0) {
      old.start -= kId3v1Bytes;
      if (!old.id3v1) old.id3v1 = old.start;
    } else {
      break;
    }
  }
  old.items.clear();
  for (auto tag = found.rbegin(); tag != found.rend(); ++tag)
    for (Item& i : *tag) SetItem(old.items, std::move(i));
  return true;
}

void PutHeaderOrFooter(std::vector<uint8_t>& out, uint32_t tagBytes, uint32_t count, bool header) {
  for (char c : std::string("APETAGEX")) out.push_back(static_cast<uint8_t>(c));
  Put32(out, kApeTagVersion);
  Put32(out, tagBytes);
  Put32(out, count);
  Put32(out, kHasHeader | (header ? kIsHeader : 0));
  out.insert(out.end(), 8, 0);
}

int Replace(APEFile& file, uint64_t at, const std::vector<uint8_t>& tag) {
  if (!file.Truncate(at) || !file.WriteAt(tag.data(), tag.size(), at)) return ERROR_IO_WRITE;
  return file.Close() ? 0 : ERROR_IO_WRITE;
}

// The ID3v1.1 record of the fields: texts cut to their widths on a character boundary, track
// and genre by number (a genre given by name is unknown, 255).
std::array<uint8_t, kId3v1Bytes> Id3v1Record(const std::vector<APETagField>& fields) {
  std::array<uint8_t, kId3v1Bytes> tag{};
  std::memcpy(tag.data(), "TAG", 3);
  tag[127] = 255;
  const auto value = [&](const char* key) {
    for (const APETagField& f : fields)
      if (::strcasecmp(f.key.c_str(), key) == 0) return f.value;
    return std::string();
  };
  const auto put = [&](const char* key, size_t at, size_t size) {
    const std::string v = value(key);
    size_t n = std::min(size, v.size());
    // Never half a UTF-8 sequence: back off continuation bytes to the character's start.
    if (n < v.size())
      while (n > 0 && (static_cast<uint8_t>(v[n]) & 0xC0) == 0x80) --n;
    std::memcpy(&tag[at], v.data(), n);
  };
  put("Title", 3, 30);
  put("Artist", 33, 30);
  put("Album", 63, 30);
  put("Year", 93, 4);
  put("Comment", 97, 28);
  // A number of at most three digits, up to `limit`; -1 otherwise.
  const auto number = [](std::string_view s, int limit) {
    if (s.empty() || s.size() > 3 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -1;
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n <= limit ? n : -1;
  };
  // A track may be given with the count, as "3/12".
  const std::string track = value("Track");
  if (int n = number(std::string_view(track).substr(0, track.find('/')), 255); n > 0)
    tag[126] = static_cast<uint8_t>(n);
  if (int genre = number(value("Genre"), 254); genre >= 0) tag[127] = static_cast<uint8_t>(genre);
  return tag;
}

}  // namespace

int WriteAPETag(const std::string& path, const std::vector<APETagField>& fields, bool clearFirst) {
  APEFile file;
  if (!file.Open(path, O_RDWR)) return ERROR_INVALID_INPUT_FILE;
  OldTags old;
  if (!FindOldTags(file, old)) return ERROR_IO_READ;
  std::vector<Item> items = clearFirst ? std::vector<Item>{} : old.items;
  for (const APETagField& f : fields) {
    SetItem(items, {0, f.key, f.value});
    if (f.value.empty()) items.pop_back();
  }

  std::vector<uint8_t> body;
  for (const Item& i : items) {
    Put32(body, static_cast<uint32_t>(i.value.size()));
    Put32(body, i.flags);
    body.insert(body.end(), i.key.begin(), i.key.end());
    body.push_back(0);
    body.insert(body.end(), i.value.begin(), i.value.end());
  }
  std::vector<uint8_t> tag;
  if (!items.empty()) {
    if (body.size() > kMaxTagBytes) return ERROR_BAD_PARAMETER;
    const auto tagBytes = static_cast<uint32_t>(body.size() + kFooterBytes);
    const auto count = static_cast<uint32_t>(items.size());
    PutHeaderOrFooter(tag, tagBytes, count, true);
    tag.insert(tag.end(), body.begin(), body.end());
    PutHeaderOrFooter(tag, tagBytes, count, false);
  }
  return Replace(file, old.start, tag);
}

int WriteID3v1Tag(const std::string& path, const std::vector<APETagField>& fields) {
  APEFile file;
  if (!file.Open(path, O_RDWR)) return ERROR_INVALID_INPUT_FILE;
  OldTags old;
  if (!FindOldTags(file, old)) return ERROR_IO_READ;
  const std::array<uint8_t, kId3v1Bytes> record = Id3v1Record(fields);
  return Replace(file, old.start, std::vector<uint8_t>(record.begin(), record.end()));
}

bool ReadID3v1Record(const std::string& path, uint8_t record[128]) {
  APEFile file;
  if (!file.Open(path, O_RDONLY)) return false;
  OldTags old;
  if (!FindOldTags(file, old)) return false;
  if (old.id3v1) return file.ReadAt(record, kId3v1Bytes, *old.id3v1);
  std::vector<APETagField> fields;
  for (const Item& i : old.items)
    if ((i.flags & kItemKindMask) == 0) fields.push_back({i.key, i.value});
  if (fields.empty()) return false;
  const std::array<uint8_t, kId3v1Bytes> made = Id3v1Record(fields);
  std::memcpy(record, made.data(), made.size());
  return true;
}

}  // namespace velmor::mac
