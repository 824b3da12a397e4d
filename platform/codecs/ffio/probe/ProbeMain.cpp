// mp4probe: opens one file with FFmpeg's MP4 demuxer as the program would, under limits on the
// memory it holds and on its processor time that the file's size allows, and says whether it
// could (an int32_t to descriptor 5, and its exit code).
//   mp4probe index <size> <parent>        the index of the file the program serves through the
//                                          socket (descriptor 4), written back to it
//   mp4probe decoder <size> <parent> <name>  the file at descriptor 3 opened for decoding,
//                                          with every fragment read, and what the program
//                                          decodes it from written to the socket
// <parent> is the program's process id: the helper ends with it. Started by the program only
// (platform/codecs/ffio/BoundedOpen.h).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codecs/ffio/BoundedOpen.h"
#include "platform/codecs/ffio/DecoderIndex.h"
#include "platform/codecs/ffio/DecoderOpen.h"
#include "platform/codecs/ffio/Mp4Index.h"
#include "platform/codecs/ffio/ProbeWire.h"
#include "platform/codecs/ffio/SocketTransfer.h"
#include "platform/codecs/ffio/probe/ProbeMemory.h"

namespace {

using namespace velmor::ffio;
using namespace velmor::ffio::probe;

// The result to the program, then the end; safe in a signal handler.
[[noreturn]] void Finish(int ACode) {
  const int32_t Code = ACode;
  [[maybe_unused]] const ssize_t N = ::write(kResultFd, &Code, sizeof Code);
  ::_exit(ACode);
}

[[noreturn]] void Broken() { Finish(kExitBroken); }

void OutOfTime(int) { Finish(kExitOverTime); }

bool Send(const void* ASource, size_t ABytes) { return SendWhole(kSocketFd, ASource, ABytes); }

bool Receive(void* ADest, size_t ABytes) { return ReceiveWhole(kSocketFd, ADest, ABytes); }

// The program's IO, asked for over the socket: what the program's reads and seeks give.
class TProgramIO : public IO {
 public:
  int Read(uint8_t* ABuffer, int ASize) override {
    if (ASize <= 0) return 0;
    const TRequest R{opRead, ASize > kMaxRead ? kMaxRead : ASize};
    int32_t N = 0;
    if (!Send(&R, sizeof R) || !Receive(&N, sizeof N) || N > R.Arg) Broken();
    if (N > 0 && !Receive(ABuffer, size_t(N))) Broken();
    if (N > 0) FPos += N;
    return N;
  }
  int Write(const uint8_t*, int) override { return -1; }
  int64_t Seek(int64_t APosition) override {
    const TRequest R{opSeek, APosition};
    int64_t At = -1;
    if (!Send(&R, sizeof R) || !Receive(&At, sizeof At)) Broken();
    if (At >= 0) FPos = At;
    return At;
  }
  int64_t Size() override { return -1; }
  int64_t Tell() override { return FPos; }

 private:
  int64_t FPos = 0;
};

// Buffered writes of the index to the socket.
class TSender {
 public:
  bool Put(const void* ASource, size_t ABytes) {
    const auto* P = static_cast<const uint8_t*>(ASource);
    if (FBuffer.size() + ABytes > kChunk && !Flush()) return false;
    if (ABytes >= kChunk) return Send(P, ABytes);
    FBuffer.insert(FBuffer.end(), P, P + ABytes);
    return true;
  }
  bool Flush() {
    const bool Sent = FBuffer.empty() || Send(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
    return Sent;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> FBuffer;
};

int Index() {
  TProgramIO Io;
  TMp4Index Read;
  try {
    Read = ReadMp4Index(Io);
  } catch (const std::string&) {
    return kExitRefused;
  }
  const TRequest Done{opDone, 0};
  TSender Out;
  if (!Send(&Done, sizeof Done) ||
      !WriteMp4Index(Read, [&](const void* P, size_t N) { return Out.Put(P, N); }) || !Out.Flush())
    return kExitBroken;
  return 0;
}

int DecoderIndexOf(const char* AUrl) {
  QuietLog();
  TDecoderOpen Open(kFileFd, AUrl, false);
  TDecoderIndex Index;
  if (Open.Open() != TDecoderOpen::Opened || !MakeDecoderIndex(Open, Index)) return kExitRefused;
  TSender Out;
  if (!WriteDecoderIndex(Index, [&](const void* P, size_t N) { return Out.Put(P, N); }) || !Out.Flush())
    return kExitBroken;
  return 0;
}

// ASeconds of processor time from here on, then the end, told to the program. The whole run's
// time is held a second past that by the process limit as well, and its hard limit kills.
void LimitTime(double ASeconds) {
  struct sigaction Action {};
  Action.sa_handler = OutOfTime;
  sigemptyset(&Action.sa_mask);
  ::sigaction(SIGPROF, &Action, nullptr);
  ::sigaction(SIGXCPU, &Action, nullptr);
  itimerval Timer{};
  Timer.it_value.tv_sec = time_t(ASeconds);
  Timer.it_value.tv_usec = suseconds_t(std::lround((ASeconds - double(Timer.it_value.tv_sec)) * 1e6));
  ::setitimer(ITIMER_PROF, &Timer, nullptr);
  const rlim_t Soft = rlim_t(std::ceil(ASeconds)) + 1;
  rlimit Cpu{Soft, Soft + 1};
  ::setrlimit(RLIMIT_CPU, &Cpu);
  rlimit Core{0, 0};
  ::setrlimit(RLIMIT_CORE, &Core);
}

bool Number(const char* AText, unsigned long long& AValue) {
  char* End = nullptr;
  errno = 0;
  AValue = std::strtoull(AText, &End, 10);
  return errno == 0 && End != AText && *End == 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long Size = 0, Parent = 0;
  if (argc < 4 || !Number(argv[2], Size) || !Number(argv[3], Parent)) return 2;
  // Ended with the program, also when the program went before this was set.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (uint64_t(::getppid()) != Parent) Broken();
  const TAllowance Allowance = AllowanceFor(Size);
  LimitTime(Allowance.CpuSeconds);
  LimitMemory(Allowance.Bytes);
  // Nothing is left to clean up that the system would not, so the process ends at once.
  const std::string Mode = argv[1];
  if (Mode == "index" && argc == 4) Finish(Index());
  if (Mode == "decoder" && argc == 5) Finish(DecoderIndexOf(argv[4]));
  return 2;
}
