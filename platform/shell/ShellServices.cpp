/*
 * Provides process and file services behind a replaceable global TShellServices object. Shell()
 * creates it lazily and SetShell swaps it, both under GShellMutex. Spawn starts programs and
 * records their ids in GChildren, which is reaped on each later spawn. OpenDocument instead moves
 * its xdg-open child to FOpeners, where TakeOpenFailures polls it for up to five seconds to report
 * its exit code. FileInUse scans the descriptors listed under /proc, and CreateDesktopLink places
 * a symlink on the desktop folder.
 */
#include "platform/shell/ShellServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/shell/ShellFolders.h"

namespace fs = std::filesystem;

namespace {

// Guards both GShell and GDirectXVersion.
std::mutex GShellMutex;
std::shared_ptr<TShellServices> GShell;
std::function<std::string()> GDirectXVersion;

// Handlers started earlier that have ended since: reaped so none stays a zombie.
std::mutex GChildrenMutex;
std::vector<pid_t> GChildren;

void ReapEndedChildren() {
  std::lock_guard lock(GChildrenMutex);
  // waitpid with WNOHANG gives 0 while a child runs, which keeps it; an ended child (its pid) or
  // an error (−1) removes it.
  std::erase_if(GChildren, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Whether any process holds an open descriptor on the file (same device and inode).
bool OpenAnywhere(const struct stat& AFile) {
  // Each numeric /proc entry's fd folder is listed and each link is stat-ed through to its target;
  // only processes whose fd folders can be read are checked, and the scan stops at the first
  // match.
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(proc);
    if (!entry) break;
    const std::string pid = entry->d_name;
    // Only entries whose names are all digits are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process, or gone meanwhile
    while (const dirent* fd = readdir(fds)) {
      // Skips "." and "..".
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      if (stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 && st.st_dev == AFile.st_dev &&
          st.st_ino == AFile.st_ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

}  // namespace

bool TShellServices::Spawn(const std::vector<std::string>& AArgs) {
  if (AArgs.empty()) return false;
  ReapEndedChildren();
  // The arguments are copied because posix_spawnp takes non-const strings.
  std::vector<std::string> args = AArgs;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns its error instead of setting errno, so it is copied into errno for
  // callers such as OpenDocument.
  if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    errno = error;
    return false;
  }
  std::lock_guard lock(GChildrenMutex);
  GChildren.push_back(pid);
  // The last pid is kept so that OpenDocument can take this child out of the general reaping.
  FLastSpawned = pid;
  return true;
}

bool TShellServices::OpenDocument(const std::string& ATarget) {
  if (ATarget.empty()) {
    FOpenFailure = "nothing to open";
    return false;
  }
  // Both are reset so that a failure reports no stale errno and no earlier child is mistaken for
  // this one.
  errno = 0;
  FLastSpawned = -1;
  if (Spawn({"xdg-open", ATarget})) {
    // Watched for its end instead of reaped with the other children.
    if (FLastSpawned > 0) {
      std::lock_guard lock(GChildrenMutex);
      std::erase(GChildren, FLastSpawned);
      FOpeners.push_back({FLastSpawned, ATarget, std::chrono::steady_clock::now()});
    }
    return true;
  }
  const int error = errno;
  FOpenFailure = "xdg-open could not be started";
  if (error != 0) FOpenFailure += std::string(": ") + std::strerror(error);
  return false;
}

bool TShellServices::WatchingOpens() { return !FOpeners.empty(); }

std::vector<TShellServices::TOpenFailure> TShellServices::TakeOpenFailures() {
  // xdg-open's own codes: 1 a wrong call, 2 no such file, 3 no tool for it, 4 the tool failed.
  static const char* const kReasons[] = {"", "it was called wrongly", "the file does not exist",
                                         "no program to open it was found", "the program that opens it failed"};
  constexpr auto kWatched = std::chrono::seconds(5);
  std::vector<TOpenFailure> failures;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(FOpeners, [&](const TOpener& AOpener) {
    int status = 0;
    const pid_t ended = waitpid(AOpener.Pid, &status, WNOHANG);
    if (ended == 0) {
      // A child still running after five seconds goes back to GChildren for later reaping, and no
      // failure is reported for it.
      if (now - AOpener.Started < kWatched) return false;
      std::lock_guard lock(GChildrenMutex);
      GChildren.push_back(AOpener.Pid);
      return true;
    }
    // A waitpid error drops the entry without a report.
    if (ended < 0) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      const int code = WEXITSTATUS(status);
      // Codes 1 to 4 use the table, e.g. 3 gives "xdg-open: no program to open it was found (exit
      // code 3)", while 7 gives "it ended with code 7 (exit code 7)".
      const std::string why = code < 5 ? kReasons[code] : "it ended with code " + std::to_string(code);
      failures.push_back({AOpener.Target, "xdg-open: " + why + " (exit code " + std::to_string(code) + ")"});
    } else if (WIFSIGNALED(status)) {
      failures.push_back({AOpener.Target, "xdg-open ended by signal " + std::to_string(WTERMSIG(status))});
    }
    return true;
  });
  return failures;
}

std::string TShellServices::CreateDesktopLink(const std::string& ATarget, const std::string& ALinkName) {
  const std::string desktop = RegistryValue(rvDesktopFolder);
  // A link name containing '/' is refused, so the link always lands directly in the desktop
  // folder.
  if (desktop.empty() || ALinkName.empty() || ALinkName.find('/') != std::string::npos) return {};
  std::error_code ec;
  if (!fs::is_directory(desktop, ec)) return {};
  const fs::path link = fs::path(desktop) / ALinkName;
  // symlink_status does not follow the link, so even a dangling old link is found and replaced.
  const auto status = fs::symlink_status(link, ec);
  if (fs::is_symlink(status)) {
    fs::remove(link, ec);
  } else if (fs::exists(status)) {
    return {};  // a file or folder of the user's own
  }
  fs::create_symlink(ATarget, link, ec);
  return ec ? std::string() : link.string();
}

std::string TShellServices::RegistryValue(TShellRegistryValue AValue) {
  switch (AValue) {
    case rvDirectXVersion: {
      std::function<std::string()> source;
      {
        std::lock_guard lock(GShellMutex);
        source = GDirectXVersion;
      }
      // The source is copied under the lock and called after it is released, so a source that
      // calls back into Shell() or the setters does not deadlock on the non-recursive mutex.
      return source ? source() : std::string();
    }
    case rvDesktopFolder: return ShellDesktopFolder();
  }
  // Any value not handled above gives "".
  return {};
}

bool TShellServices::FileInUse(const std::string& APath) {
  struct stat st {};
  if (stat(APath.c_str(), &st) != 0) return false;
  const int fd = open(APath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  // A file that exists but cannot be opened for read-write is reported as in use.
  if (fd < 0) return true;
  // The test descriptor is closed before the /proc scan so that this check does not find itself.
  close(fd);
  return OpenAnywhere(st);
}

std::string TShellServices::LongPathName(const std::string& APath) {
  std::error_code ec;
  if (APath.empty() || !fs::exists(APath, ec)) return APath;
  const fs::path full = fs::absolute(APath, ec);
  // The path is made absolute and "." and ".." are removed without resolving links, e.g.
  // "a/../b.wav" in /home/u gives "/home/u/b.wav"; a missing path is returned unchanged.
  return ec ? APath : full.lexically_normal().string();
}

// _exit ends the process at once, without atexit handlers, static destructors or flushing of stdio
// buffers.
void TShellServices::EndProcess(int ACode) { _exit(ACode); }

TShellServices& Shell() {
  std::lock_guard lock(GShellMutex);
  // Creates the default object on first use unless SetShell installed one earlier.
  if (!GShell) GShell = std::make_shared<TShellServices>();
  return *GShell;
}

// Returns the object that was replaced so that the caller can keep it alive or put it back.
std::shared_ptr<TShellServices> SetShell(std::shared_ptr<TShellServices> AServices) {
  std::lock_guard lock(GShellMutex);
  auto previous = std::move(GShell);
  GShell = std::move(AServices);
  return previous;
}

void SetShellDirectXVersionSource(std::function<std::string()> ASource) {
  std::lock_guard lock(GShellMutex);
  GDirectXVersion = std::move(ASource);
}
