// The file player's base: a media graph decodes a file, three sample grabbers turn what it
// delivers into stream messages on the output pins. It holds the public state (Enabled,
// Paused, Loop, FileName, Opened), pause and resume, the graph's events and the delivery of
// the progress and stop events, which always reach the user-interface thread through its
// queue, also when the application's own call causes them. What depends on the kind of media
// is left to the descendant (the audio player).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALOggPlayer.h"
#include "audio_chain/DSGraph.h"
#include "audio_chain/LPProgressEvent.h"
#include "audio_chain/MLDSSampleGrabbers.h"
#include "audio_chain/VLDSManualTimer.h"
#include "platform/pack/OWClockPins.h"
#include "platform/pack/OWTimeRangePins.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLStringPins.h"

// Declares the file player as a lock component whose simple settings are read and written under
// its one lock through LockedRead and GuardedSet. Its two playback properties, rate and prefill,
// hold a reference back to the player and use the same locked helpers. The player owns the graph
// wrapper, the graph object it shares with the three grabbers, and the grabbers themselves, which
// feed the audio, raw and text source pins. Every public call except Open is non-virtual. Each
// step that depends on the graph's content (building, starting, stopping, reporting position,
// dispatching pin operations) is a pure virtual that the descendant must supply.
class TMLDSPlayer;
using TSLTextCaptionEvent = std::function<void(TObject* Sender, const std::string& Text)>;

// Base of the playback settings: it keeps a reference to the player, so the player must outlive
// it, which holds here because the player keeps both properties as members.
class TDSPlaybackProperty : public TLPOptionalSettingProperty {
 public:
  explicit TDSPlaybackProperty(TMLDSPlayer& APlayer);
  TMLDSPlayer& GetPlayer() const { return FPlayer; }

 private:
  TMLDSPlayer& FPlayer;
};

class TDSPlaybackRate final : public TDSPlaybackProperty {
 public:
  using TDSPlaybackProperty::TDSPlaybackProperty;
  double GetRate() const { return LockedRead(FRate); }
  void SetRate(double AValue) { GuardedSet(FRate, AValue); }
  double GetCurrentRate() const;
  void Assign(const TDSPlaybackRate& ASource);

 private:
  // Starts at 1.0 and is read and written only through the locked helpers above.
  double FRate = 1.0;
};

class TDSPlaybackPrefill final : public TDSPlaybackProperty {
 public:
  using TDSPlaybackProperty::TDSPlaybackProperty;
  std::int64_t GetInterval() const { return LockedRead(FInterval); }
  void SetInterval(std::int64_t AValue) { GuardedSet(FInterval, AValue); }
  std::int64_t GetCurrentInterval() const;
  void Assign(const TDSPlaybackPrefill& ASource);

 private:
  // Starts at 0 and is read and written only through the locked helpers above.
  std::int64_t FInterval = 0;
};

class TMLDSPlayer : public TLockComponent {
 public:
  explicit TMLDSPlayer(TComponent* AOwner = nullptr);
  ~TMLDSPlayer() override;

  virtual bool Open();
  void Close();
  // Start and Stop only set Enabled to true or false, so they follow the same thread rule as
  // SetEnabled.
  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  void Pause();
  void Resume();
  // Runs one Clock step on the calling thread.
  void Pump() { Clock(); }

  bool GetEnabled() const { return LockedRead(FEnabled); }
  // Always applied on the user-interface thread: at once there, queued from elsewhere.
  void SetEnabled(bool AValue);
  std::string GetFileName() const { return LockedRead(FFileName); }
  void SetFileName(const std::string& AValue);
  bool GetPaused() const { return LockedRead(FPaused); }
  void SetPaused(bool AValue);
  // Read from the graph object's atomic flag rather than under the component lock, so the grabber
  // threads and this getter see the same value.
  bool GetOpened() const { return FGraphObject.GetOpened(); }
  void SetOpened(bool AValue);
  bool GetLoop() const { return LockedRead(FLoop); }
  void SetLoop(bool AValue) { GuardedSet(FLoop, AValue); }
  bool GetRestartOnNewFile() const { return LockedRead(FRestartOnNewFile); }
  void SetRestartOnNewFile(bool AValue) { GuardedSet(FRestartOnNewFile, AValue); }
  std::uint32_t GetPumpPriority() const { return LockedRead(FPumpPriority); }
  void SetPumpPriority(std::uint32_t AValue) { GuardedSet(FPumpPriority, AValue); }
  bool GetExtractRawAudio() const { return LockedRead(FExtractRawAudio); }
  void SetExtractRawAudio(bool AValue) { GuardedSet(FExtractRawAudio, AValue); }
  TSLClockSource GetClockSource() const { return LockedRead(FClockSource); }
  void SetClockSource(TSLClockSource AValue);
  // Each event setter replaces its handler under the component lock, so a reader on another thread
  // never sees a half-written handler.
  void SetOnProgress(TLPProgressEvent AEvent) { SLLockedStore(GetLock(), FOnProgress, std::move(AEvent)); }
  void SetOnStop(TNotifyEvent AEvent) { SLLockedStore(GetLock(), FOnStop, std::move(AEvent)); }
  void SetOnCaptionText(TSLTextCaptionEvent AEvent) { SLLockedStore(GetLock(), FOnCaptionText, std::move(AEvent)); }

