/*
 * Implements the recorder base. AudioSinkDispatch either handles a message at once through
 * IntAudioDispatch or queues it for MainThreadDataProcess, which drains the queue on the main
 * thread. IntAudioDispatch keeps the format, begins and ends files through BeginAudio and
 * EndAudio, and hands data to BufferOperation, whose single-buffer path calls RenderAudio.
 * FHeldFileName stops a failed or closed name from being begun again.
 */
#include "audio_chain/ALCommonLogger.h"

#include <cstring>
#include <exception>

#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLMainThread.h"

std::string ALWithSystemReason(const std::string& AText, int AError) {
  return AError == 0 ? AText : AText + " (" + std::strerror(AError) + ")";
}

TALCommonLogger::TALCommonLogger(TComponent* AOwner)
    : TSLBasicThreadedEnableFilter(AOwner),
      FInputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
        return AudioSinkDispatch(AOperation);
      }) {}

TALCommonLogger::~TALCommonLogger() {
  // Queued main-thread tasks capture this, so they are dropped before the object goes.
  TSLMainThreadQueue::Instance().DropPending(this);
  FInputPin.Disconnect();
}

void TALCommonLogger::ShutDown() {
  TSLMainThreadQueue::Instance().DropPending(this);
  std::lock_guard<TSLLock> stop(GetStopLock());
  FInputPin.Disconnect();
  std::lock_guard<ISLLock> guard(GetLock());
  if (FShutDown) return;
  FShutDown = true;
  SLRunGuarded("recorder destruction", [this] { IntEndAudio(); });
}

void TALCommonLogger::SetFileName(const std::string& AValue) {
  GuardedSet(FFileName, AValue, [this] { FileNameChanged(); });
}

void TALCommonLogger::FileNameChanged() {
  // While enabled, the open file is instead ended by the name check when the next data arrives.
  if (!GetEnabled()) IntEndAudio();
}

void TALCommonLogger::SetEnabled(bool AValue) { TSLBasicThreadedEnableFilter::SetEnabled(AValue); }

void TALCommonLogger::EnabledChanged() {
  // Under the component lock, which includes the input lock.
  if (!GetEnabled()) return;
  // Enabling clears the held name, so a refused or closed name may be begun again.
  FHeldFileName.reset();
  // With a name and no file open, the start is queued at the head so the file is created before
  // any queued data.
  if (!FFileName.empty() && !FStarted) EnterSyncMode(true);
}

void TALCommonLogger::Close() {
  std::lock_guard<ISLLock> guard(GetLock());
  // The name is held so that the next buffer does not begin the closed file again.
  if (FStarted) FHeldFileName = FFileName;
  IntEndAudio();
}

bool TALCommonLogger::IsInSyncMode() const {
  std::lock_guard<TSLLock> guard(GetInputLock());
  return FInSyncMode;
}

bool TALCommonLogger::IsStarted() const { return LockedRead(FStarted); }

std::optional<TALWaveFormatExtensible> TALCommonLogger::GetKeptFormat() const {
  std::lock_guard<TSLLock> guard(GetInputLock());
  return FWaveFormat;
}

void TALCommonLogger::EnterSyncMode(bool AAtHead) {
  FInSyncMode = true;
  // Sync mode is set even when no format is known yet; a start is queued only once a format
  // exists.
  if (!FWaveFormat) return;
  auto start = std::make_shared<TOWStartWaveOperation>(&*FWaveFormat, false);
  if (AAtHead)
    FAudioSyncQueue.PushFront(std::move(start));
  else
    FAudioSyncQueue.PushBack(std::move(start));
}

TOWNotifyResult TALCommonLogger::AudioSinkDispatch(const IOWNotifyOperation& AOperation) {
  try {
    std::lock_guard<TSLLock> guard(GetInputLock());
    if (FInSyncMode) {
      FAudioSyncQueue.PushBack(AOperation);
      MainThreadExecute(this, false, [this] { MainThreadDataProcess(); });
    } else {
      IntAudioDispatch(AOperation, false);
    }
  } catch (...) {
    // Not into the sender's thread: the failure surfaces on the user-interface thread
    // (inline when that is the calling thread).
    MainThreadExecute(this, false, [error = std::current_exception()] { std::rethrow_exception(error); });
  }
  // The result is empty whether the message was handled, queued or failed.
  return {};
}

void TALCommonLogger::MainThreadDataProcess() { ProcessStreams(true); }

