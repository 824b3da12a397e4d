/*
 * Plays a media file through a media graph and hands its audio, and any text stream, down the play
 * chain. BuildGraph connects the file source (optionally through a raw-audio grabber) to a PCM
 * audio grabber and a null renderer, and adds a text grabber when the file has text. IntStart and
 * IntStop drive the graph and send start, pump, stop and flush operations to the three output
 * pins; the stop lock is always taken before the component lock. Positions are read and set
 * through the graph's seeking interface, converted between samples and 100 ns units with the
 * grabber's rate. A seek on a running graph stops it and queues one restart per stream generation
 * on the user-interface thread.
 */
#include "audio_chain/ALDSAudioPlayer.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "audio_chain/ALStreamOperations.h"
#include "audio_chain/ALWaveFormatTags.h"
#include "platform/dshow/DSAudioSource.h"
#include "platform/pack/SLMainThread.h"

using namespace dshow;

namespace {

// Example: 5,000,000 units (half a second) at 48000 Hz gives 24000 frames; the division truncates
// toward zero.
std::int64_t TimeToSamples(std::int64_t ATime, std::uint32_t ARate) {
  return ARate == 0 ? 0 : ATime * static_cast<std::int64_t>(ARate) / UNITS;
}

}  // namespace

// CreateStart(false) only clears FEnabled: nothing starts before the component is loaded.
TALDSAudioPlayer::TALDSAudioPlayer(TComponent* AOwner) : TMLDSPlayer(AOwner) { CreateStart(false); }

TALDSAudioPlayer::~TALDSAudioPlayer() {
  try {
    // IntStop takes the stop lock again, so this lock is taken recursively here.
    std::lock_guard<ISLLock> stop(GetStopLock());
    // No stop is sent downstream (the pins get FileEndNoStop), and the graph is closed.
    IntStop(false, false, true);
  } catch (...) {
    // A failing teardown must not leave the destructor.
  }
  // The workers call back into this object: they end before it goes.
  FAudioSampleGrabber.reset();
  FTextSampleGrabber.reset();
  FRawAudioSampleGrabber.reset();
  // Closures queued for the main thread capture this object (the seek restart), so they are
  // dropped before it goes.
  TSLMainThreadQueue::Instance().DropPending(this);
}

void TALDSAudioPlayer::CreateStart(bool ALoaded) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!ALoaded) {
    FEnabled = false;
    return;
  }
  // A player enabled while loading starts once loading is done.
  if (FEnabled) TryStart(false);
}

bool TALDSAudioPlayer::Open() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FGraphObject.GetOpened()) return true;
  // The pump must be known before the build: FIsPump decides whether the graph gets the manual
  // clock.
  QueryMasterPump();
  try {
    if (!BuildGraph()) {
      DisconnectInterfaces();
      return false;
    }
  } catch (...) {
    // A half-built graph is torn down before the error goes on.
    DisconnectInterfaces();
    throw;
  }
  FGraphObject.SetOpened(true);
  return true;
}

// One request object travels through each output pin in turn, and downstream may replace its pump.
// FPumpPin is the last pin whose answer changed the pump. The audio pin's answer is always taken.
// FIsPump is true only when the final answer is this player, which then drives its own timing.
void TALDSAudioPlayer::QueryMasterPump() {
  std::lock_guard<ISLLock> guard(GetLock());
  auto request = std::make_shared<TOWPumpRequestOperation>(this, ptMaster, FPumpPriority, 1.0);
  FAudioOutputPin.Notify(request);
  if (request->GetPump() != FMasterPump) {
    FPumpPin = &FAudioOutputPin;
    FMasterPump = request->GetPump();
  }
  FMasterPump = request->GetPump();
  for (TOWSourcePin* pin :
       {static_cast<TOWSourcePin*>(&FRawAudioOutputPin), static_cast<TOWSourcePin*>(&FTextOutputPin)}) {
    pin->Notify(request);
    if (request->GetPump() != FMasterPump) {
      FPumpPin = pin;
      FMasterPump = request->GetPump();
    }
  }
  FIsPump = request->GetPump() == this;
}

