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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/codecs/ffio/ProbeWire.h"
#include "platform/codecs/ffio/SocketTransfer.h"
#include "platform/dynlib/DynLib.h"

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMOR_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMOR_SANITIZED 1
#endif

extern char** environ;

namespace velmor::ffio {
namespace {

using namespace probe;
using TClock = std::chrono::steady_clock;

// The processor time of any open (the helper's start, FFmpeg's probe: 0.05 s measured) and what
// each megabyte of a file adds: legitimate files took up to 4 ms per MB in fragments of a second
// at 32 kbps and 12 ms in fragments of a quarter second (a fragment costs about 13 us, an
// access unit 0.1 us), so a file of such fragments opens on a machine three times slower.
constexpr double kCpuBase = 0.4;
constexpr double kCpuPerMB = 0.03;
// The time the program waits: a minute, and more for a large file on a slow disk or a loaded
// machine, reading 10 MB a second.
constexpr double kWallBase = 60;
constexpr double kWallPerMB = 0.1;
#ifdef VELMOR_SANITIZED
// The sanitizers' builds index a file two to four times slower (FFmpeg, not built with them,
// runs as fast): each megabyte is allowed more, the start the same.
constexpr double kSlowdown = 3;
#else
constexpr double kSlowdown = 1;
#endif

thread_local TRefusal GRefusal;

void Refuse(std::string AWhy, bool ALasting = true) { GRefusal = {std::move(AWhy), ALasting}; }

void NotStarted(const std::string& AProgram, int AError) {
  Refuse("The MP4 helper " + AProgram + " could not be started: " + std::strerror(AError) + ".", false);
}

std::string Fixed(double AValue, int ADigits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.*f", ADigits, AValue);
  return Text;
}

// The helper, started with its sockets (and the file), killed and reaped when it goes.
class TProbeChild {
 public:
  ~TProbeChild() {
    for (const int Fd : {FSocket, FResult})
      if (Fd >= 0) ::close(Fd);
    End(true);
  }

  bool Start(const char* AMode, uint64_t ASize, const std::vector<std::string>& AExtra, int AFileFd) {
    GRefusal = {};
    FAllowance = AllowanceFor(ASize);
    std::string Why;
    const std::string Program = Find(Why);
    if (Program.empty()) {
      Refuse(Why, false);
      return false;
    }
    int Pair[2], Result[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return NotStarted(Program, errno), false;
    FSocket = Pair[0];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Result) != 0) {
      NotStarted(Program, errno);
      ::close(Pair[1]);
      return false;
    }
    FResult = Result[0];
    // Away from the numbers the helper gets them as, so that no dup2 below overwrites another
    // and each clears the close-on-exec flag.
    const int File = AFileFd >= 0 ? ::fcntl(AFileFd, F_DUPFD_CLOEXEC, 10) : -1;
    const int FileError = errno;
    const int Socket = ::fcntl(Pair[1], F_DUPFD_CLOEXEC, 10);
    const int SocketError = errno;
    const int Told = ::fcntl(Result[1], F_DUPFD_CLOEXEC, 10);
    const int ToldError = errno;
    ::close(Pair[1]);
    ::close(Result[1]);
    const auto CloseOurs = [&] {
      for (const int Fd : {File, Socket, Told})
        if (Fd >= 0) ::close(Fd);
    };
    if ((AFileFd >= 0 && File < 0) || Socket < 0 || Told < 0) {
      NotStarted(Program, AFileFd >= 0 && File < 0 ? FileError : Socket < 0 ? SocketError : ToldError);
      CloseOurs();
      return false;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attr;
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attr);
    // Only its own descriptors; the limits' signals at their default actions, none blocked.
    if (File >= 0) posix_spawn_file_actions_adddup2(&Actions, File, kFileFd);
    posix_spawn_file_actions_adddup2(&Actions, Socket, kSocketFd);
    posix_spawn_file_actions_adddup2(&Actions, Told, kResultFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&Actions, kResultFd + 1);
#endif
    sigset_t Signals;
    sigemptyset(&Signals);
    posix_spawnattr_setsigmask(&Attr, &Signals);
    for (const int S : {SIGPROF, SIGXCPU, SIGPIPE, SIGTERM}) sigaddset(&Signals, S);
    posix_spawnattr_setsigdefault(&Attr, &Signals);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> Args{Program, AMode, std::to_string(ASize), std::to_string(::getpid())};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const int Rc = ::posix_spawn(&FPid, Program.c_str(), &Actions, &Attr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
    CloseOurs();
    if (Rc != 0) {
      FPid = -1;
      NotStarted(Program, Rc);
      return false;
    }
    // A handle on the process itself: where SIGCHLD is ignored the system reaps the helper as it
    // ends, and its number may then name another process.
    FPidFd = ::pidfd_open(FPid, 0);
    FDeadline = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                    std::chrono::duration<double>(FAllowance.WallSeconds));
    return true;
  }

