/*
 * Reads an Ogg file and sends its packets, without decoding, one per pump down a binary output
 * pin, while counting a packet position and reporting progress. Open scans the whole file to count
 * packets and then rewinds. Starting either runs the player's own clock or registers with a master
 * pump found through a pump request. Stops are posted to the user-interface thread and run through
 * DoStop and MainIntStop, which close the stream. FGeneration is shared by every posted stop and
 * progress report: a report or stop posted for a stream that was closed, reopened or stopped by a
 * call since then does nothing.
 */
#include "audio_chain/ALOggPlayer.h"

#include <cmath>

#include "audio_chain/ALOggPacket.h"
#include "platform/pack/SLMainThread.h"

// Example: with start 0 and stop 100, SetStartSample(150) stores 150 and raises the stop to 150.
// The stop is only touched when GuardedSet reports that the start was set.
void TALAudioPlayerSegment::SetStartSample(std::int64_t AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (AValue < 0) AValue = 0;
  if (GuardedSet(FStartSample, AValue) && FStopSample < FStartSample) GuardedSet(FStopSample, FStartSample);
}

// Example: with start 50 and stop 100, SetStopSample(20) stores 20 and lowers the start to 20.
void TALAudioPlayerSegment::SetStopSample(std::int64_t AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (AValue < 0) AValue = 0;
  if (GuardedSet(FStopSample, AValue) && FStartSample > FStopSample) GuardedSet(FStartSample, FStopSample);
}

void TALAudioPlayerSegment::Assign(const TALAudioPlayerSegment& ASource) {
  SetEnabled(ASource.GetEnabled());
  SetStopSample(ASource.GetStopSample());
  SetStartSample(ASource.GetStartSample());
}

TALOggPlayer::TALOggPlayer(TComponent* AOwner)
    : TLockComponent(AOwner),
      FOutputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                              const IOWNotifyOperation& AOperation) { return AudioDispatchOperation(AOperation); }),
      FProgressPin(this),
      FClockPin(
          this,
          [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
            return ClockDispatchOperation(AOperation);
          },
          [this](std::int32_t) { OnClockEvent(); }),
      FEnabled(true),
      FPlaySegment(this, nullptr, GetLock()),
      FTickSource(&TSLRealTickSource::Default()) {
  FOutputPin.AddFunctionalSource(FClockPin);
  FProgressPin.AddFunctionalSource(FClockPin);
}

// FDestroying keeps OnStop from firing during destruction. The queued user-interface calls capture
// this, so they are dropped last, once nothing can queue new ones.
TALOggPlayer::~TALOggPlayer() {
  FDestroying = true;
  MainIntStop({true, true, false});
  FOutputPin.DisconnectAll();
  Close();
  ReleaseClock();
  TSLMainThreadQueue::Instance().DropPending(this);
}

void TALOggPlayer::Error(const std::string& AMessage, int AErrorCode) {
  TSLErrorEvent handler = FOnError;
  SLReportError(handler, this, AMessage, AErrorCode);
}