bool TALDSAudioPlayer::ChainConnectFilterToPin(const std::shared_ptr<IBaseFilter>& AFilter,
                                               const std::shared_ptr<IPin>& APin, int ADepth) {
  // Depth-first search down the chain from AFilter: a free output pin is offered to APin, and a
  // connected one is followed into its peer's filter. The cap of 32 stops an endless walk. The
  // first connect that succeeds ends the search.
  if (!AFilter || ADepth > 32) return false;
  std::vector<std::shared_ptr<IPin>> pins;
  if (FAILED(AFilter->EnumPins(pins))) return false;
  for (const auto& pin : pins) {
    PinDirection dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    std::shared_ptr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer)) || !peer) {
      if (SUCCEEDED(FGraph.Graph()->Connect(pin, APin))) return true;
      continue;
    }
    PIN_INFO info;
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && ChainConnectFilterToPin(info.pFilter, APin, ADepth + 1)) return true;
  }
  return false;
}

bool TALDSAudioPlayer::BuildGraph() {
  // Taken, not tried: a build never reports success without having run.
  std::lock_guard<ISLLock> guard(GetLock());
  // Already opened, or no file: nothing is built, yet the result is true, so callers check
  // GetOpened.
  if (FGraphObject.GetOpened() || FFileName.empty()) return true;
  if (!FGraph.CreateGraph()) return false;
  FGraph.RegisterAdditionalFilters();
  if (!FGraph.GetMediaControl()) return false;
  if (!FGraph.CheckError("Can't obtain IMediaFilter.", QueryInterface(FGraph.Graph(), FMediaFilter))) return false;
  // With an external clock, or another object pumping, the graph syncs to FManualTimer, which
  // TimerClock advances.
  if (ClockIsExternal() || !FIsPump) {
    FManualTimer->Reset();
    // The no-op deleter lends the timer to the graph; FManualTimer keeps ownership.
    std::shared_ptr<IReferenceClock> manual(FManualTimer.get(), [](IReferenceClock*) {});
    if (!FGraph.CheckError("Can't obtain set custom clock source.", FMediaFilter->SetSyncSource(manual))) return false;
  }
  GetMediaControlInterfaces();
  FGraph.SetMediaEvent();
  {
    char message[1024];
    std::snprintf(message, sizeof message, "Can't open file : %s .", FFileName.c_str());
    const HRESULT added = FGraph.Graph()->AddSourceFilter(FFileName, "File Source Filter", FFileFilter);
    // With why, when it is not what the file holds (an MP4 file's helper, its allowance).
    const std::string why = FAILED(added) ? dshow::LastSourceRefusal() : std::string();
    // The refusal reason, when there is one, is appended to the open error.
    if (!FGraph.CheckError(why.empty() ? std::string(message) : message + (" " + why), added)) return false;
  }
  // Only the major type is set here, so the raw grabber accepts the coded stream.
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Audio;
  // With raw extraction the coded stream passes a grabber of its own first, and the decoder
  // is found from there.
  std::shared_ptr<IBaseFilter> audioFrom = FFileFilter;
  if (FExtractRawAudio) {
    if (!FRawAudioSampleGrabber->CreateAddGrabber("Raw Audio Grabber", "Can't set audio sample grabber.", mt)) {
      return false;
    }
    const auto rawIn = LPDSGetInputPin(FRawAudioSampleGrabber->SampleGrabberFilter());
    if (!rawIn) {
      FGraph.Error("Can't obtain audio sample grabber input pin.", 0);
      return false;
    }
    if (ChainConnectFilterToPin(FFileFilter, rawIn)) audioFrom = FRawAudioSampleGrabber->SampleGrabberFilter();
  }
  // PCM and wave format on the main grabber: the graph must decode before it.
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  if (!FAudioSampleGrabber->CreateAddGrabber("Audio Grabber", "Can't set audio sample grabber.", mt)) return false;
  const auto grabberIn = LPDSGetInputPin(FAudioSampleGrabber->SampleGrabberFilter());
  if (!grabberIn) {
    FGraph.Error("Can't obtain audio sample grabber input pin.", 0);
    return false;
  }
  const auto connectAudio = [&] {
    // Up to 11 tries, 1 ms apart: about 10 ms of waiting at most before the connect counts as
    // failed.
    for (int attempt = 0; attempt < 11; ++attempt) {
      if (ChainConnectFilterToPin(audioFrom, grabberIn)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  bool connected = connectAudio();
  if (!connected && audioFrom != FFileFilter) {
    // The media graph decodes only right behind the source: a coded stream cannot pass a
    // grabber first. The file then plays without raw extraction.
    FGraph.Graph()->RemoveFilter(FRawAudioSampleGrabber->SampleGrabberFilter());
    FRawAudioSampleGrabber->DisconnectInterfaces();
    audioFrom = FFileFilter;
    connected = connectAudio();
  }
  if (!connected) {
    FGraph.Error("Can't connect audio sample grabber input pin.", 0);
    return false;
  }
  const auto grabberOut = LPDSGetOutputPin(FAudioSampleGrabber->SampleGrabberFilter());
  if (!grabberOut) {
    FGraph.Error("Can't obtain audio sample grabber output pin.", 0);
    return false;
  }
  // The null renderer gives the grabber's output a sink; the samples leave the graph only through
  // the grabber.
  if (!FGraph.CheckError("Can't obtain null audio render.", CreateNullRenderer(FNullAudioRenderer))) return false;
  if (!FGraph.CheckError("Can't obtain null audio render.",
                         FGraph.Graph()->AddFilter(FNullAudioRenderer, "NULL Audio Renderer"))) {
    return false;
  }
  const auto rendererIn = LPDSGetInputPin(FNullAudioRenderer);
  if (!rendererIn) {
    FGraph.Error("Can't obtain null audio render input pin.", 0);
    return false;
  }
  if (!FGraph.CheckError("Can't render audio sample grabber output pin.",
                         FGraph.Graph()->Connect(grabberOut, rendererIn))) {
    return false;
  }
  FAudioFilterName = "Unknown";
  {
    std::string name;
    std::shared_ptr<IBaseFilter> codecFilter;
    std::shared_ptr<IPin> codecPin;
    FAudioCodec = LPGetPinFourCC(FAudioSampleGrabber->SampleGrabberFilter(), name, codecFilter, ".", codecPin);
    // A name equal to the grabber's own is reported as PCM; an empty name leaves "Unknown".
    if (name == "Audio Grabber") {
      FAudioFilterName = "PCM";
    } else if (!name.empty()) {
      FAudioFilterName = name;
    }
  }
  AM_MEDIA_TYPE text;
  text.majortype = MEDIATYPE_Text;
  if (!FTextSampleGrabber->CreateAddGrabber("Text Grabber", "Can't set text sample grabber.", text)) return false;
  const auto textIn = LPDSGetInputPin(FTextSampleGrabber->SampleGrabberFilter());
  if (!textIn) {
    FGraph.Error("Can't obtain text sample grabber input pin.", 0);
    return false;
  }
  // A file without a text stream is no error: the text grabber leaves the graph and the file plays
  // without it.
  if (!ChainConnectFilterToPin(FFileFilter, textIn)) {
    FGraph.Graph()->RemoveFilter(FTextSampleGrabber->SampleGrabberFilter());
    FTextSampleGrabber->DisconnectInterfaces();
  } else {
    const auto textOut = LPDSGetOutputPin(FTextSampleGrabber->SampleGrabberFilter());
    if (!textOut) {
      FGraph.Error("Can't obtain text sample grabber output pin.", 0);
      return false;
    }
    if (!FGraph.CheckError("Can't obtain null text render.", CreateNullRenderer(FNullTextRenderer))) return false;
    if (!FGraph.CheckError("Can't obtain null text render.",
                           FGraph.Graph()->AddFilter(FNullTextRenderer, "NULL Text Renderer"))) {
      return false;
    }
    const auto textRendererIn = LPDSGetInputPin(FNullTextRenderer);
    if (!textRendererIn) {
      FGraph.Error("Can't obtain null text render input pin.", 0);
      return false;
    }
    if (!FGraph.CheckError("Can't render text sample grabber output pin.",
                           FGraph.Graph()->Connect(textOut, textRendererIn))) {
      return false;
    }
  }
  if (FGraph.GetRegister()) FGraph.RegisterGraph();
  {
    // All holds of the component lock are released for the change notice, so whatever it calls can
    // take the lock.
    TSLUnlockAll unlocked(GetLock());
    FGraph.GraphChanged();
  }
  FGraphObject.SetOpened(true);
  FGraph.GraphBuilt();
  return true;
}

void TALDSAudioPlayer::DisconnectInterfaces() {
  std::lock_guard<ISLLock> guard(GetLock());
  // The graph stops before its filters are released.
  FGraph.Stop(false);
  FGraphObject.SetOpened(false);
  FGraph.DestroyUpstream(FFileFilter);
  FFileFilter.reset();
  try {
    FGraph.DestroyGraph();
  } catch (...) {
    // The graph goes whatever its teardown reports.
  }
  TMLDSPlayer::DisconnectInterfaces();
}

void TALDSAudioPlayer::TryStart(bool AOptionalRestart) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FFileName.empty()) return;
  // Downstream may have changed since the last run, so the pump is queried again.
  QueryMasterPump();
  IntStart(AOptionalRestart);
}

void TALDSAudioPlayer::SendToOutputs(const IOWNotifyOperation& AOperation, bool AText) {
  FAudioOutputPin.Notify(AOperation);
  FRawAudioOutputPin.Notify(AOperation);
  // AText false leaves the text pin out; every other operation reaches all three pins.
  if (AText) FTextOutputPin.Notify(AOperation);
}

void TALDSAudioPlayer::SendAudioFormat() {
  const TALWaveFormatExtensible format = FAudioSampleGrabber->GetWaveFormat();
  // Only the audio pin gets the wave format and the paused flag; the raw and text pins get a plain
  // start.
  FAudioOutputPin.Notify(std::make_shared<TOWStartWaveOperation>(&format, FPaused));
  FRawAudioOutputPin.Notify(std::make_shared<TOWStartOperation>());
  FTextOutputPin.Notify(std::make_shared<TOWStartOperation>());
}

void TALDSAudioPlayer::IntStart(bool AOptionalRestart) {
  std::lock_guard<ISLLock> guard(GetLock());
  // A running graph is not started twice.
  if (FGraphObject.GetRunning()) return;
  FFirstRequest = true;
  if (FGraphObject.GetOpened() && FMediaSeeking) {
    // An open, seekable graph is only rewound; otherwise it is rebuilt from the file.
    ResetPosition(false);
  } else {
    if (FGraphObject.GetOpened()) DestroyGraph();
    try {
      if (!BuildGraph()) {
        DisconnectInterfaces();
        return;
      }
    } catch (...) {
      DisconnectInterfaces();
      throw;
    }
    FGraphObject.SetOpened(true);
  }
  // An empty file name builds nothing, and the start ends here.
  if (!FGraphObject.GetOpened()) return;
  TALWaveFormatExtensible format = FAudioSampleGrabber->GetWaveFormat();
  IntGetWaveFormat(format);
  // A full start always announces the format. An optional restart (new file, same stream)
  // announces it only when it differs, stopping the audio and raw pins first; an equal format
  // continues the stream downstream without a break.
  if (!AOptionalRestart) {
    FAudioSampleGrabber->SetWaveFormat(format);
    SendAudioFormat();
  } else if (!ALIsEqualAudioFormat(format, FAudioSampleGrabber->GetWaveFormat())) {
    FAudioOutputPin.Stop();
    FRawAudioOutputPin.Stop();
    FAudioSampleGrabber->SetWaveFormat(format);
    SendAudioFormat();
  }
  FCurrentFile = FFileName;
  // Sample format lets positions be read directly in frames where the graph supports it.
  if (FMediaSeeking) FMediaSeeking->SetTimeFormat(TIME_FORMAT_SAMPLE);
  // Progress and stop calls of the stream before this one are dropped from here on.
  NewStreamGeneration();
  // Events the graph queued for the run before (its completion) must not end this one.
  if (const auto events = FGraph.MediaEvent()) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) events->FreeEventParams(code, p1, p2);
  }
  bool running = false;
  try {
    running = StartRun();
  } catch (...) {
    // The start already went downstream: end it there, nothing runs.
    SendToOutputs(std::make_shared<TOWStopOperation>());
    FEnabled = false;
    throw;
  }
  if (!running) {
    // A failed run still ends the start that went downstream, and the player is left disabled.
    SendToOutputs(std::make_shared<TOWStopOperation>());
    FEnabled = false;
    return;
  }
  FGraphObject.SetRunning(true);
  // With an external clock the pump is not started from here.
  if (!ClockIsExternal()) SendToOutputs(std::make_shared<TOWStartPumpOperation>(FMasterPump));
  SendClockNeeded(true);
}

