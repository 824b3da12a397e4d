#include "platform/codecs/ffio/BoundedOpen.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/codecs/ffio/ProbeWire.h"
#include "platform/codecs/ffio/SocketTransfer.h"
#include "platform/dynlib/DynLib.h"

extern char** environ;

namespace velmor::ffio {
namespace {

using namespace probe;
using TClock = std::chrono::steady_clock;

// Only a helper that stopped without using its processor time: the limit is its processor time.
constexpr auto kWallLimit = std::chrono::seconds(60);

// The helper, started with its socket (and the file), killed and reaped when it goes.
class TProbeChild {
 public:
  ~TProbeChild() {
    if (FSocket >= 0) ::close(FSocket);
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      int Status = 0;
      Reap(Status);
    }
  }

  bool Start(const std::vector<std::string>& AArgs, int AFileFd) {
    const std::string Program = ProbeProgram();
    if (Program.empty()) return false;
    int Pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return false;
    FSocket = Pair[0];
    // Away from the numbers the helper gets them as, so that no dup2 below overwrites another
    // and each clears the close-on-exec flag.
    const int File = AFileFd >= 0 ? ::fcntl(AFileFd, F_DUPFD_CLOEXEC, 10) : -1;
    const int Socket = ::fcntl(Pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(Pair[1]);
    if ((AFileFd >= 0 && File < 0) || Socket < 0) {
      if (File >= 0) ::close(File);
      if (Socket >= 0) ::close(Socket);
      return false;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attr;
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attr);
    // Only its own descriptors; the limits' signals at their default actions, none blocked.
    if (File >= 0) posix_spawn_file_actions_adddup2(&Actions, File, kFileFd);
    posix_spawn_file_actions_adddup2(&Actions, Socket, kSocketFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&Actions, kSocketFd + 1);
#endif
    sigset_t Signals;
    sigemptyset(&Signals);
    posix_spawnattr_setsigmask(&Attr, &Signals);
    for (const int S : {SIGPROF, SIGXCPU, SIGPIPE, SIGTERM}) sigaddset(&Signals, S);
    posix_spawnattr_setsigdefault(&Attr, &Signals);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> Args{Program};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const int Rc = ::posix_spawn(&FPid, Program.c_str(), &Actions, &Attr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
    if (File >= 0) ::close(File);
    ::close(Socket);
    if (Rc != 0) FPid = -1;
    FDeadline = TClock::now() + kWallLimit;
    return FPid > 0;
  }

  // Exactly ABytes from the helper, waiting no later than the deadline.
  bool Get(void* ADest, size_t ABytes) {
    return ReceiveWhole(FSocket, ADest, ABytes, [this] { return Wait(); });
  }

  bool Put(const void* ASource, size_t ABytes) { return SendWhole(FSocket, ASource, ABytes); }

  // True when the helper ended with status 0: its socket closes as it exits.
  bool Succeeded() {
    uint8_t Byte;
    while (Wait()) {
      const ssize_t N = ::recv(FSocket, &Byte, 1, 0);
      if (N < 0 && errno == EINTR) continue;
      if (N != 0) return false;
      int Status = 0;
      return Reap(Status) && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    }
    return false;
  }

 private:
  bool Wait() {
    for (;;) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
      if (Left <= 0) return false;
      pollfd P{FSocket, POLLIN, 0};
      const int N = ::poll(&P, 1, int(Left));
      if (N < 0 && errno == EINTR) continue;
      return N > 0;
    }
  }

  // False when the status is not known (another part of the program reaped the child).
  bool Reap(int& AStatus) {
    pid_t Got;
    while ((Got = ::waitpid(FPid, &AStatus, 0)) < 0 && errno == EINTR) {
    }
    FPid = -1;
    return Got > 0;
  }

  pid_t FPid = -1;
  int FSocket = -1;
  TClock::time_point FDeadline;
};

std::string Budget(uint64_t ASize) { return std::to_string(kBudgetBytes + ASize); }

bool IsProgram(const std::string& APath) { return ::access(APath.c_str(), X_OK) == 0; }

}  // namespace

std::string ProbeProgram() {
  // In the program folder, as our own libraries are, else beside the library that holds this
  // code (a codec stand-in loaded from elsewhere).
  const std::string Beside = dynlib::ProgramFolder() + "/mp4probe";
  if (IsProgram(Beside)) return Beside;
  Dl_info Info{};
  if (::dladdr(reinterpret_cast<void*>(&ProbeProgram), &Info) && Info.dli_fname && Info.dli_fname[0] == '/') {
    const std::string Object = Info.dli_fname;
    const std::string Program = Object.substr(0, Object.rfind('/')) + "/mp4probe";
    if (IsProgram(Program)) return Program;
  }
  return "";
}

bool ReadMp4IndexBounded(IO& Io, uint64_t Size, TMp4Index& Index) {
  TProbeChild Child;
  if (!Child.Start({"index", Budget(Size)}, -1)) return false;
  std::vector<uint8_t> Buffer;
  for (;;) {
    TRequest R{};
    if (!Child.Get(&R, sizeof R)) return false;
    if (R.Op == opRead) {
      if (R.Arg < 0 || R.Arg > kMaxRead) return false;
      Buffer.resize(size_t(R.Arg));
      const int32_t N = Buffer.empty() ? 0 : Io.Read(Buffer.data(), int(Buffer.size()));
      if (!Child.Put(&N, sizeof N) || (N > 0 && !Child.Put(Buffer.data(), size_t(N)))) return false;
    } else if (R.Op == opSeek) {
      const int64_t At = Io.Seek(R.Arg);
      if (!Child.Put(&At, sizeof At)) return false;
    } else if (R.Op == opDone) {
      break;
    } else {
      return false;
    }
  }
  // What the helper held bounds what its index takes here.
  const auto Get = [&](void* D, size_t N) { return Child.Get(D, N); };
  return ReadMp4Index(Get, kBudgetBytes + Size, Index) && Child.Succeeded();
}

bool ReadDecoderIndexBounded(int Fd, const std::string& Url, TDecoderIndex& Index) {
  struct stat St {};
  TProbeChild Child;
  if (::fstat(Fd, &St) != 0 || !Child.Start({"decoder", Budget(uint64_t(St.st_size)), Url}, Fd)) return false;
  // What the helper held bounds what its answer takes here.
  const auto Get = [&](void* D, size_t N) { return Child.Get(D, N); };
  return ReadDecoderIndex(Get, kBudgetBytes + uint64_t(St.st_size), Index) && Child.Succeeded();
}

}  // namespace velmor::ffio
