// The shell and system services the application calls: opening documents, addresses and mail
// links, the desktop link, the two registry values, the file-in-use test, the long form of a
// path and ending the program's own process.
//
// Shell() is the process's services; tests install their own with SetShell() and get the
// previous ones back. The real services open with `xdg-open` given the target as one argument
// (no shell), and keep the desktop link as a symbolic link.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TShellRegistryValue {
  rvDirectXVersion,  // "Version" under the local machine's DirectX key
  rvDesktopFolder,   // "Desktop" of the user's "Shell Folders"
};

class TShellServices {
 public:
  virtual ~TShellServices() = default;

  // Starts the desktop's handler for a file, folder, address or mail link; false when it
  // could not be started, with the reason in OpenFailure.
  virtual bool OpenDocument(const std::string& ATarget);
  // Why the last OpenDocument that returned false failed.
  const std::string& OpenFailure() const { return FOpenFailure; }
  // An opener that started but then found nothing to open the target with ends soon with a
  // code saying so: while WatchingOpens, TakeOpenFailures hands out each such end once. An
  // opener still running after a few seconds has started its handler and is no longer watched.
  struct TOpenFailure {
    std::string Target;
    std::string Reason;
  };
  virtual bool WatchingOpens();
  virtual std::vector<TOpenFailure> TakeOpenFailures();
  // A link named ALinkName in the desktop folder that points at ATarget (a link already there
  // is replaced, anything else of that name is left alone); its path, or "" when none was made.
  virtual std::string CreateDesktopLink(const std::string& ATarget, const std::string& ALinkName);
  // "" when the value is missing.
  virtual std::string RegistryValue(TShellRegistryValue AValue);
  // True when the file exists and cannot be had for reading and writing alone: it is read-only
  // to us, or some process (this one too) has it open.
  virtual bool FileInUse(const std::string& APath);
  // The absolute, normalised form of an existing path; the path unchanged otherwise.
  virtual std::string LongPathName(const std::string& APath);
  // Ends the process at once with the code: no clean-up, no further events.
  virtual void EndProcess(int ACode);

 protected:
  // Starts AArgs[0] (looked up in PATH) with the arguments as given; false on failure, with
  // errno saying why.
  virtual bool Spawn(const std::vector<std::string>& AArgs);

 private:
  struct TOpener {
    pid_t Pid;
    std::string Target;
    std::chrono::steady_clock::time_point Started;
  };
  std::string FOpenFailure;
  pid_t FLastSpawned = -1;
  std::vector<TOpener> FOpeners;
};

TShellServices& Shell();
std::shared_ptr<TShellServices> SetShell(std::shared_ptr<TShellServices> AServices);

// What stands for the DirectX version: the media layer's version, given by the application.
void SetShellDirectXVersionSource(std::function<std::string()> ASource);
