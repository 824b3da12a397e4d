/*
 * Implements the locked message list: each member holds the mutex only for its own change, and
 * caller code in DispatchAll runs with it released. Removed messages go into a local deque that is
 * destroyed after the mutex is unlocked.
 */
#include "platform/pack/SLOperationList.h"

#include <utility>

void TSLOperationList::PushBack(IOWNotifyOperation AOperation) {
  std::lock_guard<std::mutex> guard(FMutex);
  FItems.push_back(std::move(AOperation));
}

void TSLOperationList::PushFront(IOWNotifyOperation AOperation) {
  std::lock_guard<std::mutex> guard(FMutex);
  FItems.push_front(std::move(AOperation));
}

std::exception_ptr TSLOperationList::DispatchAll(const std::function<void(const IOWNotifyOperation&)>& AProc) {
  std::exception_ptr first;
  // Pops one message per turn without holding the lock, so AProc may push or clear; an exception
  // is stored and the loop goes on.
  while (IOWNotifyOperation operation = PopFront()) {
    try {
      AProc(operation);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  return first;
}

IOWNotifyOperation TSLOperationList::PopFront() {
  std::lock_guard<std::mutex> guard(FMutex);
  if (FItems.empty()) {
    return nullptr;
  }
  IOWNotifyOperation head = std::move(FItems.front());
  FItems.pop_front();
  return head;
}

void TSLOperationList::Clear() {
  // Declared before the guard, so the old messages are destroyed after the mutex is unlocked.
  std::deque<IOWNotifyOperation> dropped;
  std::lock_guard<std::mutex> guard(FMutex);
  dropped.swap(FItems);
}

std::size_t TSLOperationList::RemoveIf(const std::function<bool(const IOWNotifyOperation&)>& APredicate,
                                       const std::function<bool(const IOWNotifyOperation&)>& AStop) {
  std::deque<IOWNotifyOperation> dropped;
  {
    std::lock_guard<std::mutex> guard(FMutex);
    std::deque<IOWNotifyOperation> kept;
    bool scanning = true;
    for (auto& item : FItems) {
      // The stop message itself is kept: with A, B, C and AStop true on B, only A can be removed.
      if (scanning && AStop && AStop(item)) {
        scanning = false;
      }
      (scanning && APredicate(item) ? dropped : kept).push_back(std::move(item));
    }
    FItems.swap(kept);
  }
  return dropped.size();
}

std::size_t TSLOperationList::Count() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FItems.size();
}
