/*
 * Works out the program's folders from environment variables, falling back to the user's home or
 * the system temporary folder. The public folder is the base, and the registration, program-data
 * and ripped folders and the settings and playlist files are fixed names under it. They are
 * rebuilt from the environment on every call. The temporary folder is created private and checked
 * for ownership. The desktop comes from a variable, from the xdg-user-dir tool or from home, and
 * ShellCreateFolders makes the base folders in order.
 */
#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give "", so callers treat both as absent.
std::string Env(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? std::string(value) : std::string();
}

// Uses HOME first, then the password entry of the real user, and finally "/" so that callers
// always get a path.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir ? pw->pw_dir : "";
  }
  return home.empty() ? std::string("/") : home;
}

// Keeps a lone "/": "/a//" becomes "/a", and "///" becomes "/".
std::string WithoutTrailingSlash(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// The first line that xdg-user-dir prints, read without a shell.
std::string XdgUserDir(const char* AKind) {
  int pipes[2];
  // Close-on-exec keeps both pipe ends out of the child, except the one duplicated onto its
  // standard output, since dup2 clears that flag on the copy.
  if (pipe2(pipes, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
  std::string program = "xdg-user-dir", kind = AKind;
  // posix_spawnp takes non-const argument strings, so the arguments are copied into modifiable
  // strings.
  char* argv[] = {program.data(), kind.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that the read loop sees end-of-file once the child exits.
  close(pipes[1]);
  if (failed != 0) {
    close(pipes[0]);
    return {};
  }
  std::string out;
  std::array<char, 256> chunk{};
  for (;;) {
    const ssize_t n = read(pipes[0], chunk.data(), chunk.size());
    if (n > 0) {
      out.append(chunk.data(), static_cast<std::size_t>(n));
      // Collection stops once more than 4096 bytes have been read.
      if (out.size() > 4096) break;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipes[0]);
  int status = 0;
  // Retried while interrupted, so the child is always reaped before its status is checked.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A non-zero exit or a child ended by a signal gives "", and the caller falls back.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto eol = out.find('\n');
  // Only the first line is kept: "/home/u/Desktop\n" gives "/home/u/Desktop".
  if (eol != std::string::npos) out.resize(eol);
  return out;
}

}  // namespace

std::string ShellPublicFolder() {
  std::string dir = Env("VELMOR_PUBLIC_DIR");
  if (dir.empty()) {
    std::string data = Env("XDG_DATA_HOME");
    // E.g. HOME=/home/u with XDG_DATA_HOME unset gives /home/u/.local/share, and the fixed
    // subfolder is added to that.
    if (data.empty()) data = HomeFolder() + "/.local/share";
    dir = WithoutTrailingSlash(data) + "/VelmorMini";
  }
  return WithoutTrailingSlash(dir);
}

std::string ShellUsersFolder() {
  const fs::path parent = fs::path(ShellPublicFolder()).parent_path();
  // A bare relative name has no parent, so "/" is returned instead of an empty path.
  return parent.empty() ? std::string("/") : parent.string();
}

std::string ShellRegistrationFolder() { return ShellPublicFolder() + "/KVRegistration"; }
std::string ShellProgramDataFolder() { return ShellPublicFolder() + "/VelmorMini4"; }
std::string ShellRippedFolder() { return ShellPublicFolder() + "/Velmor4/RippedFiles"; }
std::string ShellSettingsFile() { return ShellRegistrationFolder() + "/VelmorM4Properties"; }
std::string ShellDemoPlaylist() { return ShellProgramDataFolder() + "/LyricsDemo.slist"; }

std::string ShellTempFolder() {
  std::string dir = Env("VELMOR_TEMP_DIR");
  if (!dir.empty()) {
    std::error_code ec;
    dir = WithoutTrailingSlash(dir);
    // One we make is private as the default one is; a folder the user named stays as it is.
    if (!fs::exists(dir, ec)) {
      // Missing parents get the default mode; only the last folder is made 0700. Errors are
      // ignored here because is_directory below decides the result.
      fs::create_directories(fs::path(dir).parent_path(), ec);
      mkdir(dir.c_str(), 0700);
    }
    return fs::is_directory(dir, ec) ? dir + "/" : std::string();
  }
  std::string base = Env("TMPDIR");
  if (base.empty()) base = "/tmp";
  // A per-user name, e.g. /tmp/velmormini-1000, so that users sharing /tmp do not collide.
  dir = WithoutTrailingSlash(base) + "/velmormini-" + std::to_string(getuid());
  // An existing folder is accepted here, and the checks below decide whether it may be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Never a folder someone else could have prepared for us, nor one others may write into.
  struct stat st {};
  // lstat does not follow links, so a symlink in that place fails the directory test and is
  // refused, as is a folder owned by another user.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  // Group or other permission bits are removed, e.g. 0755 becomes 0700; if that fails, the folder
  // is refused.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return {};
  return dir + "/";
}

std::string ShellProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without the link, the current folder is returned instead; it is empty when that cannot be read
  // either.
  if (ec) return fs::current_path(ec).string();
  return exe.parent_path().string();
}

std::string ShellProgramName() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.filename().string();
}

std::string ShellDesktopFolder() {
  std::string dir = Env("XDG_DESKTOP_DIR");
  if (dir.empty()) dir = XdgUserDir("DESKTOP");
  if (dir.empty()) dir = HomeFolder() + "/Desktop";
  // Trailing slashes are removed from whichever source supplied the path.
  return WithoutTrailingSlash(dir);
}

void ShellCreateFolders() {
  // The parent comes first, so it already exists when the folders under it are made.
  for (const auto& dir :
       {ShellUsersFolder(), ShellPublicFolder(), ShellProgramDataFolder(), ShellRegistrationFolder()}) {
    std::error_code ec;
    // With every missing parent: a home without ~/.local still keeps the settings.
    if (!fs::is_directory(dir, ec)) fs::create_directories(dir, ec);
  }
}