// Open scans every page of the first logical stream and counts the packets it yields into FLength.
// It then rewinds the file, resets both libogg states and fits the segment to that count. An empty
// FileName returns false without reporting an error.
bool TALOggPlayer::Open() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FOpened) return true;
  FFirstRequest = true;
  if (FFileName.empty()) return false;
  std::FILE* file = std::fopen(FFileName.c_str(), "rb");
  if (!file) {
    Error("Can't open file : " + FFileName + " .", 0);
    return false;
  }
  FFileStream.reset(file);
  try {
    FSyncState = VorbisDLL::DLL_Getogg_sync_stateStruct();
    VorbisDLL::ogg_sync_init(FSyncState);
    FStreamState = VorbisDLL::DLL_GetOggStreamStateStruct();
    VorbisDLL::ogg_stream_init(FStreamState, -1);
    FOggPage = VorbisDLL::DLL_Getogg_pageStruct();
    FLength = 0;
    FSerialNo = -1;
    bool firstPage = true;
    for (;;) {
      // Each time no whole page is buffered, more bytes are read. The scan ends at the end of the
      // file, when GetData returns -1.
      if (VorbisDLL::ogg_sync_pageout(FSyncState, FOggPage) != 1) {
        if (GetData() < 0) break;
        continue;
      }
      // The first page fixes the serial number. Pages of any other serial are then refused by
      // pagein.
      if (firstPage) {
        firstPage = false;
        FSerialNo = VorbisDLL::ogg_page_serialno(FOggPage);
        VorbisDLL::ogg_stream_reset_serialno(FStreamState, FSerialNo);
      }
      // A page of another logical stream (a chained or multiplexed file) is refused here.
      if (VorbisDLL::ogg_stream_pagein(FStreamState, FOggPage) == -1) throw ESLException("ogg_stream_pagein failed.");
      for (;;) {
        const int result = VorbisDLL::ogg_stream_packetout(FStreamState, &FOggPacket);
        // 0 means the page is used up. -1 marks a gap and is not counted as a packet.
        if (result == 0) break;
        if (result == 1) ++FLength;
      }
    }
    std::fseek(FFileStream.get(), 0, SEEK_SET);
    VorbisDLL::ogg_sync_reset(FSyncState);
    VorbisDLL::ogg_stream_reset(FStreamState);
  } catch (...) {
    // A failed scan leaves nothing open behind it.
    FreeStates();
    FFileStream.reset();
    throw;
  }
  // Example: 50 packets with a 0..100 segment gives start 0 and stop 49. Without a segment, a file
  // of 0 packets gets stop -1, which is why FCountedStop is kept separately.
  if (FPlaySegment.GetEnabled()) {
    FStartSample = std::min(FPlaySegment.GetStartSample(), FLength - 1);
    FStopSample = std::min(FPlaySegment.GetStopSample(), FLength - 1);
    FCountedStop = true;
  } else {
    FStartSample = 0;
    FStopSample = FStreaming ? -1 : FLength - 1;
    FCountedStop = !FStreaming;
  }
  ResetPosition();
  // Interval in 100 ns units, derived from the rate and the buffer size. Example: rate 10000 and
  // buffer 1024 give 9999999 / 9.765625 = 1023999.9, which rounds to 1024000, about 102.4 ms.
  FFrameDelay = FRate > 0 && FBufferSize > 0
                    ? static_cast<std::int64_t>(std::nearbyint(9999999.0 / (double(FRate) / double(FBufferSize))))
                    : 0;
  FSample = FStartSample;
  FOpened = true;
  // Raising the generation here makes reports and stops queued for an earlier stream be ignored.
  ++FGeneration;
  return true;
}

void TALOggPlayer::FreeStates() {
  // Each record is freed once, whichever of the two ways to Close gets here first; with no
  // record (the library could not be loaded) the library is not asked at all.
  if (FStreamState) VorbisDLL::DLL_FreeStruct(FStreamState);
  FStreamState = nullptr;
  if (FSyncState) VorbisDLL::DLL_FreeStruct(FSyncState);
  FSyncState = nullptr;
  if (FOggPage) VorbisDLL::DLL_FreeStruct(FOggPage);
  FOggPage = nullptr;
  FOggPacket = ogg_packet{};
}

void TALOggPlayer::Close() {
  {
    // Closed by the application: nothing still queued of this stream is wanted.
    std::lock_guard<ISLLock> guard(GetLock());
    ++FGeneration;
  }
  CloseStream();
}

void TALOggPlayer::CloseStream() {
  // Stop disables the player, which runs the stop path, before the states are freed.
  Stop();
  std::lock_guard<ISLLock> guard(GetLock());
  if (FSyncState || FStreamState || FOggPage) FreeStates();
  FFileStream.reset();
  FOpened = false;
}

bool TALOggPlayer::GetOpened() const { return LockedRead(FOpened); }

void TALOggPlayer::SetOpened(bool AValue) {
  if (AValue) {
    Open();
  } else {
    Close();
  }
}

// Returns the number of bytes appended to the sync state. It returns -1 at the end of the file, on
// a read of 0 bytes, or when there is no file, no state or no buffer size.
int TALOggPlayer::GetData() {
  if (!FFileStream || !FSyncState || FBufferSize <= 0) return -1;
  char* buffer = VorbisDLL::ogg_sync_buffer(FSyncState, FBufferSize);
  if (!buffer) return -1;
  const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(FBufferSize), FFileStream.get());
  if (count == 0) return -1;
  VorbisDLL::ogg_sync_wrote(FSyncState, static_cast<long>(count));
  return static_cast<int>(count);
}

