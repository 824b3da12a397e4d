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
  std::deque<IOWNotifyOperation> dropped;
  std::lock_guard<std::mutex> guard(FMutex);
  dropped.swap(FItems);
}

std::size_t TSLOperationList::Count() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FItems.size();
}
