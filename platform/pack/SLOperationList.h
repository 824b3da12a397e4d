// A locked list of stream messages: append at the tail, put back at the head, take from the
// head, clear. Components that queue messages for later dispatch (a device output, the
// recorders' synchronised mode) keep one.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/pack/OWOperations.h"

class TSLOperationList {
 public:
  void PushBack(IOWNotifyOperation AOperation);
  void PushFront(IOWNotifyOperation AOperation);
  // The head message, removed; null when the list is empty.
  IOWNotifyOperation PopFront();
  void Clear();
  // Takes the messages from the head one by one (AProc may add or clear more) and runs AProc
  // on each; a failure of one does not leave the rest waiting. Returns the first failure.
  std::exception_ptr DispatchAll(const std::function<void(const IOWNotifyOperation&)>& AProc);
  // Removes the messages APredicate selects, scanning from the head; the scan ends at the
  // first message for which AStop is true (when given). Returns how many were removed.
  std::size_t RemoveIf(const std::function<bool(const IOWNotifyOperation&)>& APredicate,
                       const std::function<bool(const IOWNotifyOperation&)>& AStop = {});
  std::size_t Count() const;
  bool IsEmpty() const { return Count() == 0; }

 private:
  mutable std::mutex FMutex;
  std::deque<IOWNotifyOperation> FItems;
};
