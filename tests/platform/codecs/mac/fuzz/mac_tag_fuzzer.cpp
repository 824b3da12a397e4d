// Tags any bytes as a file, keeping or clearing what looks like an old tag. Tagging twice must
// give the same file, as the tag written is found again whole; only where the file's header
// claims more audio than there is may the second tag come after the first instead. The ID3v1
// record read from the file is then the fields written.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codecs/mac/MACDll.h"

namespace {

std::vector<uint8_t> Contents(int fd) {
  std::vector<uint8_t> out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
  if (!out.empty() && ::pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) std::abort();
  return out;
}

void Seed(const std::filesystem::path& dir, const char* name, const std::vector<uint8_t>& bytes) {
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("VELMOR_FUZZ_SEED_DIR");
  if (!dir || !std::filesystem::is_directory(dir) || !std::filesystem::is_empty(dir)) return 0;
  // A one-frame silent APE file, then with a small APEv2 tag, then with an ID3v1 record.
  std::vector<uint8_t> ape = {0x4d, 0x41, 0x43, 0x20, 0x96, 0x0f, 0,    0, 0x34, 0, 0, 0, 0x18, 0, 0, 0, 4, 0,
                              0,    0,    0,    0,    0,    0,    0x0c, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0, 0};
  ape.resize(52, 0);
  const std::vector<uint8_t> header = {0xd0, 0x07, 0x20, 0,    0, 0x80, 4,    0,    4, 0, 0,    0, 1, 0,
                                       0,    0,    0x10, 0,    1, 0,    0x44, 0xac, 0, 0, 0x50, 0, 0, 0,
                                       0xb4, 0x6f, 0x91, 0xb2, 1, 0,    0,    0,    0, 0, 0,    0};
  ape.insert(ape.end(), header.begin(), header.end());
  Seed(dir, "plain", ape);
  std::vector<uint8_t> tagged = ape;
  const std::string item = std::string("\x02\0\0\0\0\0\0\0Title\0Hi", 15);
  auto footer = [&](bool isHeader) {
    std::string f = "APETAGEX";
    f += std::string("\xd0\x07\0\0", 4) + std::string(1, static_cast<char>(item.size() + 32)) +
         std::string("\0\0\0\x01\0\0\0", 7) + std::string("\0\0\0", 3) + std::string(1, isHeader ? '\xa0' : '\x80') +
         std::string(8, '\0');
    return f;
  };
  const std::string tag = footer(true) + item + footer(false);
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  Seed(dir, "apev2", tagged);
  std::vector<uint8_t> id3 = tagged;
  id3.insert(id3.end(), {'T', 'A', 'G'});
  id3.resize(id3.size() + 125, 'x');
  Seed(dir, "id3v1", id3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("mac-tag", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int clear = size > 0 ? data[size - 1] & 1 : 0;
  const int id3 = size > 0 ? (data[size - 1] >> 1) & 1 : 0;
  unsigned char record[128];
  if (GetID3Tag(path.c_str(), record) == 0 && std::memcmp(record, "TAG", 3) != 0) std::abort();
  std::vector<uint8_t> once;
  for (int round = 0; round < 2; ++round) {
    if (TagFileSimple(path.c_str(), "Artist", nullptr, "Title", "", nullptr, "2024", "5", clear, id3) != 0)
      std::abort();
    std::vector<uint8_t> now = Contents(fd);
    if (round == 1 && now != once && !(now.size() > once.size() && std::equal(once.begin(), once.end(), now.begin())))
      std::abort();
    if (round == 1 && now == once) {
      const auto field = [&](size_t at, std::string_view want) {
        return std::string_view(reinterpret_cast<const char*>(record + at), want.size()) == want &&
               record[at + want.size()] == 0;
      };
      if (GetID3Tag(path.c_str(), record) != 0 || !field(3, "Title") || !field(33, "Artist") ||
          std::memcmp(record + 93, "2024", 4) != 0 || record[126] != 5)
        std::abort();
    }
    once = std::move(now);
  }
  ::close(fd);
  return 0;
}