  // Exactly ABytes from the helper, waiting no later than the deadline.
  bool Get(void* ADest, size_t ABytes) {
    if (ReceiveWhole(FSocket, ADest, ABytes, [this] { return Wait(FSocket); })) return true;
    FLost = true;
    return false;
  }

  // True once a Get failed: the helper ended, closed its socket or passed the deadline.
  bool Lost() const { return FLost; }

  bool Put(const void* ASource, size_t ABytes) { return SendWhole(FSocket, ASource, ABytes); }

  // True when the helper said it opened the file. Otherwise the refusal says why, when the cause
  // is not what the file holds.
  bool Succeeded() {
    int32_t Code = -1;
    if (!ReceiveWhole(FResult, &Code, sizeof Code, [this] { return Wait(FResult); })) Code = -1;
    if (Code == 0) return true;
    if (Code < 0 && !FTimedOut) Code = End(false);
    if (FTimedOut)
      Refuse("Opening the file takes longer than its allowance of " + Fixed(FAllowance.WallSeconds, 0) + " s.");
    else if (Code == kExitOverBudget)
      Refuse("Opening the file needs more memory than its allowance of " +
             Fixed(double(FAllowance.Bytes) / double(1 << 20), 0) + " MB.");
    else if (Code == kExitOverTime)
      Refuse("Opening the file needs more processor time than its allowance of " +
             Fixed(FAllowance.CpuSeconds, 1) + " s.");
    else if (Code != kExitRefused)
      Refuse("The MP4 helper ended without an answer.");
    return false;
  }

 private:
  std::string Find(std::string& AWhy) {
    const std::string Program = ProbeProgram();
    if (!Program.empty()) return Program;
    const std::string Folder = dynlib::ProgramFolder();
    if (Folder.empty())
      AWhy = "The MP4 helper mp4probe cannot be found: the program's folder is not known.";
    else
      AWhy = "The MP4 helper " + Folder + "/mp4probe could not be started: " + std::strerror(ENOENT) + ".";
    return "";
  }

  bool Wait(int AFd) {
    for (;;) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
      if (Left <= 0) {
        FTimedOut = true;
        return false;
      }
      pollfd P{AFd, POLLIN, 0};
      const int N = ::poll(&P, 1, int(std::min<long long>(Left, 1 << 30)));
      if (N < 0 && errno == EINTR) continue;
      if (N == 0) continue;
      return N > 0;
    }
  }

  // Ends the helper (killed first when AKill, else awaited until the deadline) and reaps it: its
  // result as a code, a limit's signal as kExitOverTime, -1 when it is not known (the system
  // reaped it, where SIGCHLD is ignored).
  int End(bool AKill) {
    if (FPid <= 0) return -1;
    if (!AKill && (FPidFd < 0 || !Wait(FPidFd))) AKill = true;
    if (AKill) {
      if (FPidFd >= 0)
        ::pidfd_send_signal(FPidFd, SIGKILL, nullptr, 0);
      else
        ::kill(FPid, SIGKILL);
    }
    siginfo_t Info{};
    int Rc;
    do {
      Rc = FPidFd >= 0 ? ::waitid(idtype_t(P_PIDFD), id_t(FPidFd), &Info, WEXITED)
                       : ::waitid(P_PID, id_t(FPid), &Info, WEXITED);
    } while (Rc < 0 && errno == EINTR);
    if (FPidFd >= 0) ::close(FPidFd);
    FPidFd = -1;
    FPid = -1;
    if (Rc != 0 || Info.si_pid == 0) return -1;
    if (Info.si_code == CLD_EXITED) return Info.si_status;
    const int Signal = Info.si_status;
    return !AKill && (Signal == SIGPROF || Signal == SIGXCPU || Signal == SIGKILL) ? kExitOverTime : -1;
  }

