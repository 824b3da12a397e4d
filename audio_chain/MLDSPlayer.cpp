/*
 * Drives a DirectShow playback graph whose sample grabbers feed the audio, raw audio and text
 * output pins. Pause, resume and clock-source changes run under the component lock and release it
 * around each graph control call. Graph events and player notifications are posted to the main
 * thread together with the stream generation read when they were posted. Close calls
 * NewStreamGeneration, and each posted call that finds a different generation does nothing.
 */
#include "audio_chain/MLDSPlayer.h"

#include <cmath>

#include "platform/pack/SLMainThread.h"

using namespace dshow;

// The player's lock is passed to the base, so property access takes the same lock as the player.
TDSPlaybackProperty::TDSPlaybackProperty(TMLDSPlayer& APlayer)
    : TLPOptionalSettingProperty(&APlayer, {}, APlayer.GetLock()), FPlayer(APlayer) {}

// Falls back to 1.0 both when there is no IMediaSeeking and when GetRate fails.
double TDSPlaybackRate::GetCurrentRate() const {
  double rate = 1.0;
  if (const auto& seeking = GetPlayer().MediaSeeking(); seeking && SUCCEEDED(seeking->GetRate(&rate))) return rate;
  return 1.0;
}

void TDSPlaybackRate::Assign(const TDSPlaybackRate& ASource) {
  SetUseCurrent(ASource.GetUseCurrent());
  SetRate(ASource.GetRate());
}

// The graph's preroll in reference-time units, or 0 without IMediaSeeking or when the query fails.
std::int64_t TDSPlaybackPrefill::GetCurrentInterval() const {
  std::int64_t preroll = 0;
  if (const auto& seeking = GetPlayer().MediaSeeking(); seeking && SUCCEEDED(seeking->GetPreroll(&preroll))) {
    return preroll;
  }
  return 0;
}

void TDSPlaybackPrefill::Assign(const TDSPlaybackPrefill& ASource) {
  SetUseCurrent(ASource.GetUseCurrent());
  SetInterval(ASource.GetInterval());
}

// All three output pins send their operations to DispatchOperation. The clock pin answers any
// notification by asking for a clock only while enabled and not paused, and each tick calls Clock.
// The graph object opens itself through Open.
TMLDSPlayer::TMLDSPlayer(TComponent* AOwner)
    : TLockComponent(AOwner),
      FAudioOutputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                   const IOWNotifyOperation& AOp) { return DispatchOperation(AOp); }),
      FRawAudioOutputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                      const IOWNotifyOperation& AOp) { return DispatchOperation(AOp); }),
      FTextOutputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                                  const IOWNotifyOperation& AOp) { return DispatchOperation(AOp); }),
      FGraph(this, GetLock(), [this](long AEvent, LONG_PTR, LONG_PTR) { GraphNotify(AEvent); }),
      FPlaybackRate(*this),
      FPlaybackPrefill(*this),
      FGraphObject(&FGraph, [this] { return Open(); }),
      FManualTimer(std::make_unique<TVLDSManualTimer>()),
      FProgressPin(this, [this](std::int64_t AValue) { OnProgressEvent(AValue); }),
      FClockPin(
          this,
          [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation&) {
            SendClockNeeded(GetEnabled() && !GetPaused());
            return TOWNotifyResult{};
          },
          [this](std::int32_t) { Clock(); }) {
  // Built in the body, after the graph object and pins they refer to have been constructed.
  FAudioSampleGrabber = std::make_unique<TMLAudioSampleGrabber>(
      FGraphObject, FAudioOutputPin, [this] { DoThreadBufferProcessed(); }, [this] { DoThreadNewBuffer(); });
  FTextSampleGrabber =
      std::make_unique<TMLTextSampleGrabber>(FGraphObject, FTextOutputPin, [this](const std::string& AText) {
        TSLTextCaptionEvent handler = SLLockedRead(GetLock(), FOnCaptionText);
        if (handler) handler(this, AText);
      });
  FRawAudioSampleGrabber = std::make_unique<TMLRawSampleGrabber>(FGraphObject, FRawAudioOutputPin);
  // All three outputs take the clock pin as their functional source.
  FAudioOutputPin.AddFunctionalSource(FClockPin);
  FRawAudioOutputPin.AddFunctionalSource(FClockPin);
  FTextOutputPin.AddFunctionalSource(FClockPin);
}

TMLDSPlayer::~TMLDSPlayer() {
  // The workers end before anything they call into goes.
  FAudioSampleGrabber.reset();
  FTextSampleGrabber.reset();
  FRawAudioSampleGrabber.reset();
  // Calls still queued for this player are dropped so none of them runs after it is gone.
  TSLMainThreadQueue::Instance().DropPending(this);
}

// An open graph returns true without being rebuilt; otherwise the result is whether BuildGraph
// managed to open it.
bool TMLDSPlayer::Open() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FGraphObject.GetOpened()) return true;
  FIsPump = true;
  BuildGraph();
  return FGraphObject.GetOpened();
}

