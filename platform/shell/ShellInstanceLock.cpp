#include "platform/shell/ShellInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool TShellInstanceLock::Acquire(const std::string& APath) {
  FError = 0;
  if (FFd >= 0) return true;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
      FError = errno;
      return false;
    }
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // Held by another is no fault; a file system that cannot lock is.
      if (errno != EWOULDBLOCK) FError = errno;
      close(fd);
      return false;
    }
    // The holder before us may have removed the file between our open and our lock.
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(APath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      FFd = fd;
      FPath = APath;
      return true;
    }
    close(fd);
  }
  return false;
}

void TShellInstanceLock::Release() {
  if (FFd < 0) return;
  close(FFd);  // closing the last descriptor drops the lock
  FFd = -1;
  FPath.clear();
}

void TShellInstanceLock::ReleaseAndRemove() {
  if (FFd < 0) return;
  unlink(FPath.c_str());
  Release();
}
