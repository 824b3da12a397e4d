// Whole messages between the program and its MP4 helper: a message that comes a byte at a time,
// or is broken by signals, arrives whole; a peer that goes or stops in the middle of one is a
// failure, never a short message taken nor a wait without end.
#include "platform/codecs/ffio/SocketTransfer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmor::ffio::ReceiveWhole;
using velmor::ffio::SendWhole;

// A connected pair, closed when it goes unless a side was closed already.
struct TPair {
  TPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fd), 0); }
  ~TPair() {
    for (int& F : Fd) Close(F);
  }
  static void Close(int& AFd) {
    if (AFd >= 0) ::close(AFd);
    AFd = -1;
  }
  int Fd[2] = {-1, -1};
};

std::vector<uint8_t> Pattern(size_t ABytes) {
  std::vector<uint8_t> P(ABytes);
  for (size_t I = 0; I < ABytes; ++I) P[I] = uint8_t(I * 7 + I / 251);
  return P;
}

// AWork's result, or false once it has not ended in a long while: the socket is then shut so that
// it ends, and the test fails.
bool Within(int AFd, const std::function<bool()>& AWork, const std::string& ACase) {
  auto Result = std::async(std::launch::async, AWork);
  if (Result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << ACase << ": still waiting";
    ::shutdown(AFd, SHUT_RDWR);
  }
  return Result.get();
}

std::atomic<int> GDelivered{0};
void Count(int) { GDelivered.fetch_add(1); }

// SIGUSR1 counted, and interrupting the call it meets (no restart) while the object lives.
class TInterrupting {
 public:
  TInterrupting() {
    struct sigaction A {};
    A.sa_handler = Count;
    sigemptyset(&A.sa_mask);
    A.sa_flags = 0;
    ::sigaction(SIGUSR1, &A, &FBefore);
  }
  ~TInterrupting() { ::sigaction(SIGUSR1, &FBefore, nullptr); }