bool TALDSAudioPlayer::StartRun() {
  if (!FGraph.Run()) return false;
  ApplyPlaybackSettings();
  // A paused player runs the graph and pauses it at once, so the graph is cued but delivers no
  // progress.
  if (FPaused && FGraph.MediaControl()) FGraph.MediaControl()->Pause();
  FIntRunning = true;
  FGraphObject.SetRunning(true);
  // Wakes a TimerClock wait so the pump does not sit through its timeout.
  FPumpEvent.Set();
  return true;
}

void TALDSAudioPlayer::IntStop(bool ASendStop, bool AEndStop, bool AClose) {
  // Stop lock first, then the component lock: the same order as every other caller keeps.
  std::lock_guard<ISLLock> stop(GetStopLock());
  std::lock_guard<ISLLock> guard(GetLock());
  const bool opened = FGraphObject.GetOpened();
  const bool running = FGraphObject.GetRunning();
  if (opened) {
    FGraph.Stop(false);
    // The next pump request after the stop clocks the timer whatever its operation ID.
    FFirstRequest = true;
  }
  // What was grabbed before the stop goes first: after the stop message it would reach the
  // next stream.
  TMLSampleGrabber* grabbers[] = {FAudioSampleGrabber.get(), FRawAudioSampleGrabber.get(), FTextSampleGrabber.get()};
  // One pass each at least: a pass takes the grabber's pass lock, so a block the worker has
  // already taken leaves before the stop too.
  for (bool first = true, more = true; more; first = false) {
    more = false;
    for (TMLSampleGrabber* grabber : grabbers) {
      // The first pass covers all grabbers; later passes only those that still hold data, until
      // none does.
      if (grabber && (first || grabber->HasData())) {
        grabber->Process();
        more = true;
      }
    }
  }
  if (opened) {
    // The stop notice is posted only for a graph that was actually running.
    if (running) PostStopNotify();
    for (TSLOWSourcePin* pin :
         {static_cast<TSLOWSourcePin*>(&FAudioOutputPin), static_cast<TSLOWSourcePin*>(&FRawAudioOutputPin),
          static_cast<TSLOWSourcePin*>(&FTextOutputPin)}) {
      // No stop: the file just ends downstream; AEndStop: an end-of-stream stop; otherwise a plain
      // stop.
      if (!ASendStop) {
        pin->FileEndNoStop();
      } else if (AEndStop) {
        pin->EndStop();
      } else {
        pin->Stop();
      }
    }
  }
  // Stopped again even when the graph was never opened, so the running flag is always false
  // afterwards.
  FGraph.Stop(false);
  FGraphObject.SetRunning(false);
  FSeekRestart = false;
  // Only a close destroys the graph; an open graph is kept for a rewind on the next start.
  if (AClose && opened) DestroyGraph();
  for (TMLSampleGrabber* grabber : grabbers) {
    // Queues are cleared only after the drain above, so nothing sent is lost and nothing late
    // survives.
    if (grabber) grabber->ClearQueue();
  }
  if (AClose) FGraphObject.SetOpened(false);
  FIntRunning = false;
  SendClockNeeded(false);
  // Every stop leaves the player disabled, whatever triggered it.
  FEnabled = false;
}

