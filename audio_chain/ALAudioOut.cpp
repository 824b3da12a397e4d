#include "audio_chain/ALAudioOut.h"

#include <algorithm>

#include "audio_chain/ALStreamOperations.h"
#include "platform/pack/SLMainThread.h"
#include "platform/winmm/WaveApi.h"

namespace {

const winmm::WAVEFORMATEX* AsWaveFormat(const TALWaveFormatExtensible& AFormat) {
  return reinterpret_cast<const winmm::WAVEFORMATEX*>(&AFormat);
}

winmm::DWORD OpenFlags(winmm::UINT ADevice) {
  return winmm::CALLBACK_FUNCTION | winmm::WAVE_ALLOWSYNC | (ADevice == winmm::WAVE_MAPPER ? 0 : winmm::WAVE_MAPPED);
}

winmm::DWORD_PTR OutProc() { return reinterpret_cast<winmm::DWORD_PTR>(&ALWaveOutProc); }

}  // namespace

// --- TALBasicAudioOut ---------------------------------------------------------------------

TALBasicAudioOut::TALBasicAudioOut(TComponent* AOwner)
    : TLockComponent(AOwner),
      FInputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                             const IOWNotifyOperation& AOperation) { return SinkDispatch(AOperation); }),
      FClockOutputPin(this),
      FMasterPumping(this, {}, GetLock()) {}

TALBasicAudioOut::~TALBasicAudioOut() = default;

void TALBasicAudioOut::SetEnabled(bool AValue) {
  GuardedSet(FEnabled, AValue, [this] { EnableChanged(); });
}

void TALBasicAudioOut::SetAudioFormat(const TALWaveFormatExtensible& AFormat) {
  std::lock_guard<ISLLock> guard(GetLock());
  FWaveFormat = AFormat;
}

void TALBasicAudioOut::ClearAudioFormat() {
  std::lock_guard<ISLLock> guard(GetLock());
  FWaveFormat.reset();
}

// --- TALAudioOut --------------------------------------------------------------------------

TALAudioOut::TALAudioOut(TComponent* AOwner) : TALBasicAudioOut(AOwner), FDevice(this, {}, GetLock()) {}

TALAudioOut::~TALAudioOut() {
  FInputPin.Disconnect();
  FClockOutputPin.DisconnectAll();
  {
    std::lock_guard<ISLLock> guard(GetLock());
    try {
      Stop(true);
    } catch (...) {
      SLReportUnhandledException("TALAudioOut destruction");
    }
  }
  ReleaseRetired(true);
}

void TALAudioOut::SetOnQueueEmpty(TNotifyEvent AValue) {
  std::lock_guard guard(FOnQueueEmptySection);
  FOnQueueEmpty = std::move(AValue);
}

bool TALAudioOut::IsOpen() {
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  return FParams.GetIsOpen();
}

bool TALAudioOut::IsWaveThreadIdle() {
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  return !FWaveThread || FWaveThread->IsIdle();
}

std::size_t TALAudioOut::BuffersInDriver() {
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  return FParams.GetList().size();
}

void TALAudioOut::Error(const std::string& AText, winmm::MMRESULT ACode) {
  SLReportError(LockedRead(FOnError), this, AText, static_cast<int>(ACode));
}

void TALAudioOut::Warning(const std::string& AText, winmm::MMRESULT ACode) {
  SLReportWarning(LockedRead(FOnWarning), this, AText, static_cast<int>(ACode));
}

void TALAudioOut::SetEnabled(bool AValue) {
  TALBasicAudioOut::SetEnabled(AValue);
  ReleaseRetired(true);
}

void TALAudioOut::EnableChanged() {
  if (!FEnabled) return;  // data arriving while disabled is neither queued nor played
  FStartResumed = false;
  FStartFrames = 0;
  FStartInterval = 0;
  FPaused = true;
  if (FWaveFormat) {
    const TALWaveFormatExtensible format = *FWaveFormat;
    AudioStreamStart(format);
    FStopped = false;
  } else {
    IntPause();
  }
}

