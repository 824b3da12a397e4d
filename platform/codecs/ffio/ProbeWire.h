#pragma once
// The messages between the program and its MP4 helper process over their socket: requests of
// the helper for the bytes of the file (read, seek), and the end of its work.

#include <cstdint>

namespace velmor::ffio::probe {

enum TOp : int64_t { opRead = 1, opSeek = 2, opDone = 3 };

struct TRequest {
  int64_t Op;
  int64_t Arg;  // bytes wanted, or the position
};

// At most this many bytes are asked for at once.
constexpr int kMaxRead = 256 * 1024;

// The helper's exit codes besides 0 (opened).
constexpr int kExitRefused = 10;     // FFmpeg did not open the file
constexpr int kExitOverBudget = 11;  // it would have held more than it may
constexpr int kExitBroken = 12;      // the program stopped answering

// The helper's descriptors: the file (to open for decoding) and the socket.
constexpr int kFileFd = 3;
constexpr int kSocketFd = 4;

}  // namespace velmor::ffio::probe