  // 40 zero bytes until the graph is opened.
  TALWaveFormatExtensible GetWaveFormat();

  // These references stay valid for the player's whole life, because the pins, graph and
  // properties are members built with it.
  TALOWAudioSourcePin& GetAudioOutputPin() { return FAudioOutputPin; }
  TSLOWBinarySourcePin& GetRawAudioOutputPin() { return FRawAudioOutputPin; }
  TSLOWStringSourcePin& GetTextOutputPin() { return FTextOutputPin; }
  TOWInt64TimeRangedStatePin& GetProgressPin() { return FProgressPin; }
  TOWClockMultiSinkPin& GetClockPin() { return FClockPin; }
  TDSGraph& GetGraph() { return FGraph; }
  TDSPlaybackRate& GetPlaybackRate() { return FPlaybackRate; }
  TDSPlaybackPrefill& GetPlaybackPrefill() { return FPlaybackPrefill; }
  bool GetIsPump() const { return LockedRead(FIsPump); }

  const std::shared_ptr<dshow::IMediaSeeking>& MediaSeeking() const { return FMediaSeeking; }

 protected:
  // These are the descendant's hooks, called from the base's public calls and graph events; every
  // pure one must be overridden.
  virtual void OnProgressEvent(std::int64_t AValue) = 0;
  virtual void SetEnabledInt(bool AValue) = 0;
  virtual void SetFileNameInt(const std::string& AValue) = 0;
  virtual void DisconnectInterfaces();
  virtual void IntStop(bool ASendStop, bool AEndStop, bool AClose) = 0;
  virtual void TryStart(bool AOptionalRestart) = 0;
  virtual void TimerClock(bool AWait) = 0;
  // Empty by default, for descendants that need no work when the clock source changes.
  virtual void ResetClockSource() {}
  virtual void SendPauseOperation() = 0;
  virtual bool BuildGraph() = 0;
  virtual void ReportPosition() = 0;
  virtual void ResetPosition(bool AStartRun) = 0;
  virtual void SendResumeOutput() = 0;
  virtual void DoThreadBufferProcessed() {}
  virtual void DoThreadNewBuffer() {}
  virtual TOWNotifyResult DispatchOperation(const IOWNotifyOperation& AOperation) = 0;

  void GraphNotify(long AEvent);
  void PostEndOfStream();
  void SyncReportPosition(std::int64_t APosition, std::int64_t AStop, double AStopTime);
  // Queues OnStop; a stop of an earlier stream is dropped when it comes after a new start.
  void PostStopNotify();
  void GetMediaControlInterfaces();
  void ApplyPlaybackSettings();
  bool ClockIsExternal() const;
  void Clock();
  void DestroyGraph();
  void IntGetWaveFormat(TALWaveFormatExtensible& AFormat);
  void SendClockNeeded(bool AValue);
  // Drops the queued progress and stop calls of the stream that ends.
  void NewStreamGeneration() { ++FGeneration; }

  TALOWAudioSourcePin FAudioOutputPin;
  TSLOWBinarySourcePin FRawAudioOutputPin;
  TSLOWStringSourcePin FTextOutputPin;
  // Declared before FGraphObject, which keeps a pointer to it, so it is built first and destroyed
  // after it.
  TDSGraph FGraph;
  TNotifyEvent FOnStop;
  std::shared_ptr<dshow::IMediaSeeking> FMediaSeeking;
  std::shared_ptr<dshow::IMediaFilter> FMediaFilter;
  std::shared_ptr<dshow::IBaseFilter> FNullAudioRenderer, FNullTextRenderer;
  TDSPlaybackRate FPlaybackRate;
  TDSPlaybackPrefill FPlaybackPrefill;
  std::uint32_t FAudioCodec = 0;
  std::string FAudioFilterName;
  // Shared by reference with the three grabbers; its atomic flags let their threads check Opened
  // and Running without taking the component lock.
  TMLDSGraphObject FGraphObject;
  // One owned grabber per output pin; each grabber's destructor stops its worker before the
  // grabber is freed.
  std::unique_ptr<TMLTextSampleGrabber> FTextSampleGrabber;
  std::unique_ptr<TMLAudioSampleGrabber> FAudioSampleGrabber;
  std::unique_ptr<TMLRawSampleGrabber> FRawAudioSampleGrabber;
  bool FEnabled = true;
  bool FRestartOnNewFile = true;
  bool FLoop = false;
  bool FPaused = false;
  bool FIntRunning = false;
  TSLClockSource FClockSource = csAuto;
  std::uint32_t FPumpPriority = 0;
  std::string FFileName;
  TLPProgressEvent FOnProgress;
  std::unique_ptr<TVLDSManualTimer> FManualTimer;
  bool FIsPump = true;
  TObject* FMasterPump = nullptr;
  TOWBasicPin* FPumpPin = nullptr;
  std::uint32_t FLastOperationID = 0;
  bool FFirstRequest = true;
  dshow::Event FPumpEvent{true};
  bool FExtractRawAudio = false;
  TSLTextCaptionEvent FOnCaptionText;
  TOWInt64TimeRangedStatePin FProgressPin;
  TOWClockMultiSinkPin FClockPin;
  // Atomic, so it can be bumped and read without the component lock; at 64 bits it does not wrap
  // in practice.
  std::atomic<std::uint64_t> FGeneration{0};
};
