/*
 * Numbers every message from one process-wide counter.
 */
#include "platform/pack/OWOperations.h"

#include <atomic>

namespace {
std::atomic<std::uint32_t> GOperationCounter{0};
}

// fetch_add returns the old value, so the first message gets 1; OWLastOperationID returns 0 until
// a message exists.
TOWNotifyOperation::TOWNotifyOperation()
    : FOperationID(GOperationCounter.fetch_add(1, std::memory_order_relaxed) + 1) {}

std::uint32_t OWLastOperationID() { return GOperationCounter.load(std::memory_order_relaxed); }