void TALDSAudioPlayer::SetEnabledInt(bool AValue) {
  std::lock_guard<ISLLock> stop(GetStopLock());
  GuardedSet(FEnabled, AValue, [this, AValue] {
    if (AValue) {
      try {
        TryStart(false);
      } catch (...) {
        FEnabled = false;
        throw;
      }
      // Nothing started (no file, or no graph): the player stays stopped.
      if (!FGraphObject.GetOpened() || FFileName.empty()) FEnabled = false;
    } else {
      // A stop is sent downstream only with FRestartOnNewFile; the graph is closed only when the
      // file changed since the last start, so the same file restarts by rewinding.
      IntStop(FRestartOnNewFile, true, FFileName != FCurrentFile);
    }
  });
}

void TALDSAudioPlayer::SetFileNameInt(const std::string& AValue) {
  // The change may stop the player, whose stop lock comes before the component lock.
  std::lock_guard<ISLLock> stop(GetStopLock());
  GuardedSet(FFileName, AValue, [this] {
    // Restart on new file: a full disable and enable, which sends a stop and closes the old graph.
    if (FEnabled && FRestartOnNewFile) {
      SetEnabled(false);
      SetEnabled(true);
    } else if (FEnabled) {
      // Without it the old graph closes silently and an optional restart keeps the stream going
      // downstream when the format matches.
      IntStop(false, false, true);
      TryStart(true);
    } else if (FGraphObject.GetOpened()) {
      // A disabled but open player still releases the old file's graph.
      IntStop(false, false, true);
    }
  });
}