  TAllowance FAllowance{};
  pid_t FPid = -1;
  int FPidFd = -1;
  int FSocket = -1;
  int FResult = -1;
  bool FTimedOut = false;
  bool FLost = false;
  TClock::time_point FDeadline;
};

bool IsProgram(const std::string& APath) { return ::access(APath.c_str(), X_OK) == 0; }

std::mutex& OverrideLock() {
  static std::mutex Lock;
  return Lock;
}

std::string& Override() {
  static std::string Path;
  return Path;
}

}  // namespace

TAllowance AllowanceFor(uint64_t ASize) {
  const double MB = double(ASize) / double(1 << 20);
  return {kBudgetBytes + ASize, kCpuBase + kSlowdown * kCpuPerMB * MB, kWallBase + kSlowdown * kWallPerMB * MB};
}

const TRefusal& LastRefusal() { return GRefusal; }

void ForgetRefusal() { GRefusal = {}; }

std::string ProbeProgram() {
  {
    std::lock_guard Lock(OverrideLock());
    if (!Override().empty()) return Override();
  }
  // In the program folder, as our own libraries are, else beside the library that holds this
  // code (a codec stand-in loaded from elsewhere); never a path taken from the current folder.
  const std::string Folder = dynlib::ProgramFolder();
  if (!Folder.empty() && Folder[0] == '/' && IsProgram(Folder + "/mp4probe")) return Folder + "/mp4probe";
  Dl_info Info{};
  if (::dladdr(reinterpret_cast<void*>(&ProbeProgram), &Info) && Info.dli_fname && Info.dli_fname[0] == '/') {
    const std::string Object = Info.dli_fname;
    const std::string Program = Object.substr(0, Object.rfind('/')) + "/mp4probe";
    if (IsProgram(Program)) return Program;
  }
  return "";
}

void SetProbeProgram(std::string APath) {
  std::lock_guard Lock(OverrideLock());
  Override() = !APath.empty() && APath[0] == '/' ? std::move(APath) : std::string();
}

bool ReadMp4IndexBounded(IO& Io, uint64_t Size, TMp4Index& Index) {
  TProbeChild Child;
  if (!Child.Start("index", Size, {}, -1)) return false;
  std::vector<uint8_t> Buffer;
  // Where the helper went, it says why; an answer refused here is refused as the file.
  const auto Failed = [&] {
    if (Child.Lost()) Child.Succeeded();
    return false;
  };
  for (;;) {
    TRequest R{};
    if (!Child.Get(&R, sizeof R)) return Failed();
    if (R.Op == opRead) {
      if (R.Arg < 0 || R.Arg > kMaxRead) return Failed();
      Buffer.resize(size_t(R.Arg));
      const int32_t N = Buffer.empty() ? 0 : Io.Read(Buffer.data(), int(Buffer.size()));
      if (!Child.Put(&N, sizeof N) || (N > 0 && !Child.Put(Buffer.data(), size_t(N)))) return Failed();
    } else if (R.Op == opSeek) {
      const int64_t At = Io.Seek(R.Arg);
      if (!Child.Put(&At, sizeof At)) return Failed();
    } else if (R.Op == opDone) {
      break;
    } else {
      return Failed();
    }
  }
  // What the helper held bounds what its index takes here.
  const auto Get = [&](void* D, size_t N) { return Child.Get(D, N); };
  if (!ReadMp4Index(Get, kBudgetBytes + Size, Index)) return Failed();
  return Child.Succeeded();
}

bool ReadDecoderIndexBounded(int Fd, const std::string& Url, TDecoderIndex& Index) {
  struct stat St {};
  if (::fstat(Fd, &St) != 0) {
    GRefusal = {};
    return false;
  }
  TProbeChild Child;
  if (!Child.Start("decoder", uint64_t(St.st_size), {Url}, Fd)) return false;
  // What the helper held bounds what its answer takes here; where the helper went, it says why.
  const auto Get = [&](void* D, size_t N) { return Child.Get(D, N); };
  if (!ReadDecoderIndex(Get, kBudgetBytes + uint64_t(St.st_size), Index)) {
    if (Child.Lost()) Child.Succeeded();
    return false;
  }
  return Child.Succeeded();
}

}  // namespace velmor::ffio
