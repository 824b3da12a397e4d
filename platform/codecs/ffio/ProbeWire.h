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

// The helper's results besides 0 (opened), written as an int32_t to kResultFd and given as its
// exit code: the exit status is lost where SIGCHLD is ignored and the system reaps the helper.
constexpr int kExitRefused = 10;     // FFmpeg did not open the file
constexpr int kExitOverBudget = 11;  // it would have held more than it may
constexpr int kExitBroken = 12;      // the program stopped answering
constexpr int kExitOverTime = 13;    // it ran out of processor time

// The helper's descriptors: the file (to open for decoding), the socket and the result's pipe.
constexpr int kFileFd = 3;
constexpr int kSocketFd = 4;
constexpr int kResultFd = 5;

}  // namespace velmor::ffio::probe
