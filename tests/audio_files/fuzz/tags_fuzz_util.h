// Shared pieces of the tag fuzzers: the input as an in-memory file, and seed files.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tags_fuzz {

// Stops the run: the fuzzer reports it as a crash with this input.
[[noreturn]] inline void Fail() { __builtin_trap(); }

class TMemFile {
 public:
  TMemFile(const std::uint8_t* Data, std::size_t Size) : FFd(memfd_create("tags-fuzz", 0)) {
    if (FFd < 0) Fail();
    std::size_t Done = 0;
    while (Done < Size) {
      const ssize_t N = write(FFd, Data + Done, Size - Done);
      if (N <= 0) Fail();
      Done += static_cast<std::size_t>(N);
    }
    lseek(FFd, 0, SEEK_SET);
  }
  ~TMemFile() { close(FFd); }
  TMemFile(const TMemFile&) = delete;
  TMemFile& operator=(const TMemFile&) = delete;
  int get() const { return FFd; }
  std::int64_t Position() const { return lseek(FFd, 0, SEEK_CUR); }

 private:
  int FFd;
};

// Writes the seeds into $VELMOR_FUZZ_SEED_DIR when that folder is empty.
inline void WriteSeeds(const std::vector<std::vector<std::uint8_t>>& Seeds) {
  const char* Dir = std::getenv("VELMOR_FUZZ_SEED_DIR");
  if (Dir == nullptr) return;
  if (DIR* D = opendir(Dir)) {
    bool Empty = true;
    while (dirent* E = readdir(D)) {
      const std::string Name = E->d_name;
      if (Name != "." && Name != "..") Empty = false;
    }
    closedir(D);
    if (!Empty) return;
  } else {
    return;
  }
  for (std::size_t I = 0; I < Seeds.size(); ++I) {
    std::ofstream(std::string(Dir) + "/seed-" + std::to_string(I), std::ios::binary)
        .write(reinterpret_cast<const char*>(Seeds[I].data()), static_cast<std::streamsize>(Seeds[I].size()));
  }
}

}  // namespace tags_fuzz