  // AWork run on a thread of its own that is sent the signal again and again until it ends.
  static bool Run(const std::function<bool()>& AWork) {
    std::atomic<bool> Done{false};
    bool Ok = false;
    std::thread Worker([&] {
      Ok = AWork();
      Done = true;
    });
    while (!Done) {
      ::pthread_kill(Worker.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    Worker.join();
    return Ok;
  }

 private:
  struct sigaction FBefore {};
};

// Once the other side has met another signal, or AEnded.
void AfterASignal(const std::atomic<bool>& AEnded) {
  const int Seen = GDelivered.load();
  while (GDelivered.load() == Seen && !AEnded) std::this_thread::yield();
}

}  // namespace

// A message that comes a byte at a time, plainly and with every byte between signals to the
// receiver, arrives whole, and nothing of the next is taken with it.
TEST(SocketTransfer, AMessageInPiecesArrivesWhole) {
  const std::vector<uint8_t> Message = Pattern(64);
  for (const bool Signalled : {false, true}) {
    const std::string Case = Signalled ? "between signals" : "plain";
    TPair S;
    TInterrupting Signals;
    std::atomic<bool> Received{false};
    std::thread Writer([&] {
      for (const uint8_t B : Message) {
        if (Signalled) AfterASignal(Received);
        ASSERT_TRUE(SendWhole(S.Fd[1], &B, 1));
      }
      const uint8_t Next = 0xEE;
      ASSERT_TRUE(SendWhole(S.Fd[1], &Next, 1));
    });
    std::vector<uint8_t> Got(Message.size());
    const auto Receive = [&] {
      const bool Whole = ReceiveWhole(S.Fd[0], Got.data(), Got.size());
      Received = true;
      return Whole;
    };
    const int Before = GDelivered.load();
    EXPECT_TRUE(Within(S.Fd[0], [&] { return Signalled ? TInterrupting::Run(Receive) : Receive(); }, Case));
    Writer.join();
    EXPECT_EQ(Got, Message) << Case;
    if (Signalled) {
      EXPECT_GE(GDelivered.load() - Before, int(Message.size())) << Case;
    }
    uint8_t Next = 0;
    EXPECT_TRUE(ReceiveWhole(S.Fd[0], &Next, 1));
    EXPECT_EQ(Next, 0xEE) << Case;
  }
}

// A message far larger than the socket holds, sent in one call and in calls of 4 KiB while
// signals break into the sender's writes (before a byte has gone, and after some), and read back
// in small pieces, arrives whole and in order.
TEST(SocketTransfer, ASendBrokenBySignalsSendsEverything) {
  const std::vector<uint8_t> Message = Pattern(4 << 20);
  for (const size_t Each : {Message.size(), size_t(4096)}) {
    const std::string Case = "calls of " + std::to_string(Each) + " bytes";
    TPair S;
    TInterrupting Signals;
    std::vector<uint8_t> Got(Message.size());
    std::atomic<bool> Sent{false};
    auto Reading = std::async(std::launch::async, [&] {
      for (size_t At = 0; At < Got.size();) {
        const size_t Piece = std::min<size_t>(4096, Got.size() - At);
        if (!ReceiveWhole(S.Fd[0], Got.data() + At, Piece)) return false;
        At += Piece;
        // The sender is left blocked until a signal breaks into its write.
        if (At % (64 * 1024) == 0) AfterASignal(Sent);
      }
      return true;
    });
    const auto Send = [&] {
      bool Whole = true;
      for (size_t At = 0; Whole && At < Message.size(); At += Each)
        Whole = SendWhole(S.Fd[1], Message.data() + At, std::min(Each, Message.size() - At));
      Sent = true;
      return Whole;
    };
    const int Before = GDelivered.load();
    EXPECT_TRUE(Within(S.Fd[1], [&] { return TInterrupting::Run(Send); }, Case)) << Case;
    if (Reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << Case << ": the reader is still waiting";
      ::shutdown(S.Fd[0], SHUT_RDWR);
    }
    EXPECT_TRUE(Reading.get()) << Case;
    EXPECT_TRUE(Got == Message) << Case;
    EXPECT_GT(GDelivered.load() - Before, 16) << Case;
  }
}

// A peer that goes before the message is whole (having sent nothing, or part of it) and one that
// stops in the middle with the socket open, given up by the caller's wait, are failures; sending
// to a peer that has gone fails too, and raises no signal that would end the program.
TEST(SocketTransfer, APeerThatGoesOrStopsMidMessageIsAFailure) {
  struct TCase {
    const char* Name;
    size_t Sent;  // of the 16 bytes wanted
    bool Closes;
  };
  for (const TCase& Case : {TCase{"closed before a byte", 0, true}, TCase{"closed after one byte", 1, true},
                            TCase{"closed one byte short", 15, true}, TCase{"stopped after five bytes", 5, false}}) {
    TPair S;
    const std::vector<uint8_t> Part = Pattern(Case.Sent);
    ASSERT_TRUE(Case.Sent == 0 || SendWhole(S.Fd[1], Part.data(), Part.size())) << Case.Name;
    if (Case.Closes) TPair::Close(S.Fd[1]);
    // The program's wait: the socket readable within a while. Asked once for each read, and the
    // bytes come in one: a receive that went on reading at the end would be stopped here.
    int Asked = 0;
    const auto Ready = [&] {
      pollfd P{S.Fd[0], POLLIN, 0};
      return ++Asked < 100 && ::poll(&P, 1, 200) > 0;
    };
    uint8_t Got[16];
    EXPECT_FALSE(Within(S.Fd[0], [&] { return ReceiveWhole(S.Fd[0], Got, sizeof Got, Ready); }, Case.Name))
        << Case.Name;
    EXPECT_GE(Asked, 1) << Case.Name;
    EXPECT_LE(Asked, Case.Sent == 0 ? 1 : 2) << Case.Name;
  }
  // Sending: to a peer closed before, and to one that goes while a large send waits on it.
  const auto Before = ::signal(SIGPIPE, SIG_DFL);
  {
    TPair S;
    TPair::Close(S.Fd[0]);
    const uint8_t B = 1;
    EXPECT_FALSE(SendWhole(S.Fd[1], &B, 1));
  }
  {
    TPair S;
    const std::vector<uint8_t> Large = Pattern(4 << 20);
    std::thread Peer([&] {
      uint8_t First[1024];
      EXPECT_TRUE(ReceiveWhole(S.Fd[0], First, sizeof First));
      TPair::Close(S.Fd[0]);
    });
    EXPECT_FALSE(Within(S.Fd[1], [&] { return SendWhole(S.Fd[1], Large.data(), Large.size()); }, "peer gone"));
    Peer.join();
  }
  ::signal(SIGPIPE, Before);
}