void TALDSAudioPlayer::TimerClock(bool AWait) {
  // Reset before the clock, so a Set from the worker after the clock is not lost.
  FPumpEvent.Reset();
  FManualTimer->Clock();
  if (AWait) {
    TSLUnlockAll unlocked(GetLock());
    // Waits at most 1000 ms with every hold released, so the worker can take the lock and set the
    // event.
    FPumpEvent.Wait(1000);
  }
}

void TALDSAudioPlayer::MasterPump(TObject* ASender, std::uint32_t AOperationID) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FIntRunning) return;
  // Only when another object pumps: a repeated operation ID clocks once. Example: ID 7 arriving
  // twice clocks on the first arrival only, unless it is the first request after a start.
  if (!FIsPump && ASender == FMasterPump && (AOperationID != FLastOperationID || FFirstRequest)) {
    TSLUnlockAll unlocked(GetLock());
    TimerClock(false);
  }
  FFirstRequest = false;
  FLastOperationID = AOperationID;
}

void TALDSAudioPlayer::SendPauseOperation() {
  // Pause and resume reach the audio and raw pins only; the text pin is left alone.
  FAudioOutputPin.Notify(std::make_shared<TOWSLPauseOperation>());
  FRawAudioOutputPin.Notify(std::make_shared<TOWSLPauseOperation>());
}