void TMLDSPlayer::Close() {
  Stop();
  std::lock_guard<ISLLock> guard(GetLock());
  if (FGraphObject.GetOpened()) DestroyGraph();
  // The opened flag is cleared even when no graph was open.
  FGraphObject.SetOpened(false);
  // Progress and stop calls still queued belong to the closed file.
  NewStreamGeneration();
}

void TMLDSPlayer::SetEnabled(bool AValue) {
  MainThreadExecute(this, false, [this, AValue] { SetEnabledInt(AValue); });
}

void TMLDSPlayer::SetFileName(const std::string& AValue) { SetFileNameInt(AValue); }

void TMLDSPlayer::SetOpened(bool AValue) {
  // Repeating the current state does nothing, so a second close does not start a new stream
  // generation.
  if (AValue == GetOpened()) return;
  if (AValue) {
    Open();
  } else {
    Close();
  }
}

void TMLDSPlayer::Pause() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FPaused) return;
  if (FEnabled) SendPauseOperation();
  // Without a running graph and its control, the player is only marked paused.
  if (FGraphObject.GetRunning() && FGraph.MediaControl()) {
    const auto control = FGraph.MediaControl();
    HRESULT hr;
    {
      // The lock is released during the call, so graph callbacks that take it, such as
      // GraphNotify, are not blocked while Pause waits.
      TSLUnlockAll unlocked(GetLock());
      hr = control->Pause();
    }
    // S_FALSE: still on its way to paused, which is a pause.
    FPaused = SUCCEEDED(hr);
  } else {
    FPaused = true;
  }
  SendClockNeeded(false);
}

void TMLDSPlayer::Resume() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FPaused) return;
  // While disabled, a resume only clears the flag and does not ask for a clock.
  FPaused = false;
  if (FEnabled) {
    SendResumeOutput();
    if (FGraphObject.GetOpened() && FGraph.MediaControl()) {
      const auto control = FGraph.MediaControl();
      {
        TSLUnlockAll unlocked(GetLock());
        control->Run();
      }
      // The rate setting is applied again after the graph runs.
      ApplyPlaybackSettings();
    }
  }
  SendClockNeeded(FEnabled);
}

void TMLDSPlayer::SetPaused(bool AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FPaused == AValue) return;
  // A graph that is not running only has the flag stored. Pause and Resume take the lock again
  // while it is held here.
  if (!FGraphObject.GetRunning()) {
    FPaused = AValue;
  } else if (AValue) {
    Pause();
  } else {
    Resume();
  }
}

void TMLDSPlayer::SetClockSource(TSLClockSource AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FClockSource == AValue) return;
  // The old source is reset first. Without a media filter only the setting changes.
  ResetClockSource();
  FClockSource = AValue;
  if (!FMediaFilter) return;
  FGraph.Stop(false);
  if (ClockIsExternal()) {
    // The manual timer starts at the current clock's time. If that clock cannot be read, it starts
    // at 0.
    std::shared_ptr<IReferenceClock> present;
    REFERENCE_TIME now = 0;
    if (SUCCEEDED(FMediaFilter->GetSyncSource(present)) && present) present->GetTime(&now);
    FManualTimer->SetTime(now);
    // The deleter does nothing, so the player keeps ownership of the timer. If the filter rejects
    // it, the graph's default clock is used.
    std::shared_ptr<IReferenceClock> manual(FManualTimer.get(), [](IReferenceClock*) {});
    if (FAILED(FMediaFilter->SetSyncSource(manual)) && FGraph.Graph()) FGraph.Graph()->SetDefaultSyncSource();
  } else if (FGraph.Graph()) {
    FGraph.Graph()->SetDefaultSyncSource();
  }
  // The graph is restarted only while enabled.
  if (FEnabled && FGraph.MediaControl()) {
    const auto control = FGraph.MediaControl();
    {
      TSLUnlockAll unlocked(GetLock());
      control->Run();
    }
    ApplyPlaybackSettings();
  }
}

// With csAuto the clock is external only while the clock pin is connected.
bool TMLDSPlayer::ClockIsExternal() const {
  return FClockSource == csExternal || (FClockSource == csAuto && FClockPin.IsConnected());
}

void TMLDSPlayer::Clock() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FIntRunning && ClockIsExternal()) TimerClock(true);
}

void TMLDSPlayer::SendClockNeeded(bool AValue) { FClockPin.Notify(std::make_shared<TOWClockNeededOperation>(AValue)); }

// On completion with looping on, no end of stream is posted: the position is reported and then
// reset. With looping off, the end is posted before the position is reported.
void TMLDSPlayer::GraphNotify(long AEvent) {
  switch (AEvent) {
    case EC_COMPLETE: {
      std::lock_guard<ISLLock> guard(GetLock());
      // The completion of a stream that was stopped meanwhile ends nothing.
      if (!FIntRunning) break;
      // Clearing the flag here makes a second completion of the same run do nothing.
      FIntRunning = false;
      if (!FLoop) PostEndOfStream();
      ReportPosition();
      if (FLoop) ResetPosition(true);
      break;
    }
    case EC_ERRORABORT:
    case EC_DEVICE_LOST: {
      // The graph's handler holds the component lock, and a stop takes the stop lock first:
      // it runs once the handler has returned, unless another stream has started meanwhile.
      const std::uint64_t generation = FGeneration.load();
      MainThreadExecute(this, true, [this, generation] {
        if (generation == FGeneration.load()) Stop();
      });
      break;
    }
    case EC_STEP_COMPLETE: ReportPosition(); break;
    default: break;
  }
}

