// The base of the chain's recorders: a sink with one audio input that writes the stream it
// receives into the file named by FileName while it is enabled.
//
// The file is created on the user-interface thread: data that finds no file open switches
// the recorder into synchronised mode, in which every message is queued and the queue is
// processed on that thread, beginning with a start that creates the file; messages that
// arrive meanwhile wait behind it and are handled afterwards, in their order. The buffer that
// caused the switch is not written. Enabling with a file name before the stream starts (as
// the application does) queues the start itself.
//
// A file that cannot be begun is reported once; the recorder does not try that name again
// until a new stream starts, the name changes or it is enabled again, and the data meanwhile
// is dropped. The same holds after Close while data still arrives, so a closed recording is
// not begun again (and emptied) by the next buffer. A failure met on another thread than the
// user-interface thread is raised there instead, through the main-thread queue.
//
// Locks: messages are handled under the input lock, begin and end under the component lock,
// writing under the output lock (on the worker, with Threading.Enabled).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALWaveFormat.h"
#include "platform/pack/SLOperationList.h"
#include "platform/pack/SLThreadedFilter.h"

// A recorder's failure with the system's reason for it: "<text> (No space left on device)";
// the text alone when the reason is not known (AError 0). The code the error report adds
// follows it.
std::string ALWithSystemReason(const std::string& AText, int AError);

class TALCommonLogger : public TSLBasicThreadedEnableFilter {
 public:
  explicit TALCommonLogger(TComponent* AOwner = nullptr);
  ~TALCommonLogger() override;

  TALOWAudioSinkPin& GetInputPin() { return FInputPin; }
  std::string GetFileName() const { return LockedRead(FFileName); }
  // While disabled a new name ends the open file at once; while enabled, with the next data.
  void SetFileName(const std::string& AValue);
  void SetEnabled(bool AValue) override;
  // Ends the file.
  virtual void Close();

  // For tests and diagnostics.
  bool IsInSyncMode() const;
  bool IsStarted() const;

 protected:
  virtual TOWNotifyResult AudioSinkDispatch(const IOWNotifyOperation& AOperation);
  virtual void IntAudioDispatch(const IOWNotifyOperation& AOperation, bool AInSync);
  virtual void LoggerBufferOperation(const IOWNotifyOperation& AOperation);
  virtual void FileNameChanged();
  // The format writer's part. BeginAudio says whether a file was begun.
  virtual bool BeginAudio(const TALWaveFormatExtensible& AFormat) = 0;
  virtual void EndAudio() = 0;
  // False when the buffer could not be written: the file is then ended (as after a failed
  // begin, the name is not begun again) and RenderFailed reports it, on the input side.
  virtual bool RenderAudio(const std::shared_ptr<IALAudioBuffer>& ABuffer) = 0;
  virtual void RenderFailed() {}

  TOWNotifyResult IntSingleOperation(const IOWNotifyOperation& AOperation) override;
  void EnabledChanged() override;

  void IntBeginAudio(const TALWaveFormatExtensible& AFormat);
  void IntEndAudio();
  // Drops the data still queued for the ended file (up to the next queued start).
  void DropQueuedData();
  // Ends the file and disconnects; call first in the writer's destructor.
  void ShutDown();

  std::optional<TALWaveFormatExtensible> GetKeptFormat() const;
  std::string GetCurrentFileName() const { return LockedRead(FCurrentFileName); }

 private:
  void MainThreadDataProcess();
  void ProcessStreams(bool AInSync);
  void EnterSyncMode(bool AAtHead);
  bool MayBegin() const;
  void AbandonFile();
  void CheckRenderFailure();

  TALOWAudioSinkPin FInputPin;
  std::string FFileName;     // component lock
  bool FInSyncMode = false;  // input lock
  TSLOperationList FAudioSyncQueue;
  std::optional<TALWaveFormatExtensible> FWaveFormat;  // input lock
  std::string FCurrentFileName;                        // component lock
  bool FStarted = false;                               // component lock
  std::optional<std::string> FHeldFileName;            // component lock: not to be begun again
  bool FShutDown = false;
  std::atomic<bool> FRenderFailed{false};
};