bool TALAudioOut::Open() {
  bool opened = false;
  {
    std::lock_guard<ISLLock> guard(GetLock());
    if (IsOpen() || !FWaveFormat) return false;
    const TALWaveFormatExtensible format = *FWaveFormat;
    if (const winmm::MMRESULT r = OpenDevice(format)) {
      Error("Can't open audio device.", r);
    } else {
      opened = true;
      ProcessQueue(false);
    }
  }
  ReleaseRetired(true);
  return opened;
}

void TALAudioOut::Close() {
  {
    std::lock_guard<ISLLock> guard(GetLock());
    Stop(true);
  }
  ReleaseRetired(true);
}

void TALAudioOut::Flush() {
  {
    std::lock_guard<ISLLock> guard(GetLock());
    FlushQueue();
  }
  ReleaseRetired(false);
}

void TALAudioOut::Pause() {
  std::lock_guard<ISLLock> guard(GetLock());
  // A device that refused the pause plays on, not held.
  if (IntPause()) FHeld = true;
}

void TALAudioOut::Resume() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FHeld) return;
  // Held during the prefill, the device waits for the prefill's end as it would have. One
  // that refused to restart stays held, so the next Resume tries again.
  if (FStartResumed && !IntResume()) return;
  FHeld = false;
}

void TALAudioOut::FlushQueue() {
  FHeld = false;
  std::vector<IOWNotifyOperation> kept;
  while (IOWNotifyOperation op = FBufferQueue.PopFront()) {
    if (op->Is<TOWStartWaveOperation>() || op->Is<TOWStopOperation>()) kept.push_back(std::move(op));
  }
  for (auto& op : kept) FBufferQueue.PushBack(std::move(op));
  FStopping = static_cast<int>(kept.size());
  winmm::MMRESULT r = winmm::MMSYSERR_NOERROR;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    if (!FParams.GetIsOpen()) return;
    FStartResumed = false;
    FPaused = true;
    FStartFrames = 0;
    FStartInterval = 0;
    FRefusedFrames = 0;
    r = winmm::waveOutReset(HOut);
    if (r == winmm::MMSYSERR_NOERROR) {
      // The reset has handed back every buffer; each stays in the list until its own report
      // frees it, but a start that follows need not wait for them to play out.
      for (auto& record : FParams.GetList()) record->Returned = true;
      r = winmm::waveOutPause(HOut);
    }
  }
  if (r != winmm::MMSYSERR_NOERROR) Error("Can't restart audio device.", r);
}

std::size_t TALAudioOut::BuffersPlaying() {
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  const auto& list = FParams.GetList();
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [](const std::unique_ptr<TALWaveBuffer>& b) { return !b->Returned; }));
}

void TALAudioOut::PostQueueEmpty() {
  std::lock_guard guard(FOnQueueEmptySection);
  if (!FOnQueueEmpty) return;
  MainThreadExecute(this, true, [this] {
    TNotifyEvent event;
    {
      std::lock_guard inner(FOnQueueEmptySection);
      event = FOnQueueEmpty;
    }
    if (event) event(this);
  });
}

