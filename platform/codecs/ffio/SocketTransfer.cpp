/*
 * Loops send and recv until every byte has moved, and retries a call interrupted by a signal; a
 * zero return or any other error ends the loop with false, so a partial transfer is never reported
 * as done.
 */
#include "platform/codecs/ffio/SocketTransfer.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace velmor::ffio {

bool SendWhole(int AFd, const void* ASource, size_t ABytes) {
  const auto* P = static_cast<const uint8_t*>(ASource);
  while (ABytes > 0) {
    const ssize_t N = ::send(AFd, P, ABytes, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    P += N;
    ABytes -= size_t(N);
  }
  return true;
}

bool ReceiveWhole(int AFd, void* ADest, size_t ABytes, const std::function<bool()>& AReady) {
  auto* P = static_cast<uint8_t*>(ADest);
  while (ABytes > 0) {
    // Asked again after each partial recv, not only once.
    if (AReady && !AReady()) return false;
    const ssize_t N = ::recv(AFd, P, ABytes, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    P += N;
    ABytes -= size_t(N);
  }
  return true;
}

}  // namespace velmor::ffio
