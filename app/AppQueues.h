// Connects both user-interface queues to Qt's event loop: the framework's main-thread queue
// (the chain's events) and the readers' and writers' queue. Each posts one event per batch;
// its delivery runs the whole queue. What a queued call or a component thread throws is shown
// on the UI thread (a silent abort is not). Made once, on the UI thread, after the
// QApplication; undone when it goes.
#pragma once

#include "platform/forms/FormsEventPoster.h"

class TAppQueues {
 public:
  TAppQueues();
  ~TAppQueues();
  TAppQueues(const TAppQueues&) = delete;
  TAppQueues& operator=(const TAppQueues&) = delete;

 private:
  TFEventPoster FChainEvents;
  TFEventPoster FFileEvents;
};