void TALCommonLogger::ProcessStreams(bool AInSync) {
  std::lock_guard<TSLLock> guard(GetInputLock());
  const std::exception_ptr first =
      FAudioSyncQueue.DispatchAll([&](const IOWNotifyOperation& AOperation) { IntAudioDispatch(AOperation, AInSync); });
  FInSyncMode = false;
  if (first) std::rethrow_exception(first);
}

bool TALCommonLogger::MayBegin() const { return !FHeldFileName || *FHeldFileName != FFileName; }

void TALCommonLogger::IntAudioDispatch(const IOWNotifyOperation& AOperation, bool AInSync) {
  // A start keeps the format and clears the held name, so a new stream may retry a refused name.
  if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    FWaveFormat = start->GetWaveFormat();
    {
      std::lock_guard<ISLLock> guard(GetLock());
      FHeldFileName.reset();
    }
    if (GetEnabled()) IntBeginAudio(*FWaveFormat);
    return;
  }
  if (AOperation->Is<TOWStopOperation>()) {
    CheckRenderFailure();
    // Ending the file finishes a worker's queue first (StreamStop).
    IntEndAudio();
    // Forgetting the format keeps data that arrives without a start from beginning a file.
    FWaveFormat.reset();
    return;
  }
  if (!AOperation->Is<TOWSuppliedBufferOperation>()) return;
  CheckRenderFailure();

  bool begun = false;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    if (FStarted && FCurrentFileName != FFileName) {
      // A new name: the data queued behind may still go to the new file.
      FStarted = false;
      // This calls EndAudio rather than IntEndAudio, so DropQueuedData does not run.
      EndAudio();
    }
    if (!GetEnabled()) return;
    if (!FStarted && FWaveFormat) {
      if (!MayBegin()) return;
      if (AInSync) {
        IntBeginAudio(*FWaveFormat);
      } else {
        // The start goes behind the messages already queued; this buffer returns unwritten, and
        // the main thread begins the file from the queue.
        EnterSyncMode(false);
        MainThreadExecute(this, false, [this] { MainThreadDataProcess(); });
        return;
      }
    }
    begun = FStarted;
  }
  if (!begun) return;
  LoggerBufferOperation(AOperation);
  CheckRenderFailure();
}

void TALCommonLogger::CheckRenderFailure() {
  // The exchange clears the flag, so each failure is handled once.
  if (!FRenderFailed.exchange(false)) return;
  AbandonFile();
  RenderFailed();
}

void TALCommonLogger::LoggerBufferOperation(const IOWNotifyOperation& AOperation) { BufferOperation(AOperation); }

TOWNotifyResult TALCommonLogger::IntSingleOperation(const IOWNotifyOperation& AOperation) {
  const auto* data = AOperation->As<TOWSuppliedBufferOperation>();
  if (data == nullptr || !data->GetValue()) return {};
  // The flag is set on the writing thread, and CheckRenderFailure reacts to it on the input side.
  if (!RenderAudio(TALAudioBuffer::CreateUniversal(data->GetValue()))) FRenderFailed = true;
  return {};
}

void TALCommonLogger::IntBeginAudio(const TALWaveFormatExtensible& AFormat) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FStarted || !MayBegin()) return;
  bool begun = false;
  try {
    begun = BeginAudio(AFormat);
  } catch (...) {
    FHeldFileName = FFileName;
    throw;
  }
  if (begun) {
    FStarted = true;
    FCurrentFileName = FFileName;
  } else {
    FHeldFileName = FFileName;
  }
}

void TALCommonLogger::IntEndAudio() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FStarted) return;
  FStarted = false;
  // Queued data for the ending file is dropped before EndAudio runs.
  DropQueuedData();
  EndAudio();
}

void TALCommonLogger::AbandonFile() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FStarted) return;
  // Unlike IntEndAudio, this holds the name and keeps the queued data.
  FHeldFileName = FFileName;
  FStarted = false;
  EndAudio();
}

void TALCommonLogger::DropQueuedData() {
  // The first predicate picks data messages and the second picks starts, which bound the removal.
  FAudioSyncQueue.RemoveIf(
      [](const IOWNotifyOperation& AOperation) { return AOperation->Is<TOWSuppliedBufferOperation>(); },
      [](const IOWNotifyOperation& AOperation) { return AOperation->Is<TOWStartOperation>(); });
}