// Rewinds the file and drains any packets and pages still buffered. This makes the next
// GenerateSoundFrame start from the first page.
void TALOggPlayer::ResetPosition() {
  if (FFileStream) std::fseek(FFileStream.get(), 0, SEEK_SET);
  if (FStreamState) {
    while (VorbisDLL::ogg_stream_packetout(FStreamState, &FOggPacket) != 0) {
    }
  }
  if (FSyncState) {
    while (VorbisDLL::ogg_sync_pageout(FSyncState, FOggPage) == 1) {
    }
  }
}

bool TALOggPlayer::ExternallyClocked() const {
  return FClockSource == csExternal || (FClockSource == csAuto && FClockPin.IsConnected());
}

// As its own pump, either under an external clock or when the pump request comes back naming this
// player, it runs its own clock. Otherwise it records the master. FInStartPump is cleared on both
// the normal and the exceptional exit.
void TALOggPlayer::TryStart(bool AOptionalRestart) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (ExternallyClocked()) {
    FIsPump = true;
    IntStart(AOptionalRestart);
    return;
  }
  auto request = std::make_shared<TOWPumpRequestOperation>(this, ptSlave, FPumpPriority, 1.0);
  FOutputPin.Notify(request);
  if (request->GetPump() == this) {
    FIsPump = true;
    IntStart(AOptionalRestart);
    return;
  }
  FIsPump = false;
  FMasterPump = request->GetPump();
  FInStartPump = true;
  try {
    IntStart(AOptionalRestart);
  } catch (...) {
    FInStartPump = false;
    throw;
  }
  FInStartPump = false;
}

void TALOggPlayer::IntStart(bool AOptionalRestart) {
  std::lock_guard<ISLLock> guard(GetLock());
  const bool opened = Open();
  // The start messages go out only for a stream that opened, and only on a forced restart or when
  // it is not already running.
  if (opened && (AOptionalRestart || !FRunning)) {
    FOutputPin.Notify(std::make_shared<TOWStartSampleRateOperation>(FRate));
    if (!FIsPump && !ExternallyClocked()) FOutputPin.Notify(std::make_shared<TOWStartPumpOperation>(FMasterPump));
  }
  // A rate or buffer size of 0 leaves FFrameDelay at 0, so the clock falls back to an interval of
  // 10.
  if (FFrameDelay == 0) FFrameDelay = 10;
  if (opened && FOpened && !FPaused) CreateClock();
  FFirstBuffer = true;
  // Only a stream that started counts as running: after a failed open the next start sends
  // its start message.
  if (opened) FRunning = true;
}

void TALOggPlayer::CreateClock() {
  if (!FIsPump || ExternallyClocked() || FClockGen) return;
  FClockGen = std::make_unique<TSLClockGen>(
      FFrameDelay,
      [this] {
        std::lock_guard<ISLLock> guard(GetLock());
        if (!FPaused && FOpened) IntPump();
      },
      *FTickSource);
}

void TALOggPlayer::ReleaseClock() {
  std::unique_ptr<TSLClockGen> clock;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    clock.swap(FClockGen);
  }
  if (clock) {
    // Its tick takes the component lock: never wait for it holding that lock.
    TSLUnlockAll released(GetLock());
    clock.reset();
  }
}

void TALOggPlayer::MasterPump(TObject* ASender, std::uint32_t AOperationID) {
  // One pump per operation: a repeated operation ID from the master is ignored. FFirstRequest lets
  // the first request through even when its ID equals the stored one, which starts at 0. Example:
  // the IDs 5, 5, 6 cause two pumps.
  if (!FIsPump && ASender == FMasterPump && (AOperationID != FLastOperationID || FFirstRequest)) IntPump();
  FFirstRequest = false;
  FLastOperationID = AOperationID;
}

void TALOggPlayer::IntPump() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FEnabled) return;
  if (FPaused) {
    // A pump requested while paused during a start is saved: Resume later runs FPumpCounter pumps.
    if (FInStartPump) FPumpCounter = 2;
    return;
  }
  if (FOpened) {
    if (auto block = GenerateSoundFrame()) FOutputPin.SubmitBuffer(std::move(block));
  }
  // FSample was already advanced past the packet just sent. Example: with stop 49, sending packet
  // 49 leaves FSample at 50, so the stream either loops back to the start or ends with the
  // end-stop flags.
  if (FCountedStop && FSample > FStopSample) {
    if (FLoop) {
      FSample = FStartSample;
      ResetPosition();
    } else {
      FSample = FStopSample;
      IntStop({FRestartOnNewFile, true, true});
    }
  }
}

