#include "platform/codecs/tempfile/PrivateTemp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velmor::codecs {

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
