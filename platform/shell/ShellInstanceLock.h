// One running program per user: an exclusive lock on a file in the private temporary folder,
// held while the object lives and released by the system when the process ends however it
// ends, so a crashed or killed program never blocks the next start.
#pragma once

#include <string>

class TShellInstanceLock {
 public:
  TShellInstanceLock() = default;
  ~TShellInstanceLock() { Release(); }
  TShellInstanceLock(const TShellInstanceLock&) = delete;
  TShellInstanceLock& operator=(const TShellInstanceLock&) = delete;

  // Takes the lock on the file, made if missing; false when another holder has it (or the
  // file cannot be opened). Taking it again while held is true.
  bool Acquire(const std::string& APath);
  void Release();
  // Removes the file while still holding it, then releases: one who opened it meanwhile finds
  // it gone once it has the lock, and tries again on a new file.
  void ReleaseAndRemove();
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
  std::string FPath;
};
