#pragma once
// Whole messages over a stream socket between the program and its MP4 helper: a send or receive
// may move fewer bytes than asked, or be interrupted by a signal, and both go on until all have
// moved or the peer has gone.

#include <cstddef>
#include <functional>

namespace velmor::ffio {

// All ABytes of ASource to AFd. False when the peer closed or the socket failed; a peer that has
// gone raises no SIGPIPE.
bool SendWhole(int AFd, const void* ASource, size_t ABytes);

// Exactly ABytes from AFd into ADest. AReady, when given, is asked before each read and may wait
// for the socket; its false ends the receive. False as well at the end of the stream before the
// last byte (a short message is never taken) and when the socket fails.
bool ReceiveWhole(int AFd, void* ADest, size_t ABytes, const std::function<bool()>& AReady = nullptr);

}  // namespace velmor::ffio
