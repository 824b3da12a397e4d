/*
 * Runs a callback in a forked child and brings its string back to the parent through a pipe. The
 * parent reads until end of file, waits for the child, and returns "child failed" unless the child
 * exited normally with status 0. InChildWithoutProc wraps the work so that the child first makes
 * itself a private mount namespace and mounts a 16k tmpfs over /proc. It does this directly when
 * it can; otherwise it first enters a new user namespace that maps its own uid and gid.
 */
#include "tests/support/test_child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velmor_test {

std::string InChild(const std::function<std::string()>& AWork) {
  int Pipe[2];
  // O_CLOEXEC keeps both pipe ends from being inherited by any program the work starts with exec.
  if (::pipe2(Pipe, O_CLOEXEC) != 0) return "child failed";
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    const std::string Result = AWork();
    size_t At = 0;
    while (At < Result.size()) {
      const ssize_t N = ::write(Pipe[1], Result.data() + At, Result.size() - At);
      // A failed or empty write ends the child with status 2, which the parent reports as "child
      // failed" even though part of the text may already have arrived.
      if (N <= 0) ::_exit(2);
      At += size_t(N);
    }
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string Result;
  char Buffer[4096];
  ssize_t N;
  // If fork failed, Child is negative and the loop is skipped. A read of 0 means the child's write
  // end has closed, and a negative read also ends the loop.
  while (Child > 0 && (N = ::read(Pipe[0], Buffer, sizeof Buffer)) != 0) {
    if (N > 0) Result.append(Buffer, size_t(N));
    else break;
  }
  ::close(Pipe[0]);
  int Status = 0;
  // Text is returned only when the child exited by itself with status 0. A child killed by a
  // signal, or one that ended with 2 after a short write, yields "child failed" whatever was read.
  if (Child < 0 || ::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    return "child failed";
  return Result;
}

namespace {

bool Write(const char* APath, const std::string& AText) {
  const int Fd = ::open(APath, O_WRONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Ok = ::write(Fd, AText.data(), AText.size()) == ssize_t(AText.size());
  ::close(Fd);
  return Ok;
}

// A mount namespace of this process's own, as root or in a user namespace of its own.
bool OwnMounts() {
  // Unsharing the mount namespace alone needs privilege. When that fails, the process enters a new
  // user namespace together with a new mount namespace and maps only its own ids into it.
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t Uid = ::getuid();
    const gid_t Gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Writing "deny" to setgroups must come before gid_map can be written by an unprivileged
    // process. The result of this write is not checked; only the two map writes decide the
    // outcome.
    Write("/proc/self/setgroups", "deny");
    if (!Write("/proc/self/uid_map", std::to_string(Uid) + " " + std::to_string(Uid) + " 1") ||
        !Write("/proc/self/gid_map", std::to_string(Gid) + " " + std::to_string(Gid) + " 1"))
      return false;
  }
  // Marking every mount below "/" private, recursively, keeps the tmpfs mounted over /proc from
  // spreading back into the parent's namespace.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

std::string InChildWithoutProc(const std::function<std::string()>& AWork) {
  return InChild([&]() -> std::string {
    if (!OwnMounts() || ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0)
      return "no namespace";
    return AWork();
  });
}

}  // namespace velmor_test