// The generation check drops a stop that was queued before a Close.
void TMLDSPlayer::PostEndOfStream() {
  FPumpEvent.Set();
  const std::uint64_t generation = FGeneration.load();
  MainThreadExecute(this, true, [this, generation] {
    if (generation != FGeneration.load()) return;
    IntStop(GetRestartOnNewFile(), true, false);
  });
}

// The progress pin receives the position at once on the calling thread; the handler runs later on
// the main thread, with a start of 0.
void TMLDSPlayer::SyncReportPosition(std::int64_t APosition, std::int64_t AStop, double AStopTime) {
  FProgressPin.Submit(APosition, 0, AStop, AStopTime);
  const std::uint64_t generation = FGeneration.load();
  MainThreadExecute(this, true, [this, APosition, AStop, generation] {
    if (generation != FGeneration.load()) return;
    TLPProgressEvent handler = SLLockedRead(GetLock(), FOnProgress);
    if (handler) handler(this, 0, AStop, APosition);
  });
}

void TMLDSPlayer::PostStopNotify() {
  const std::uint64_t generation = FGeneration.load();
  MainThreadExecute(this, true, [this, generation] {
    if (generation != FGeneration.load()) return;
    TNotifyEvent handler = SLLockedRead(GetLock(), FOnStop);
    if (handler) handler(this);
  });
}

// If the query fails, a warning is issued and the previous FMediaSeeking is kept. Settings are
// applied either way, and applying them does nothing without IMediaSeeking.
void TMLDSPlayer::GetMediaControlInterfaces() {
  std::shared_ptr<IMediaSeeking> seeking;
  const HRESULT hr = FGraph.Graph() ? QueryInterface(FGraph.Graph(), seeking) : E_POINTER;
  if (FAILED(hr)) {
    FGraph.Warning("Can't obtain IMediaSeeking.", hr);
  } else {
    FMediaSeeking = std::move(seeking);
  }
  // The media graph has no IMediaPosition; its settings go through IMediaSeeking alone.
  ApplyPlaybackSettings();
}

void TMLDSPlayer::ApplyPlaybackSettings() {
  // The rate is pushed only when it is not meant to follow the current one; a failing SetRate is
  // ignored.
  if (!FPlaybackRate.GetUseCurrent() && FMediaSeeking) FMediaSeeking->SetRate(FPlaybackRate.GetRate());
}

void TMLDSPlayer::DestroyGraph() {
  std::lock_guard<ISLLock> guard(GetLock());
  // The graph is unregistered before its interfaces are released.
  FGraph.UnregisterGraph();
  DisconnectInterfaces();
}

void TMLDSPlayer::DisconnectInterfaces() {
  std::lock_guard<ISLLock> guard(GetLock());
  FMediaSeeking.reset();
  FMediaFilter.reset();
  for (TMLBasicSampleGrabber* grabber : {static_cast<TMLBasicSampleGrabber*>(FAudioSampleGrabber.get()),
                                         static_cast<TMLBasicSampleGrabber*>(FTextSampleGrabber.get()),
                                         static_cast<TMLBasicSampleGrabber*>(FRawAudioSampleGrabber.get())}) {
    if (grabber) grabber->DisconnectInterfaces();
  }
  // The manual timer and the null renderers are released along with the grabbers' interfaces.
  FManualTimer->Clear();
  FNullAudioRenderer.reset();
  FNullTextRenderer.reset();
}

// A closed player gives a zeroed format. While running, the format is the one the grabber holds;
// otherwise the grabber is queried, with false, when it has one.
TALWaveFormatExtensible TMLDSPlayer::GetWaveFormat() {
  std::lock_guard<ISLLock> guard(GetLock());
  TALWaveFormatExtensible format{};
  if (!FGraphObject.GetOpened()) return format;
  if (FGraphObject.GetRunning()) return FAudioSampleGrabber->GetWaveFormat();
  if (FAudioSampleGrabber->SampleGrabber()) {
    FAudioSampleGrabber->GetAudioFormat(false, format);
  }
  return format;
}

// Unlike GetWaveFormat, this takes no lock, passes true to the query and falls back to the
// grabber's stored format.
void TMLDSPlayer::IntGetWaveFormat(TALWaveFormatExtensible& AFormat) {
  if (FAudioSampleGrabber->SampleGrabber()) {
    FAudioSampleGrabber->GetAudioFormat(true, AFormat);
  } else {
    AFormat = FAudioSampleGrabber->GetWaveFormat();
  }
}
