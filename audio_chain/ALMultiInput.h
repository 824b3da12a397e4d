#pragma once
// The base of components with several audio inputs and one audio output (the mixer).
//
// Each input is a queued pin (ALQueuedAudioSinkPin.h). The first start on an input settles the
// output format (CalculateRate): the preset AudioFormat when it is enabled, otherwise the sum
// of the inputs' channels, their widest container and their highest rate; the output start
// then goes downstream. The send loop (TrySend) takes one output buffer's worth from every
// input at a time and hands it to CalculateSendOutput, at most 301 passes per call; it runs
// on the producer's thread, on the worker (Threading.Enabled), on the master pump thread or on
// a descendant's clock. A component whose output stream is not running sends nothing.
//
// Locks: the component lock is the input lock, then the output lock. Messages from an input
// run under them, except that data is pushed into its queue without any of them (a full queue
// makes the producer wait there, never inside a lock others need). The send loop holds the
// output lock only. Stops take the stop lock first and release workers outside the locks.
// Messages to upstream (queries, master pumps) are sent with the component's locks released.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_chain/ALAudioFormat.h"
#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALQueuedAudioSinkPin.h"
#include "platform/pack/OWPins.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLFilterThread.h"
#include "platform/pack/SLThreads.h"

class TALBasicMultiInput : public TLPInputOutputLockComponent {
 public:
  static constexpr int MaxSendPasses = 301;

  explicit TALBasicMultiInput(TComponent* AOwner = nullptr);
  ~TALBasicMultiInput() override;

  TSLThreading& GetThreading() { return FThreading; }
  const TSLThreading& GetThreading() const { return FThreading; }
  const TOWPinList& GetAllInputPins() const { return FAllInputPins; }
  // The output stream has been started.
  bool IsRunning() const { return FRunning; }
  double GetCalculatedRate() const;
  // The output stream's format (channels, bits, rate, mask) and buffer size.
  TALWaveFormatExtensible GetRunningWaveFormat() const { return FRunningAudioFormat.GetWaveFormat(); }
  std::uint32_t GetRunningBufferSize() const { return FRunningAudioFormat.GetBufferSize(); }
  TObject* GetMasterPump() const;
  bool HasWorker() const;

  // The send loop (clocks and workers call it).
  virtual void TrySend();

 protected:
  friend class TALOWQueuedAudioSinkPin;

  virtual TOWNotifyResult SourceDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                         const IOWNotifyOperation& AOperation);
  virtual TOWNotifyResult SinkDispatch(TOWBasicPin* ASender, TOWDataTypeID ADataTypeID, TOWNotifyState AState,
                                       const IOWNotifyOperation& AOperation);
  // Settles the output format and starts the output stream; under the component lock.
  virtual void CalculateRate();
  // Asked at every stop and end of file on an input.
  virtual bool GetShouldStop() { return false; }
  // Whether a stop on an input ends its Running state (and so may end the output stream).
  virtual bool GetStopOnNoStreams() const { return true; }
  // After data arrived on an input (input lock held): wake the worker, or send at once.
  virtual void MainTrySend();
  virtual bool PassTroughMasterPump() const { return false; }
  // Ends the output stream; takes the stop lock, call without the component lock.
  virtual void IntStop();
  // Sets the running format before the inputs are looked at.
  virtual void UsePresetCalculateRate();
  virtual std::uint32_t GetOutputBufferSize() const { return 1024; }
  // One pass of the send loop (output lock held); true when another pass may follow.
  virtual bool CalculateSendOutput() { return false; }
  // A pump request arrived on an input (AOperation is a TOWPumpRequestOperation).
  virtual void MasterPumpRequest(const IOWNotifyOperation& AOperation);
  virtual TOWNotifyResult OutputsNotify(const IOWNotifyOperation& AOperation) = 0;
  virtual void StreamStarted() {}
  // A master pump from downstream.
  virtual TOWNotifyResult MasterPump(const IOWNotifyOperation& AOperation);

  // Input pins of descendants are made here: the pin's messages reach SinkDispatch.
  std::unique_ptr<TALOWQueuedAudioSinkPin> NewInputPin();
  TOWPinList& AllInputPins() { return FAllInputPins; }
  std::vector<TALOWQueuedAudioSinkPin*> InputPinsSnapshot() const;
  // Ends the output stream when no input is Running any more; call without the component lock.
  void AttemptStop();
  // Whether an input other than AExcept, not itself waiting behind a tail, still holds the
  // tail of an ended stream.
  static bool TailAhead(const std::vector<TALOWQueuedAudioSinkPin*>& APins, const TALOWQueuedAudioSinkPin* AExcept);
  // Called under the component lock when an input's Enabled changed.
  void PinEnabledChanged(TALOWQueuedAudioSinkPin& APin);

  TSLThreading FThreading;
  std::atomic<bool> FRunning{false};
  bool FPumpStarted = false;      // component lock
  bool FInCalculateRate = false;  // component lock
  double FCalculatedRate = 0;     // component lock
  bool FRateCalculated = false;   // component lock
  std::atomic<TObject*> FMasterPump{nullptr};
  // The running format is read by the send loop: its own leaf lock, not the component lock.
  mutable TSLLock FRunningLock;
  TALAudioFormat FRunningAudioFormat;

 private:
  bool CalculateRateInt();
  void SetSampleRates();
  void ReleaseThreads();

  TOWPinList FAllInputPins;
  std::shared_ptr<TSLFilterThread> FFilterThread;        // component lock
  std::shared_ptr<TProcessingThread> FMasterPumpThread;  // component lock
};

class TALMultiInput : public TALBasicMultiInput {
 public:
  explicit TALMultiInput(TComponent* AOwner = nullptr);
  ~TALMultiInput() override;

  TALOWAudioSourcePin& GetOutputPin() { return FOutputPin; }
  // The preset output format, used while its Enabled is True.
  TALOptionalAudioFormat& GetAudioFormat() { return FAudioFormat; }
  const TALOptionalAudioFormat& GetAudioFormat() const { return FAudioFormat; }

 protected:
  void IntStop() override;
  void UsePresetCalculateRate() override;
  std::uint32_t GetOutputBufferSize() const override { return FAudioFormat.GetBufferSize(); }
  TOWNotifyResult OutputsNotify(const IOWNotifyOperation& AOperation) override;
  virtual bool GetCanStart() { return true; }
  // Creates an input pin (appended to the inputs, a functional source of the output).
  virtual std::unique_ptr<TALOWQueuedAudioSinkPin> QueuedPinCreateFunction();
  virtual void QueuedPinDestroyFunction(TALOWQueuedAudioSinkPin& APin);
  // The change action of AudioFormat.
  virtual void DoChange();
  // Disconnects the inputs and ends the output stream; descendants call it first in their
  // destructors, while their own parts still exist.
  void ShutDown();

 private:
  TALOWAudioSourcePin FOutputPin;
  TALOptionalAudioFormat FAudioFormat;
};
