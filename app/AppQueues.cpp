/*
 * The constructor installs the hooks that tie both queues to Qt's event loop, and the destructor
 * clears all four of them. Because the wake-up and pending hooks capture this, no hook may outlive
 * the posters.
 */
#include "app/AppQueues.h"

#include <thread>

#include "audio_files/ACS_MainThread.h"
#include "platform/forms/FormsAbort.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"

namespace {

// Errors can be reported from component threads. Off the UI thread, showing them is queued to it
// through MainThreadExecute instead of happening where they were raised.
void ShowOnUIThread(std::exception_ptr AError) {
  if (TSLMainThreadQueue::Instance().IsMainThread()) {
    FormsShowException(AError);
  } else {
    MainThreadExecute(nullptr, true, [AError] { FormsShowException(AError); });
  }
}

}  // namespace

TAppQueues::TAppQueues()
    : FChainEvents([] { TSLMainThreadQueue::Instance().ProcessPending(); }),
      FFileEvents([] { TAuMainThread::Instance().ProcessQueue(); }) {
  // The thread ids are set first, so the hooks installed next can tell the UI thread from the
  // others.
  TSLMainThreadQueue::Instance().SetMainThread(std::this_thread::get_id());
  TAuMainThread::Instance().SetUIThread(std::this_thread::get_id());
  SLSetUnhandledExceptionHook([](const std::string&, std::exception_ptr AError) { ShowOnUIThread(AError); });
  TAuMainThread::Instance().SetOnException([](std::exception_ptr AError) { ShowOnUIThread(AError); });
  TSLMainThreadQueue::Instance().SetWakeUp([this] { FChainEvents.Post(); });
  TAuMainThread::Instance().SetOnPending([this] { FFileEvents.Post(); });
  // Whatever was queued before the loop existed.
  if (TSLMainThreadQueue::Instance().PendingCount() > 0) FChainEvents.Post();
  if (TAuMainThread::Instance().HasPending()) FFileEvents.Post();
}

TAppQueues::~TAppQueues() {
  TSLMainThreadQueue::Instance().SetWakeUp({});
  TAuMainThread::Instance().SetOnPending({});
  TAuMainThread::Instance().SetOnException({});
  SLSetUnhandledExceptionHook({});
}
