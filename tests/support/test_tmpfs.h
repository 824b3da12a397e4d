// A folder on a small tmpfs of its own for a test's life (mounting needs root): made
// read-only, or full but for a given number of bytes, on demand. Where the mount is refused
// Mounted is false and Why says why, so the test can skip with the reason.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace velmor_test {

class TTmpfs {
 public:
  explicit TTmpfs(const std::filesystem::path& AFolder, const std::string& ASize = "256k")
      : Folder(AFolder), FOptions("size=" + ASize + ",mode=0700") {
    std::filesystem::create_directories(Folder);
    Mounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, FOptions.c_str()) == 0;
    if (!Mounted) Why = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
  }
  ~TTmpfs() {
    if (Mounted) ::umount2(Folder.c_str(), MNT_DETACH);
  }
  TTmpfs(const TTmpfs&) = delete;
  TTmpfs& operator=(const TTmpfs&) = delete;

  // False (errno set) when the remount is refused.
  bool ReadOnly(bool AOn) {
    return ::mount("tmpfs", Folder.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | (AOn ? MS_RDONLY : 0),
                   FOptions.c_str()) == 0;
  }
  // Takes all but AFree bytes of what is left (whole pages), in a filler file.
  bool Fill(std::uint64_t AFree = 0) {
    const int fd = ::open((Folder / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'x');
    for (;;) {
      struct statvfs st {};
      if (::statvfs(Folder.c_str(), &st) != 0) break;
      const std::uint64_t free = std::uint64_t{st.f_bavail} * st.f_bsize;
      if (free <= AFree) break;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), free - AFree));
      if (::write(fd, block.data(), n) <= 0) break;
    }
    ::close(fd);
    return true;
  }
  void Unfill() {
    std::error_code ec;
    std::filesystem::remove(Folder / kFiller, ec);
  }
  // The names the folder holds besides the filler, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
      if (entry.path().filename() != kFiller) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::filesystem::path Folder;
  bool Mounted = false;
  std::string Why;

 private:
  static constexpr const char* kFiller = ".filler";
  std::string FOptions;
};

}  // namespace velmor_test
