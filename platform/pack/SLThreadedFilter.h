// Threaded filter bases: a component with an input and an output side whose data processing
// may run on a filter worker (Threading.Enabled).
//
// The delivering thread hands each data message to BufferOperation: dropped while the filter
// takes no data (AcceptsData: Enabled in TSLBasicThreadedEnableFilter); otherwise queued to
// the worker when one exists, else processed at once. Either way the processing is
// IntSingleOperation under the output lock (FilterPump, on the worker). StreamStart (under
// the component lock) marks the stream running and creates the worker when threading is
// enabled; StreamStop (under the stop lock) processes what the worker still holds, releases
// it and marks the stream stopped, so the data sent before a stop is not lost and none
// follows it. Other messages stay on the delivering thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/pack/OWPins.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLFilterThread.h"

class TSLBasicThreadedFilter : public TLPInputOutputLockComponent {
 public:
  explicit TSLBasicThreadedFilter(TComponent* AOwner = nullptr);
  ~TSLBasicThreadedFilter() override;

  TSLThreading& GetThreading() { return FThreading; }
  const TSLThreading& GetThreading() const { return FThreading; }
  bool IsRunning() const;
  // The worker while one exists (shared so a caller can use it outside the filter's locks).
  std::shared_ptr<TSLFilterThread> GetFilterThread() const;
  // Discards the worker's pending messages.
  void FlushQueue();

 protected:
  virtual bool IsEnabled() const { return true; }
  virtual bool AcceptsData() const { return IsEnabled(); }
  virtual TOWNotifyResult BufferOperation(const IOWNotifyOperation& AOperation);
  // One data message, under the output lock.
  virtual TOWNotifyResult IntSingleOperation(const IOWNotifyOperation& AOperation);
  virtual void FilterPump(const IOWNotifyOperation& AOperation);
  virtual void StreamStart();
  virtual void StreamStop();
  virtual std::shared_ptr<TSLFilterThread> CreateProcessingThread();
  // Releases the worker without processing what it holds (destruction, disabling).
  void ReleaseFilterThread();

 private:
  TSLThreading FThreading;
  mutable std::mutex FWorkerMutex;  // guards FFilterThread and FRunning only
  std::shared_ptr<TSLFilterThread> FFilterThread;
  bool FRunning = false;
};

class TSLBasicThreadedEnableFilter : public TSLBasicThreadedFilter {
 public:
  using TSLBasicThreadedFilter::TSLBasicThreadedFilter;

  // Read without the component lock, so processing that holds only the output lock may ask.
  bool GetEnabled() const { return FEnabled.load(); }
  // Guarded store under the component lock; EnabledChanged runs on a change.
  virtual void SetEnabled(bool AValue);

 protected:
  bool IsEnabled() const override { return GetEnabled(); }
  virtual void EnabledChanged() {}

 private:
  std::atomic<bool> FEnabled{true};
};