std::shared_ptr<TSLGenericBuffer> TALOggPlayer::GenerateSoundFrame() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FOutputPin.IsConnected()) return nullptr;
  if (!FEnabled || !FStreamState) return std::make_shared<TSLGenericBuffer>(0);
  // Returns at most one packet. A result of 0 pulls pages, reading more of the file as needed. The
  // end of the file and a page that pagein refuses each yield an empty block.
  for (;;) {
    const int result = VorbisDLL::ogg_stream_packetout(FStreamState, &FOggPacket);
    if (result == 1) break;
    if (result == -1) continue;  // a gap in the page sequence
    for (;;) {
      if (VorbisDLL::ogg_sync_pageout(FSyncState, FOggPage) == 1) break;
      if (GetData() < 0) return std::make_shared<TSLGenericBuffer>(0);
    }
    if (VorbisDLL::ogg_stream_pagein(FStreamState, FOggPage) != 0) return std::make_shared<TSLGenericBuffer>(0);
  }
  // The block is built first: the packet's bytes live in the stream state, which a loop's
  // reset empties.
  auto block = ALMakeOggPacketBlock(FOggPacket);
  if (FOggPacket.e_o_s) {
    if (FLoop) {
      ResetPosition();
    } else {
      // The stop of the end of the stream, with the flags of an end stop.
      const TStopFlags flags{FRestartOnNewFile, true, true};
      const std::uint64_t generation = FGeneration;
      // An end stop does not raise the generation, so the progress reports already queued for this
      // stream are still delivered.
      MainThreadExecute(this, true, [this, flags, generation] { DoStop(flags, generation); });
    }
  }
  ++FSample;
  ReportProgress();
  return block;
}

void TALOggPlayer::ReportProgress() {
  // The pin gets the position at once, on the pumping thread. The event gets a snapshot of the
  // values, queued for the user-interface thread.
  FProgressPin.Submit(static_cast<double>(FSample), static_cast<double>(FStartSample),
                      static_cast<double>(FStopSample));
  if (!FOnProgress) return;
  TLPProgressEvent handler = FOnProgress;
  const std::int64_t start = FStartSample, stop = FStopSample, current = FSample;
  const std::uint64_t generation = FGeneration;
  MainThreadExecute(this, false, [this, handler, start, stop, current, generation] {
    {
      // A report of a stream that was stopped, closed or opened again since is dropped; the
      // reports of a stream that ended by itself still come.
      std::lock_guard<ISLLock> guard(GetLock());
      if (generation != FGeneration) return;
    }
    handler(this, start, stop, current);
  });
}

// The stop is posted, not run here, tagged with the generation current now. A player that is not
// open posts nothing.
void TALOggPlayer::IntStop(TStopFlags AFlags) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FOpened) return;
  const std::uint64_t generation = FGeneration;
  MainThreadExecute(this, false, [this, AFlags, generation] { DoStop(AFlags, generation); });
}

void TALOggPlayer::DoStop(TStopFlags AFlags, std::uint64_t AGeneration) {
  {
    // A stop posted for a stream that has ended meanwhile (the file was closed and maybe
    // opened again) does not touch the stream running now.
    std::lock_guard<ISLLock> guard(GetLock());
    if (AGeneration != FGeneration) return;
  }
  // When AGeneration no longer matches after the stop, Enabled is left as it is.
  MainIntStop(AFlags);
  if (AFlags.IsEndStop) {
    std::lock_guard<ISLLock> guard(GetLock());
    if (AGeneration == FGeneration) FEnabled = false;
  }
}

void TALOggPlayer::MainIntStop(TStopFlags AFlags) {
  // The stop lock lets only one stop run at a time. The component lock is taken only in short
  // sections, so OnStop and the clock release run without it.
  std::lock_guard<TSLLock> stop(GetStopLock());
  TNotifyEvent onStop;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    if (!FOpened) return;
    FFirstRequest = true;
    onStop = FOnStop;
    // Stops other than a stream's own end cut off everything already queued for the stream.
    if (!AFlags.IsEndStop) ++FGeneration;
  }
  if (onStop && !FDestroying) onStop(this);
  if (AFlags.DestroyTimer) ReleaseClock();
  {
    std::lock_guard<ISLLock> guard(GetLock());
    // SendStop tells the output that the stream stopped, either as an end stop or as a plain stop.
    // It also clears FRunning, so the next start sends its start message again.
    if (AFlags.SendStop) {
      if (AFlags.IsEndStop) {
        FOutputPin.EndStop();
      } else {
        FOutputPin.Stop();
      }
      FRunning = false;
    }
    // Closed before Close's own stop runs, so that stop finds nothing left to stop: one stop
    // event and one stop message per stream.
    FOpened = false;
  }
  CloseStream();
}