TOWNotifyResult TALAudioOut::SinkDispatch(const IOWNotifyOperation& AOperation) {
  if (AOperation->Is<TOWSLResumeOperation>()) {
    std::lock_guard<ISLLock> guard(GetLock());
    if (!FHeld) IntResume();
    return {};
  }
  if (AOperation->Is<TOWFlushStreamOperation>()) {
    Flush();
    return {};
  }
  {
    std::lock_guard<ISLLock> guard(GetLock());
    const bool isStart = AOperation->Is<TOWStartWaveOperation>();
    const bool isStop = AOperation->Is<TOWStopOperation>();
    if (FEnabled) {
      if (isStop) {
        ++FStopping;
        if (!FStartResumed && FPaused) {
          if (!FHeld) IntResume();  // a stream shorter than the prefill still plays
          FStartResumed = true;
        }
      } else if (isStart) {
        ++FStopping;
      }
      FBufferQueue.PushBack(AOperation);
    } else if (isStart) {
      SetAudioFormat(AOperation->As<TOWStartWaveOperation>()->GetWaveFormat());
    } else if (isStop) {
      ClearAudioFormat();
    }
    // Decide under the device lock, dispatch after it is released: a start dispatched here
    // closes the device, and its wave thread may be waiting for that lock.
    bool dispatch = !FResumed || !FStartResumed;
    if (!dispatch) {
      std::lock_guard<ISLLock> device(FParams.GetLock());
      dispatch = !(FStopping < 1 && FParams.GetList().size() > 1);
    }
    if (dispatch) ProcessQueue(false);
  }
  ReleaseRetired(false);
  return {};
}

void TALAudioOut::ProcessQueue(bool AFromWaveThread) {
  std::lock_guard<ISLLock> guard(GetLock());
  while (IOWNotifyOperation op = FBufferQueue.PopFront()) {
    if (!IntDispatch(op, AFromWaveThread)) break;
  }
}

bool TALAudioOut::IntDispatch(const IOWNotifyOperation& AOperation, bool AFromWaveThread) {
  if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    const TALWaveFormatExtensible& format = start->GetWaveFormat();
    if (IsOpen() && FWaveFormat && ALSameStreamFormat(*FWaveFormat, format)) {
      // The same format: the new stream queues behind what the device still holds.
      --FStopping;
      if (FStopped) {
        FStopped = false;
        if (BuffersPlaying() == 0) {
          // The device ran dry: the new stream begins with a prefill, as after an open.
          FStartResumed = false;
          FStartFrames = 0;
          FStartInterval = 0;
          IntPause();
        }
      }
      return true;
    }
    if (IsOpen() && BuffersPlaying() > 0 && !(FPaused && FStartResumed)) {
      // Another format (after a stop or not): what the device holds plays out first. The
      // start waits at the head of the queue, still pending, and each returned buffer
      // dispatches the queue again. A device paused by a pause message is re-opened at once.
      if (FPaused && !FHeld) {
        IntResume();  // a stream shorter than the prefill still plays
        FStartResumed = true;
      }
      FBufferQueue.PushFront(AOperation);
      return false;
    }
    --FStopping;
    FStartResumed = false;
    FStartFrames = 0;
    FStartInterval = 0;
    FPaused = true;
    if (AFromWaveThread) {
      // The device is re-opened on the user-interface thread; the start waits at the head
      // of the queue and still counts as pending.
      ++FStopping;
      FBufferQueue.PushFront(AOperation);
      MainThreadExecute(this, true, [this] {
        ProcessQueue(false);
        ReleaseRetired(true);
      });
      return false;
    }
    FResumed = false;
    AudioStreamStart(format);
    FStopped = false;
    return true;
  }
  if (AOperation->Is<TOWStartPumpOperation>()) {
    bool pump;
    {
      std::lock_guard<ISLLock> device(FParams.GetLock());
      pump = FParams.GetIsPump();
    }
    if (pump && FMasterPumping.GetEnabled()) {
      MasterPumpUpstream();
      if (FPrefillInterval != 0) MasterPumpUpstream();
    }
    return true;
  }
  if (AOperation->Is<TOWStopOperation>()) {
    --FStopping;
    FStopped = true;  // the device stays open and plays what it holds
    return true;
  }
  if (AOperation->Is<TOWSLPauseOperation>()) {
    IntPause();
    return true;
  }
  if (AOperation->Is<TOWPumpRequestOperation>()) {
    if (FMasterPumping.GetEnabled())
      PumpRequest(*std::const_pointer_cast<TOWNotifyOperation>(AOperation)->As<TOWPumpRequestOperation>());
    return true;
  }
  if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
    if (const auto buffer = TALAudioBuffer::CreateUniversal(data->GetValue())) Play(buffer);
    if (FMasterPumping.GetEnabled() && !FStartResumed) MasterPumpUpstream();
    return true;
  }
  return true;
}