void TALDSAudioPlayer::SendResumeOutput() {
  FAudioOutputPin.Notify(std::make_shared<TOWSLResumeOperation>());
  FRawAudioOutputPin.Notify(std::make_shared<TOWSLResumeOperation>());
}

TOWNotifyResult TALDSAudioPlayer::DispatchOperation(const IOWNotifyOperation& AOperation) {
  // A stop from downstream may come on the sender's thread: the stop lock first, as the
  // user-interface thread's stops take it.
  std::unique_lock<ISLLock> stop(GetStopLock(), std::defer_lock);
  // Only stop operations take the stop lock.
  if (AOperation->Is<TOWStopOperation>()) stop.lock();
  std::lock_guard<ISLLock> guard(GetLock());
  if (AOperation->Is<TOWStartSampleRateOperation>()) {
    IntStart(false);
  } else if (AOperation->Is<TOWStopOperation>()) {
    IntStop(true, false, false);
  } else if (const auto* pump = AOperation->As<TOWMasterPumpOperation>()) {
    MasterPump(pump->GetPump(), AOperation->GetOperationID());
  } else if (AOperation->Is<TOWQueryStreamOperation>()) {
    // A disabled player or one with no file tells downstream to ignore its stream.
    if (!FEnabled || FFileName.empty()) SendToOutputs(std::make_shared<TOWIgnoreStreamOperation>());
  }
  return {};
}

bool TALDSAudioPlayer::TimeFormat(dshow::TimeFormat& AFormat) const {
  return FMediaSeeking && SUCCEEDED(FMediaSeeking->GetTimeFormat(&AFormat));
}

std::uint32_t TALDSAudioPlayer::SamplesPerSec() {
  TALWaveFormatExtensible format = FAudioSampleGrabber->GetWaveFormat();
  // While running, the grabber holds the format set at start; otherwise IntGetWaveFormat fills it.
  if (!FGraphObject.GetRunning()) IntGetWaveFormat(format);
  return format.Format.nSamplesPerSec;
}

std::int64_t TALDSAudioPlayer::PositionInSamples(bool AStop) {
  std::lock_guard<ISLLock> guard(GetLock());
  // Opening may build the graph, so a position can be read before any start.
  Open();
  dshow::TimeFormat format;
  if (!TimeFormat(format)) return 0;
  std::int64_t value = 0;
  if (FAILED(AStop ? FMediaSeeking->GetStopPosition(&value) : FMediaSeeking->GetCurrentPosition(&value))) return 0;
  if (format == TIME_FORMAT_SAMPLE) return value;
  // Example: 20,000,000 units at 44100 Hz gives 88200 frames. Any other time format gives 0.
  if (format == TIME_FORMAT_MEDIA_TIME) return TimeToSamples(value, SamplesPerSec());
  return 0;
}

