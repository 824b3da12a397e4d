#include "audio_files/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// The folder, created when missing; empty when it is not ours to use.
std::string TempFolder() {
  if (const char* Dir = std::getenv("VELMOR_TEMP_DIR"); Dir && *Dir) return Dir;
  const char* Base = std::getenv("TMPDIR");
  std::string Dir = std::string(Base && *Base ? Base : "/tmp") + "/velmormini-" + std::to_string(::getuid());
  if (::mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat St {};
  // Another user's folder (or anything but a folder) under that name is refused.
  if (::lstat(Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != ::getuid()) return {};
  return Dir;
}

}  // namespace

int CreateTempFile(const std::string& APrefix) {
  const std::string Dir = TempFolder();
  if (Dir.empty()) return -1;
  std::string Pattern = Dir + "/" + APrefix + "XXXXXX";
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  Name.push_back(0);
  const int Fd = ::mkostemp(Name.data(), O_CLOEXEC);
  if (Fd < 0) return -1;
  ::unlink(Name.data());
  return Fd;
}