void TALAudioOut::PumpRequest(TOWPumpRequestOperation& ARequest) {
  const std::uint32_t priority = FMasterPumping.GetPriority();
  if (ARequest.GetPumpType() == ptHardware && ARequest.GetPumpPriority() >= priority) return;
  TALWaveFormatExtensible probe{};
  ALFillWaveFormat(probe, 11025, 16, 1, 1u /* front left */);
  const winmm::UINT device = FDevice.GetDeviceID(LockedRead(FOnWarning), this);
  winmm::HWAVEOUT h = nullptr;
  const winmm::MMRESULT r = winmm::waveOutOpen(&h, device, AsWaveFormat(probe), OutProc(), 0, OpenFlags(device));
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  if (r != winmm::MMSYSERR_NOERROR) {
    FParams.SetIsPump(false);
    return;
  }
  ARequest.Claim(this, priority);
  FParams.SetIsPump(true);
  winmm::waveOutClose(h);
}

winmm::MMRESULT TALAudioOut::OpenDevice(const TALWaveFormatExtensible& AFormat) {
  const winmm::UINT device = FDevice.GetDeviceID(LockedRead(FOnWarning), this);
  auto thread =
      std::make_shared<TALWaveThread>([this](std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr) {
        ProcessMessage(uMsg, hwo, AWaveHdr);
      });
  SetAudioFormat(AFormat);
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  winmm::HWAVEOUT h = nullptr;
  const winmm::MMRESULT r = winmm::waveOutOpen(
      &h, device, AsWaveFormat(AFormat), OutProc(),
      reinterpret_cast<winmm::DWORD_PTR>(static_cast<IALWaveThread*>(thread.get())), OpenFlags(device));
  if (r != winmm::MMSYSERR_NOERROR) {
    // Marked closed: data arriving now is dropped instead of piling up.
    Retire(std::move(thread));
    return r;
  }
  HOut = h;
  FRefusedFrames = 0;
  if (FWaveThread) Retire(std::move(FWaveThread));  // left by a device whose reset failed
  FWaveThread = std::move(thread);
  FParams.SetIsOpen(true);
  return winmm::MMSYSERR_NOERROR;
}

void TALAudioOut::AudioStreamStart(const TALWaveFormatExtensible& AFormat) {
  if (!FEnabled) return;
  if (IsOpen()) Stop(false);
  if (const winmm::MMRESULT r = OpenDevice(AFormat)) {
    Error("Can't open audio device.", r);
    return;
  }
  winmm::MMRESULT r;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    r = winmm::waveOutPause(HOut);
  }
  if (r != winmm::MMSYSERR_NOERROR) Error("Can't pause audio device.", r);
}

void TALAudioOut::Stop(bool AGiveUpPump) {
  if (const winmm::MMRESULT r = CloseDevice(AGiveUpPump)) Error("Can't restart audio device.", r);
}

winmm::MMRESULT TALAudioOut::CloseDevice(bool AGiveUpPump) {
  FHeld = false;
  winmm::HWAVEOUT h;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    if (!FParams.GetIsOpen()) return winmm::MMSYSERR_NOERROR;
    FWaveThread->ClearRecords();
    if (AGiveUpPump) FParams.SetIsPump(false);
    FParams.SetIsOpen(false);
    h = HOut;
  }
  // The buffers the reset hands back find the device closed.
  if (const winmm::MMRESULT r = winmm::waveOutReset(h)) return r;
  std::shared_ptr<TALWaveThread> thread;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    for (auto& record : FParams.GetList()) winmm::waveOutUnprepareHeader(h, &record->WaveHdr, sizeof(winmm::WAVEHDR));
    FParams.GetList().clear();
    // Close first: the close report still reaches the thread; then let the thread go.
    winmm::waveOutClose(h);
    HOut = nullptr;
    thread = std::move(FWaveThread);
  }
  Retire(std::move(thread));
  return winmm::MMSYSERR_NOERROR;
}

