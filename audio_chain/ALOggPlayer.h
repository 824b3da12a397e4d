#pragma once
// The Ogg reader: reads an Ogg file and sends its packets, one per request, down a binary pin
// as Ogg packet blocks (ALOggPacket.h). It does not decode; the Vorbis decoder behind it
// claims its pump and pulls packets on its own clock. Positions count Ogg packets, header
// packets included: opening scans the whole file and counts them.
//
// Events: OnProgress(start, stop, current packet) after every packet, OnStop at a stop. Both
// run on the user-interface thread: at once when the application's own call causes them,
// queued (in order) when packets are produced on the decoder's pump thread. A queued report
// of a stream that a call or a stop message ended, or that was opened again, is dropped; the
// last reports of a stream that ended by itself still come.
//
// Libogg is reached through libVorbisDLL.so (VorbisDLL.h). Everything touching the file and
// the libogg states runs under the component lock; stops run under the stop lock.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "audio_chain/LPProgressEvent.h"
#include "audio_chain/VorbisDLL.h"
#include "platform/pack/OWClockPins.h"
#include "platform/pack/SLBuffers.h"
#include "platform/pack/OWValuePins.h"
#include "platform/pack/SLClock.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLFilterThread.h"
#include "platform/pack/SLStreamPins.h"

enum TSLClockSource : int { csAuto, csInternal, csExternal };

// Optional start/stop packet numbers (off by default; this program never enables it).
class TALAudioPlayerSegment : public TDisabledPersistent {
 public:
  using TDisabledPersistent::TDisabledPersistent;
  std::int64_t GetStartSample() const { return LockedRead(FStartSample); }
  std::int64_t GetStopSample() const { return LockedRead(FStopSample); }
  // Below 0 is stored as 0; a stop below the new start is raised to it.
  void SetStartSample(std::int64_t AValue);
  // Below 0 is stored as 0; a start above the new stop is lowered to it.
  void SetStopSample(std::int64_t AValue);
  void Assign(const TALAudioPlayerSegment& ASource);

 private:
  std::int64_t FStartSample = 0;
  std::int64_t FStopSample = 100;
};

class TALOggPlayer : public TLockComponent {
 public:
  explicit TALOggPlayer(TComponent* AOwner = nullptr);
  ~TALOggPlayer() override;

  TSLOWBinarySourcePin& GetOutputPin() { return FOutputPin; }
  // Position with range (packets), for controls.
  TOWRealValueWithRangeSourcePin& GetProgressPin() { return FProgressPin; }
  TOWClockMultiSinkPin& GetClockPin() { return FClockPin; }

  // Opens and scans FileName; true when open. Raises ESLException for an unopenable file
  // ("Can't open file : <name> . - 0 - 0" without an OnError handler) and for a page of
  // another logical stream ("ogg_stream_pagein failed.", chained or multiplexed files),
  // after closing the file.
  bool Open();
  // Stops, then frees the libogg states and the file. Safe to call again. Progress reports
  // of the stream still queued are dropped.
  void Close();
  bool GetOpened() const;
  void SetOpened(bool AValue);

  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  void Pause();
  void Resume();
  bool GetPaused() const { return LockedRead(FPaused); }
  void SetPaused(bool AValue);
  // One packet when externally clocked or paused (a manual pump).
  void Pump();

  bool GetEnabled() const { return LockedRead(FEnabled); }
  void SetEnabled(bool AValue);
  std::string GetFileName() const { return LockedRead(FFileName); }
  void SetFileName(const std::string& AValue);

  std::int32_t GetRate() const { return LockedRead(FRate); }
  void SetRate(std::int32_t AValue) { SLLockedStore(GetLock(), FRate, AValue); }
  std::int32_t GetBufferSize() const { return LockedRead(FBufferSize); }
  void SetBufferSize(std::int32_t AValue) { SLLockedStore(GetLock(), FBufferSize, AValue); }
  bool GetLoop() const { return LockedRead(FLoop); }
  void SetLoop(bool AValue) { SLLockedStore(GetLock(), FLoop, AValue); }
  TSLClockSource GetClockSource() const { return LockedRead(FClockSource); }
  void SetClockSource(TSLClockSource AValue) { SLLockedStore(GetLock(), FClockSource, AValue); }
  std::uint32_t GetPumpPriority() const { return LockedRead(FPumpPriority); }
  void SetPumpPriority(std::uint32_t AValue) { SLLockedStore(GetLock(), FPumpPriority, AValue); }
  bool GetStreaming() const { return LockedRead(FStreaming); }
  void SetStreaming(bool AValue) { SLLockedStore(GetLock(), FStreaming, AValue); }
  bool GetRestartOnNewFile() const { return LockedRead(FRestartOnNewFile); }
  void SetRestartOnNewFile(bool AValue) { SLLockedStore(GetLock(), FRestartOnNewFile, AValue); }
  TALAudioPlayerSegment& GetPlaySegment() { return FPlaySegment; }
  void SetPlaySegment(const TALAudioPlayerSegment& AValue) { FPlaySegment.Assign(AValue); }