std::int64_t TALDSAudioPlayer::PositionInTime(bool AStop) {
  std::lock_guard<ISLLock> guard(GetLock());
  dshow::TimeFormat format;
  // No Open here: a closed graph reports 0.
  if (!FMediaSeeking || !TimeFormat(format)) return 0;
  std::int64_t value = 0;
  if (format == TIME_FORMAT_MEDIA_TIME &&
      SUCCEEDED(AStop ? FMediaSeeking->GetStopPosition(&value) : FMediaSeeking->GetCurrentPosition(&value))) {
    return value;
  }
  // Other formats go through frames and the graph's own conversion back to media time.
  const std::int64_t samples = PositionInSamples(AStop);
  std::int64_t time = 0;
  if (FAILED(FMediaSeeking->ConvertTimeFormat(&time, TIME_FORMAT_MEDIA_TIME, samples, TIME_FORMAT_SAMPLE))) return 0;
  return time;
}

std::int64_t TALDSAudioPlayer::GetCurrentSample() { return PositionInSamples(false); }
std::int64_t TALDSAudioPlayer::GetSamplesCount() { return PositionInSamples(true); }
std::int64_t TALDSAudioPlayer::GetDSCurrentTime() { return PositionInTime(false); }
std::int64_t TALDSAudioPlayer::GetDurationTime() { return PositionInTime(true); }

void TALDSAudioPlayer::SeekTo(std::int64_t AValue) {
  // A running graph would deliver from the new position before SetPositions returns, and those
  // blocks would go with the old ones or reach a gate the caller opens only after the seek.
  // It stands still for the seek and runs again from the user-interface thread's queue.
  const auto control = FGraph.MediaControl();
  FilterState state = FilterState::Stopped;
  // A failed state query counts as stopped: no stop and no restart.
  if (control && FAILED(control->GetState(0, &state))) state = FilterState::Stopped;
  if (state != FilterState::Stopped) {
    control->Stop();
    const std::uint64_t generation = FGeneration.load();
    // One restart per stream, however many seeks come before it runs.
    if (!FSeekRestart || FSeekRestartGeneration != generation) {
      FSeekRestart = true;
      FSeekRestartGeneration = generation;
      MainThreadExecute(this, true, [this, generation] { RestartAfterSeek(generation); });
    }
  }
  if (FAILED(FMediaSeeking->SetPositions(&AValue, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning))) {
    // A refused seek leaves the queues and the chain untouched.
    return;
  }
  for (TMLSampleGrabber* grabber : {static_cast<TMLSampleGrabber*>(FAudioSampleGrabber.get()),
                                    static_cast<TMLSampleGrabber*>(FRawAudioSampleGrabber.get()),
                                    static_cast<TMLSampleGrabber*>(FTextSampleGrabber.get())}) {
    grabber->ClearQueue();
    // A block the worker took before the seek goes downstream before the flush, not after.
    grabber->WaitPass();
  }
  // Only the audio and raw pins are flushed.
  FAudioOutputPin.Notify(std::make_shared<TOWFlushStreamOperation>());
  FRawAudioOutputPin.Notify(std::make_shared<TOWFlushStreamOperation>());
}

void TALDSAudioPlayer::RestartAfterSeek(std::uint64_t AGeneration) {
  std::lock_guard<ISLLock> guard(GetLock());
  // A restart queued for an earlier stream, or already taken back by a stop, does nothing.
  if (!FSeekRestart || AGeneration != FSeekRestartGeneration || AGeneration != FGeneration.load()) return;
  FSeekRestart = false;
  const auto control = FGraph.MediaControl();
  FilterState state = FilterState::Running;
  // Stopped, closed or already running again (a pause meanwhile) since the seek: nothing to do.
  if (!control || !FGraphObject.GetRunning() || FAILED(control->GetState(0, &state)) || state != FilterState::Stopped) {
    return;
  }
  // A pause during the seek is kept: the graph comes back paused.
  if (FPaused) {
    control->Pause();
  } else {
    control->Run();
  }
}

void TALDSAudioPlayer::SetDSCurrentTime(std::int64_t AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  Open();
  dshow::TimeFormat format;
  if (!TimeFormat(format)) return;
  // AValue is in 100 ns units; the graph's format decides whether it is converted.
  if (format == TIME_FORMAT_MEDIA_TIME) {
    SeekTo(AValue);
    return;
  }
  std::int64_t target = 0;
  if (SUCCEEDED(FMediaSeeking->ConvertTimeFormat(&target, format, AValue, TIME_FORMAT_MEDIA_TIME))) {
    SeekTo(target);
  } else if (format == TIME_FORMAT_SAMPLE) {
    // Example: 10,000,000 units at 48000 Hz seeks to frame 48000.
    SeekTo(TimeToSamples(AValue, SamplesPerSec()));
  }
}