void TALAudioOut::Play(const std::shared_ptr<IALAudioBuffer>& ABuffer) {
  if (!FEnabled) return;
  winmm::HWAVEOUT h = nullptr;
  winmm::WAVEHDR* header = nullptr;
  winmm::MMRESULT refused = winmm::MMSYSERR_NOERROR;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    if (!FParams.GetIsOpen()) return;  // no device: the data is dropped
    auto record = std::make_unique<TALWaveBuffer>();
    record->Data = ABuffer;
    record->Handle = reinterpret_cast<std::uintptr_t>(HOut);
    record->WaveHdr.lpData = reinterpret_cast<char*>(ABuffer->Modify());
    record->WaveHdr.dwBufferLength = ABuffer->GetByteSize();
    record->WaveHdr.dwUser = reinterpret_cast<winmm::DWORD_PTR>(record.get());
    if (const winmm::MMRESULT r = winmm::waveOutPrepareHeader(HOut, &record->WaveHdr, sizeof(winmm::WAVEHDR))) {
      refused = r;
    } else {
      header = &record->WaveHdr;
      h = HOut;
      FParams.GetList().push_back(std::move(record));
    }
  }
  if (refused != winmm::MMSYSERR_NOERROR) return WriteRefused(*ABuffer, refused);
  if (const winmm::MMRESULT r = winmm::waveOutWrite(h, header, sizeof(winmm::WAVEHDR))) {
    {
      std::lock_guard<ISLLock> device(FParams.GetLock());
      auto& list = FParams.GetList();
      if (auto* slot = FParams.Find(header)) {
        winmm::waveOutUnprepareHeader(h, header, sizeof(winmm::WAVEHDR));
        list.erase(list.begin() + (slot - list.data()));
      }
    }
    return WriteRefused(*ABuffer, r);
  }
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    FRefusedFrames = 0;
  }
  if (!FStartResumed) {
    const std::uint32_t rate = ABuffer->GetSamplesPerSecond();
    FStartFrames += ABuffer->GetSize();
    // Counted in frames, so buffers shorter than a millisecond still end the prefill.
    FStartInterval = rate == 0 ? 0 : static_cast<std::int64_t>(FStartFrames * 1000 / rate);
    // A refused restart leaves the prefill unfinished: the next buffer tries again.
    if (FStartInterval > static_cast<std::int64_t>(FPrefillInterval) && (!FPaused || FHeld || IntResume()))
      FStartResumed = true;
  }
}

void TALAudioOut::WriteRefused(const IALAudioBuffer& ABuffer, winmm::MMRESULT ACode) {
  Warning(KALAudioOutWriteError, ACode);
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    FRefusedFrames += ABuffer.GetSize();
    const std::uint64_t rate = ABuffer.GetSamplesPerSecond();
    // A device that is gone takes nothing more; any other may refuse for a moment.
    if (ACode != winmm::MMSYSERR_NODRIVER && FRefusedFrames * 1000 <= std::uint64_t{KRefusalToleranceMs} * rate)
      return;
    FRefusedFrames = 0;
  }
  // It keeps refusing: let it go, so that what follows is dropped, not written in vain, and
  // the next stream opens the device afresh. A reset it refuses as well is the same failure,
  // told once.
  CloseDevice(false);
  Error(KALAudioOutWriteError, ACode);
}

