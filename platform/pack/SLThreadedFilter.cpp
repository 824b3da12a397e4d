/*
 * Implements the threaded filter: data messages are processed inline or on a worker, and
 * StreamStart and StreamStop create and retire that worker. FWorkerMutex guards only the worker
 * pointer and the running flag and is taken after the component or stop lock. The worker is
 * finished or dropped with the component lock released, since its pump takes the output lock.
 */
#include "platform/pack/SLThreadedFilter.h"

TSLBasicThreadedFilter::TSLBasicThreadedFilter(TComponent* AOwner)
    : TLPInputOutputLockComponent(AOwner), FThreading(this, nullptr, GetLock()) {}

TSLBasicThreadedFilter::~TSLBasicThreadedFilter() { ReleaseFilterThread(); }

bool TSLBasicThreadedFilter::IsRunning() const {
  std::lock_guard<std::mutex> guard(FWorkerMutex);
  return FRunning;
}

std::shared_ptr<TSLFilterThread> TSLBasicThreadedFilter::GetFilterThread() const {
  std::lock_guard<std::mutex> guard(FWorkerMutex);
  // The returned copy keeps the worker alive after the worker mutex is released.
  return FFilterThread;
}

void TSLBasicThreadedFilter::FlushQueue() {
  if (auto worker = GetFilterThread()) {
    worker->FlushQueue();
  }
}

TOWNotifyResult TSLBasicThreadedFilter::BufferOperation(const IOWNotifyOperation& AOperation) {
  if (!AcceptsData()) {
    return {};
  }
  // Pushed without the output lock; with no worker the message is processed on this thread under
  // it.
  if (auto worker = GetFilterThread()) {
    worker->Push(AOperation);
    return {};
  }
  std::lock_guard<TSLLock> guard(GetOutputLock());
  return IntSingleOperation(AOperation);
}

TOWNotifyResult TSLBasicThreadedFilter::IntSingleOperation(const IOWNotifyOperation&) { return {}; }

void TSLBasicThreadedFilter::FilterPump(const IOWNotifyOperation& AOperation) {
  std::lock_guard<TSLLock> guard(GetOutputLock());
  IntSingleOperation(AOperation);
}

std::shared_ptr<TSLFilterThread> TSLBasicThreadedFilter::CreateProcessingThread() {
  return std::make_shared<TSLFilterThread>(FThreading.Snapshot(this), &GetLock(),
                                           [this](const IOWNotifyOperation& AOperation) { FilterPump(AOperation); });
}

void TSLBasicThreadedFilter::StreamStart() {
  std::lock_guard<ISLLock> guard(GetLock());
  const bool threaded = FThreading.GetEnabled();
  std::lock_guard<std::mutex> worker(FWorkerMutex);
  FRunning = true;
  // An existing worker is reused, so a second start does not create another.
  if (threaded && !FFilterThread) {
    FFilterThread = CreateProcessingThread();
  }
}

void TSLBasicThreadedFilter::StreamStop() {
  std::lock_guard<TSLLock> stop(GetStopLock());
  std::shared_ptr<TSLFilterThread> worker;
  {
    std::lock_guard<std::mutex> guard(FWorkerMutex);
    // Taken out first, so BufferOperation calls arriving from now on find no worker and process
    // inline.
    worker.swap(FFilterThread);
    FRunning = false;
  }
  if (worker) {
    // The worker takes the output lock for each message: never wait for it holding ours.
    TSLUnlockAll released(GetLock());
    worker->Finish();
  }
}

void TSLBasicThreadedFilter::ReleaseFilterThread() {
  std::shared_ptr<TSLFilterThread> worker;
  {
    std::lock_guard<std::mutex> guard(FWorkerMutex);
    worker.swap(FFilterThread);
  }
  if (worker) {
    // Dropped with the component lock released, as Finish is in StreamStop.
    TSLUnlockAll released(GetLock());
    worker.reset();
  }
}

void TSLBasicThreadedEnableFilter::SetEnabled(bool AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  // Setting the current value again is a no-op and does not call EnabledChanged.
  if (FEnabled.load() == AValue) {
    return;
  }
  FEnabled.store(AValue);
  EnabledChanged();
}