  void SetOnProgress(TLPProgressEvent AEvent) { SLLockedStore(GetLock(), FOnProgress, std::move(AEvent)); }
  void SetOnStop(TNotifyEvent AEvent) { SLLockedStore(GetLock(), FOnStop, std::move(AEvent)); }
  void SetOnError(TSLErrorEvent AEvent) { SLLockedStore(GetLock(), FOnError, std::move(AEvent)); }

  // The time source of the player's own clock (the process's 1 ms timer by default).
  void SetTickSource(TSLTickSource& ASource) { SLLockedStore(GetLock(), FTickSource, &ASource); }

  // Packets counted by Open; the segment; the current packet number.
  std::int64_t GetLength() const { return LockedRead(FLength); }
  std::int64_t GetStartSample() const { return LockedRead(FStartSample); }
  std::int64_t GetStopSample() const { return LockedRead(FStopSample); }
  std::int64_t GetSample() const { return LockedRead(FSample); }
  // Interval of the player's own clock, 100 ns units.
  std::int64_t GetFrameDelay() const { return LockedRead(FFrameDelay); }
  bool GetIsPump() const { return LockedRead(FIsPump); }

 protected:
  // Produces at most one block: the next packet, an empty block at the end of the data or
  // for a refused page, or nothing while the output is not connected.
  virtual std::shared_ptr<TSLGenericBuffer> GenerateSoundFrame();

 private:
  struct TFileClose {
    void operator()(std::FILE* AFile) const { std::fclose(AFile); }
  };
  struct TStopFlags {
    bool SendStop = false;
    bool DestroyTimer = false;
    bool IsEndStop = false;
  };

  TOWNotifyResult AudioDispatchOperation(const IOWNotifyOperation& AOperation);
  TOWNotifyResult ClockDispatchOperation(const IOWNotifyOperation& AOperation);
  void OnClockEvent();
  void Error(const std::string& AMessage, int AErrorCode);
  int GetData();
  void ResetPosition();
  void FreeStates();
  void TryStart(bool AOptionalRestart);
  void IntStart(bool AOptionalRestart);
  bool ExternallyClocked() const;
  void CreateClock();
  void ReleaseClock();
  void MasterPump(TObject* ASender, std::uint32_t AOperationID);
  void IntPump();
  void IntStop(TStopFlags AFlags);
  void DoStop(TStopFlags AFlags, std::uint64_t AGeneration);
  void MainIntStop(TStopFlags AFlags);
  // Close without dropping the reports: also the end of a stream that ended by itself.
  void CloseStream();
  void EnabledChanged();
  void ReportProgress();

  TSLOWBinarySourcePin FOutputPin;
  TOWRealValueWithRangeSourcePin FProgressPin;
  TOWClockMultiSinkPin FClockPin;
  bool FEnabled = false;
  std::string FFileName;
  TSLClockSource FClockSource = csAuto;
  std::uint32_t FPumpPriority = 0;
  bool FRestartOnNewFile = true;
  bool FPaused = false;
  bool FLoop = false;
  TALAudioPlayerSegment FPlaySegment;
  std::int64_t FFrameDelay = 0;
  std::int32_t FRate = 10000;
  bool FStreaming = false;
  std::int64_t FStartSample = 0;
  std::int64_t FStopSample = -1;
  // Whether the packet count ends the stream: with Streaming it does not. Kept apart from
  // FStopSample, which is -1 for a file of 0 packets too.
  bool FCountedStop = false;
  std::int64_t FSample = 0;
  std::int64_t FLength = 0;
  TLPProgressEvent FOnProgress;
  TNotifyEvent FOnStop;
  TSLErrorEvent FOnError;
  TSLTickSource* FTickSource;
  std::unique_ptr<TSLClockGen> FClockGen;
  bool FOpened = false;
  bool FIsPump = false;
  TObject* FMasterPump = nullptr;
  bool FFirstRequest = true;
  bool FFirstBuffer = false;
  bool FRunning = false;
  std::uint32_t FLastOperationID = 0;
  bool FInStartPump = false;
  std::int32_t FPumpCounter = 0;
  std::int32_t FBufferSize = 1024;
  std::unique_ptr<std::FILE, TFileClose> FFileStream;
  ogg_sync_state* FSyncState = nullptr;
  ogg_stream_state* FStreamState = nullptr;
  ogg_page* FOggPage = nullptr;
  ogg_packet FOggPacket{};
  std::int32_t FSerialNo = -1;
  // Counts the opens and the stops other than a stream's own end: a posted stop or progress
  // report belongs to the stream it was posted for.
  std::uint64_t FGeneration = 0;
  bool FDestroying = false;
};