bool TALAudioOut::IntPause() {
  const bool wasPaused = FPaused.exchange(true);
  winmm::MMRESULT r = winmm::MMSYSERR_NOERROR;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    if (FParams.GetIsOpen()) r = winmm::waveOutPause(HOut);
    // The device runs on: the wave thread must go on pumping for it.
    if (r != winmm::MMSYSERR_NOERROR) FPaused = wasPaused;
  }
  if (r == winmm::MMSYSERR_NOERROR) return true;
  if (!wasPaused)
    for (int missed = FMissedPumps.exchange(0); missed > 0; --missed) MasterPumpUpstream();
  Error("Can't pause audio device.", r);
  return false;
}

bool TALAudioOut::IntResume() {
  if (!FEnabled || !FPaused) return true;
  const bool wasResumed = FResumed;
  FResumed = true;
  FPaused = false;
  winmm::MMRESULT r = winmm::MMSYSERR_NOERROR;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    if (FParams.GetIsOpen()) r = winmm::waveOutRestart(HOut);
    // Still paused: whatever starts the device next tries it again.
    if (r != winmm::MMSYSERR_NOERROR) FPaused = true;
  }
  if (r != winmm::MMSYSERR_NOERROR) {
    FResumed = wasResumed;
    Error("Can't restart audio device.", r);
    return false;
  }
  for (int missed = FMissedPumps.exchange(0); missed > 0; --missed) MasterPumpUpstream();
  return true;
}

void TALAudioOut::MasterPumpUpstream() {
  TSLUnlockAll unlocked(GetLock());  // upstream is asked without our locks
  FInputPin.MasterPump(this);
}

void TALAudioOut::ProcessMessage(std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr) {
  if (uMsg == winmm::WOM_DONE) WOMDone(hwo, AWaveHdr);
}

void TALAudioOut::WOMDone(std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr) {
  std::unique_ptr<TALWaveBuffer> record;
  bool pump;
  bool empty;
  std::int32_t samples = 0;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    // A report of a device closed meanwhile, or of a buffer no longer in the list, is stale.
    if (!FParams.GetIsOpen() || reinterpret_cast<std::uintptr_t>(HOut) != hwo) return;
    auto* slot = FParams.Find(AWaveHdr);
    if (slot == nullptr) return;
    record = std::move(*slot);
    auto& list = FParams.GetList();
    list.erase(list.begin() + (slot - list.data()));
    winmm::waveOutUnprepareHeader(HOut, AWaveHdr, sizeof(winmm::WAVEHDR));
    const std::uint32_t align = record->Data->GetDataStep();
    samples = align == 0 ? 0 : static_cast<std::int32_t>(record->WaveHdr.dwBufferLength / align);
    pump = FParams.GetIsPump();
    empty = list.empty();
  }
  if (pump || FClockOutputPin.IsConnected()) {
    if (FPaused) ++FMissedPumps;
    FClockOutputPin.SendClock(samples);
    if (pump && !FPaused) FInputPin.MasterPump(this);
  }
  record.reset();
  if (empty) PostQueueEmpty();
  ProcessQueue(true);
  ReleaseRetired(false);
}

void TALAudioOut::Retire(std::shared_ptr<TALWaveThread> AThread) {
  if (!AThread) return;
  AThread->SignalTerminate();
  std::lock_guard guard(FRetiredMutex);
  FRetired.push_back(std::move(AThread));
}

void TALAudioOut::ReleaseRetired(bool AWait) {
  std::vector<std::shared_ptr<TALWaveThread>> done;
  {
    std::lock_guard guard(FRetiredMutex);
    auto it = std::partition(FRetired.begin(), FRetired.end(),
                             [AWait](const std::shared_ptr<TALWaveThread>& t) { return !AWait && !t->IsFinished(); });
    done.assign(std::make_move_iterator(it), std::make_move_iterator(FRetired.end()));
    FRetired.erase(it, FRetired.end());
  }
  for (auto& t : done) t->Terminate();
}
