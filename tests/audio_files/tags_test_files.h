// Files for the tag tests: a private temporary folder, descriptors, and tools run
// to make fixtures (most from the shared test support).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_wav.h"

namespace tags_files {

using TBytes = std::vector<std::uint8_t>;

using TTempDir = velmor_test::TempDir;

class TFd {
 public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  TFd(const std::string& Path, int Flags) : FFd(open(Path.c_str(), Flags, 0600)) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return FFd; }
  std::int64_t Position() const { return lseek(FFd, 0, SEEK_CUR); }

 private:
  int FFd;
};

inline void WriteBytes(const std::string& Path, const TBytes& Bytes) { velmor_test::WriteFile(Path, Bytes); }
inline TBytes ReadBytes(const std::string& Path) { return velmor_test::ReadFile(Path); }
inline TBytes Concat(std::initializer_list<TBytes> Parts) { return velmor_test::Cat(Parts); }

using velmor_test::Capture;
using velmor_test::Quote;
using velmor_test::RunQuiet;
using velmor_test::SilentWav;

}  // namespace tags_files