void TALOggPlayer::SetEnabled(bool AValue) {
  GuardedSet(FEnabled, AValue, [this] { EnabledChanged(); });
}

// Disabling stops with a stop message and releases the clock. Enabling tries to start, and turns
// Enabled back off when the start throws or the file did not open, for example with an empty
// FileName.
void TALOggPlayer::EnabledChanged() {
  if (!FEnabled) {
    MainIntStop({true, true, false});
    return;
  }
  try {
    TryStart(false);
  } catch (...) {
    // The player did not start: the next Start tries again.
    FEnabled = false;
    throw;
  }
  if (!FOpened) FEnabled = false;
}

void TALOggPlayer::SetFileName(const std::string& AValue) {
  GuardedSet(FFileName, AValue, [this] {
    if (!FEnabled) return;
    // With RestartOnNewFile, the old stream gets a full stop with a stop message before the start.
    // Without it, a flagless stop is posted and the start follows at once.
    if (FRestartOnNewFile) {
      SetEnabled(false);
      SetEnabled(true);
    } else {
      IntStop({false, false, false});
      TryStart(false);
    }
  });
}

void TALOggPlayer::Pause() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FPaused) return;
  FPaused = true;
  // Downstream hears of the pause only while enabled. The clock is released either way.
  if (FEnabled) FOutputPin.Notify(std::make_shared<TOWSLPauseOperation>());
  ReleaseClock();
}

void TALOggPlayer::Resume() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FPaused) return;
  FPaused = false;
  if (!FEnabled) return;
  FOutputPin.Notify(std::make_shared<TOWSLResumeOperation>());
  // The pumps saved while paused, at most FPumpCounter of them, run now.
  if (FOpened) CreateClock();
  while (FPumpCounter > 0) {
    --FPumpCounter;
    IntPump();
  }
}

void TALOggPlayer::SetPaused(bool AValue) {
  if (AValue == GetPaused()) return;
  if (AValue) {
    Pause();
  } else {
    Resume();
  }
}

void TALOggPlayer::Pump() {
  std::lock_guard<ISLLock> guard(GetLock());
  // While the player's own clock is running and it is not paused, a manual pump is ignored.
  if (ExternallyClocked() || FPaused) IntPump();
}

TOWNotifyResult TALOggPlayer::AudioDispatchOperation(const IOWNotifyOperation& AOperation) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (AOperation->Is<TOWStartSampleRateOperation>()) {
    // Every case except the master pump forwards the operation down the output after handling it.
    IntStart(false);
    return FOutputPin.Notify(AOperation);
  }
  if (AOperation->Is<TOWStopOperation>()) {
    IntStop({true, true, false});
    return FOutputPin.Notify(AOperation);
  }
  if (const auto* pump = AOperation->As<TOWMasterPumpOperation>()) {
    MasterPump(pump->GetPump(), AOperation->GetOperationID());
    // Master pump operations are consumed here and not forwarded.
    return {};
  }
  if (AOperation->Is<TOWQueryStreamOperation>()) {
    // A disabled player, or one with no file name, first sends an ignore-stream message, so the
    // query's receivers can tell this source will send nothing.
    if (!FEnabled || FFileName.empty()) FOutputPin.Notify(std::make_shared<TOWIgnoreStreamOperation>());
    return FOutputPin.Notify(AOperation);
  }
  return FOutputPin.Notify(AOperation);
}

TOWNotifyResult TALOggPlayer::ClockDispatchOperation(const IOWNotifyOperation&) {
  bool needed;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    // Whatever clock operation arrives, the answer is only whether a clock is needed, which is
    // true while the player is enabled and not paused.
    needed = FEnabled && !FPaused;
  }
  return FClockPin.Notify(std::make_shared<TOWClockNeededOperation>(needed));
}

void TALOggPlayer::OnClockEvent() {
  std::lock_guard<ISLLock> guard(GetLock());
  // A clock event pumps when the player is paused, or when it is the pump and is clocked from
  // outside.
  if (FPaused || (FIsPump && ExternallyClocked())) IntPump();
}
