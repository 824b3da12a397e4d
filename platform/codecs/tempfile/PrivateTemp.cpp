#include "platform/codecs/tempfile/PrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velmor::codecs {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool PrivateTempFolder(std::string& folder) {
  folder = Env("VELMOR_TEMP_DIR");
  struct stat st {};
  if (!folder.empty()) return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);

  std::string base = Env("TMPDIR");
  if (base.empty()) base = "/tmp";
  folder = base + "/velmormini-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // lstat: a link planted in a shared folder must not lead elsewhere.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

int OpenNamelessFile(const std::string& folder, const char* prefix) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  // A file system without nameless files: name one and remove the name at once.
  std::string name = folder + "/" + prefix + "-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace velmor::codecs
