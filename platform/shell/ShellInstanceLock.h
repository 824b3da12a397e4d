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

  // Takes the lock on the file, made if missing; false when another holder has it, or when
  // the file cannot be made or locked (Error() then tells why). Taking it again while held
  // is true.
  bool Acquire(const std::string& APath);
  // The system's error of the last Acquire that could not make or lock the file; 0 when it
  // succeeded or another holder had the lock.
  int Error() const { return FError; }
  void Release();
  // Removes the file while still holding it, then releases: one who opened it meanwhile finds
  // it gone once it has the lock, and tries again on a new file.
  void ReleaseAndRemove();
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
  int FError = 0;
  std::string FPath;
};
