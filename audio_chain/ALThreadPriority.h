#pragma once
// Raising the calling thread to the priority its settings ask for, best effort: a
// time-critical thread asks for real-time FIFO scheduling, and keeps its
// ordinary scheduling when the system refuses (no privilege, no real-time budget).

#include "platform/pack/SLThreads.h"

// Applies APriority to the calling thread once; later calls on the same thread do nothing.
// Returns whether the thread now runs with real-time scheduling.
bool ALRaiseCurrentThreadPriority(TSLThreadPriority APriority);