void TALDSAudioPlayer::SetCurrentSample(std::int64_t AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  Open();
  dshow::TimeFormat format;
  if (!TimeFormat(format)) return;
  if (format == TIME_FORMAT_SAMPLE) {
    SeekTo(AValue);
    return;
  }
  std::int64_t target = 0;
  if (SUCCEEDED(FMediaSeeking->ConvertTimeFormat(&target, format, AValue, TIME_FORMAT_SAMPLE))) {
    SeekTo(target);
  } else if (format == TIME_FORMAT_MEDIA_TIME) {
    // No rate known: no position to go to.
    if (const std::uint32_t rate = SamplesPerSec(); rate != 0) SeekTo(AValue * UNITS / rate);
  }
}

std::uint32_t TALDSAudioPlayer::GetAudioCodec() {
  std::lock_guard<ISLLock> guard(GetLock());
  // Building lets the codec be read before any start; with no file the last value stays.
  BuildGraph();
  return FAudioCodec;
}

// The name comes from the codec tag alone.
std::string TALDSAudioPlayer::GetAudioCodecName() { return ALWaveFormatTagName(GetAudioCodec()); }

std::string TALDSAudioPlayer::GetAudioFilterName() {
  std::lock_guard<ISLLock> guard(GetLock());
  BuildGraph();
  return FAudioFilterName;
}

void TALDSAudioPlayer::ResetPosition(bool AStartRun) {
  std::lock_guard<ISLLock> guard(GetLock());
  // The mark is cleared by the grabber's worker, which may not have run yet when the graph
  // reports its end: a restart at the end always seeks.
  if (FPositionWasReset && !AStartRun) return;
  FPositionWasReset = true;
  // The manual timer restarts with the position, so the clock and the stream agree at zero.
  FManualTimer->Reset();
  if (FMediaSeeking) {
    std::int64_t start = 0;
    FMediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  // Only an explicit request runs the graph again here.
  if (AStartRun) StartRun();
}

void TALDSAudioPlayer::ReportPosition() {
  // The worker skips a report rather than wait for the lock.
  std::unique_lock<ISLLock> guard(GetLock(), std::try_to_lock);
  if (!guard.owns_lock()) return;
  if ((!FOnProgress && !FProgressPin.IsConnected()) || !FMediaSeeking) return;
  const std::uint32_t rate = FAudioSampleGrabber->GetWaveFormat().Format.nSamplesPerSec;
  std::int64_t current = FNewSampleCurrent, stop = FNewSampleStop;
  // Only when the player pumps on its own clock are positions read live; otherwise those cached by
  // DoThreadNewBuffer are used.
  if (!ClockIsExternal() && FIsPump) {
    if (FAILED(FMediaSeeking->GetPositions(&current, &stop))) return;
    dshow::TimeFormat format;
    if (TimeFormat(format) && format == TIME_FORMAT_MEDIA_TIME) {
      current = TimeToSamples(current, rate);
      stop = TimeToSamples(stop, rate);
    }
  }
  // The duration as a fraction of a day: 2,646,000 frames at 44100 Hz is 60 s, about 0.000694.
  SyncReportPosition(current, stop, rate == 0 ? 0.0 : static_cast<double>(stop) / rate / 86400.0);
}

// Wakes the wait in TimerClock.
void TALDSAudioPlayer::DoThreadBufferProcessed() { FPumpEvent.Set(); }

void TALDSAudioPlayer::DoThreadNewBuffer() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FMediaSeeking) {
    std::int64_t current = 0, stop = 0;
    if (SUCCEEDED(FMediaSeeking->GetPositions(&current, &stop))) {
      dshow::TimeFormat format;
      if (TimeFormat(format) && format == TIME_FORMAT_MEDIA_TIME) {
        const std::uint32_t rate = FAudioSampleGrabber->GetWaveFormat().Format.nSamplesPerSec;
        current = TimeToSamples(current, rate);
        stop = TimeToSamples(stop, rate);
      }
      // Cached in frames for ReportPosition when it cannot read live positions.
      FNewSampleCurrent = current;
      FNewSampleStop = stop;
    }
  }
  // A block arrived since the rewind, so the next restart seeks to zero again.
  FPositionWasReset = false;
  // A pass after the stop reports nothing: the stop event is the stream's last word.
  if (FGraphObject.GetRunning()) ReportPosition();
}
