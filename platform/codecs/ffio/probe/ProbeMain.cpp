// mp4probe: opens one file with FFmpeg's MP4 demuxer as the program would, under a limit on the
// memory it holds (argv[2] bytes) and on its processor time, and says whether it could.
//   mp4probe index <bytes>        the index of the file the program serves through the socket
//                                  (descriptor 4), written back to it
//   mp4probe decoder <bytes> <name>  the file at descriptor 3 opened for decoding, with every
//                                  fragment read, and what the program decodes it from
//                                  written to the socket
// Started by the program only (platform/codecs/ffio/BoundedOpen.h).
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

[[noreturn]] void Broken() { ::_exit(kExitBroken); }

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

// The processor time from here on, then the end: SIGPROF's default action ends the process.
// The whole run's time is held under a second by the process limit as well.
void LimitTime() {
  itimerval Timer{};
  Timer.it_value.tv_sec = time_t(kCpuSeconds);
  Timer.it_value.tv_usec = suseconds_t(std::lround((kCpuSeconds - double(Timer.it_value.tv_sec)) * 1e6));
  ::setitimer(ITIMER_PROF, &Timer, nullptr);
  rlimit Cpu{1, 2};
  ::setrlimit(RLIMIT_CPU, &Cpu);
  rlimit Core{0, 0};
  ::setrlimit(RLIMIT_CORE, &Core);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  LimitTime();
  const std::string Mode = argv[1];
  char* End = nullptr;
  errno = 0;
  const unsigned long long Bytes = std::strtoull(argv[2], &End, 10);
  if (errno != 0 || *End != 0) return 2;
  LimitMemory(Bytes);
  // The result is told by the exit status; nothing is left to clean up that the system would
  // not, so the process ends at once.
  if (Mode == "index") ::_exit(Index());
  if (Mode == "decoder" && argc == 4) ::_exit(DecoderIndexOf(argv[3]));
  return 2;
}
