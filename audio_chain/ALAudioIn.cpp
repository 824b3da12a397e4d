#include "audio_chain/ALAudioIn.h"

#include "audio_chain/ALStreamOperations.h"
#include "platform/winmm/WaveApi.h"

namespace {

const winmm::WAVEFORMATEX* AsWaveFormat(const TALWaveFormatExtensible& AFormat) {
  return reinterpret_cast<const winmm::WAVEFORMATEX*>(&AFormat);
}

}  // namespace

TALAudioIn::TALAudioIn(TComponent* AOwner)
    : TLockComponent(AOwner),
      FOutputPin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState,
                              const IOWNotifyOperation& AOperation) { return SourceDispatchOperation(AOperation); }),
      FAudioFormat(this, {}, GetLock()),
      FDevice(this, {}, GetLock()) {
  FWaveThread =
      std::make_unique<TALWaveThread>([this](std::uint32_t uMsg, std::uintptr_t hwi, winmm::WAVEHDR* AWaveHdr) {
        ProcessMessage(uMsg, hwi, AWaveHdr);
      });
}

TALAudioIn::~TALAudioIn() {
  {
    std::lock_guard<ISLLock> guard(GetLock());
    try {
      Stop();
      CloseDevice();  // opened by a reset from downstream and not capturing
    } catch (...) {
      SLReportUnhandledException("TALAudioIn destruction");
    }
  }
  FWaveThread->Terminate();
  FOutputPin.DisconnectAll();
}

bool TALAudioIn::IsOpen() {
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  return FParams.GetIsOpen();
}

std::size_t TALAudioIn::BuffersInDriver() {
  std::lock_guard<ISLLock> guard(FParams.GetLock());
  return FParams.GetList().size();
}

void TALAudioIn::Error(const std::string& AText, winmm::MMRESULT ACode) {
  SLReportError(LockedRead(FOnError), this, AText, static_cast<int>(ACode));
}

void TALAudioIn::SetEnabled(bool AValue) {
  std::lock_guard<ISLLock> guard(GetLock());
  if (FEnabled == AValue) return;
  if (AValue)
    TryStart();
  else
    Stop();
}

void TALAudioIn::Start() {
  std::lock_guard<ISLLock> guard(GetLock());
  if (!FEnabled) TryStart();
}

bool TALAudioIn::TryStart() {
  auto request = std::make_shared<TOWPumpRequestOperation>(this, ptHardware, FPumpPriority, 1.0);
  FOutputPin.Notify(request);
  const bool pump = request->GetPump() == this;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    FParams.SetIsPump(pump);
  }
  const bool started = pump ? IntStart() : IntStartNotify();
  FEnabled = started;
  return started;
}

bool TALAudioIn::IntStartNotify() {
  const TALWaveFormatExtensible format = FAudioFormat.GetWaveFormat();
  FOutputPin.Notify(std::make_shared<TOWStartWaveOperation>(&format, false));
  if (!Reset(format)) return false;
  winmm::MMRESULT r;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    r = winmm::waveInStart(HIn);
  }
  if (r != winmm::MMSYSERR_NOERROR) {
    CloseDevice();
    FOutputPin.EndStop();
    Error("Can't start audio device.", r);
    return false;
  }
  return true;
}

bool TALAudioIn::IntStart() {
  if (!IntStartNotify()) return false;
  winmm::MMRESULT refused = winmm::MMSYSERR_NOERROR;
  for (int i = 0; i < BuffersInFlight; ++i)
    if (const winmm::MMRESULT r = Generate()) refused = r;
  if (refused != winmm::MMSYSERR_NOERROR && Dried()) {
    CloseDevice();
    FOutputPin.EndStop();
    Error(KALAudioInRecordError, refused);
    return false;
  }
  return true;
}

bool TALAudioIn::Dried() {
  std::lock_guard<ISLLock> device(FParams.GetLock());
  return FParams.GetIsOpen() && FParams.GetList().empty();
}

bool TALAudioIn::Reset(const TALWaveFormatExtensible& AFormat) {
  // One device per input: a capture running ends its stream; a device left open by an
  // earlier reset from downstream is closed before the next one opens.
  if (FEnabled)
    Stop();
  else
    CloseDevice();
  const winmm::UINT device = FDevice.GetDeviceID(LockedRead(FOnWarning), this);
  const winmm::DWORD flags =
      winmm::CALLBACK_FUNCTION | winmm::WAVE_ALLOWSYNC | (device == winmm::WAVE_MAPPER ? 0 : winmm::WAVE_MAPPED);
  winmm::MMRESULT r;
  {
    std::lock_guard<ISLLock> guard(FParams.GetLock());
    winmm::HWAVEIN h = nullptr;
    r = winmm::waveInOpen(&h, device, AsWaveFormat(AFormat), reinterpret_cast<winmm::DWORD_PTR>(&ALWaveInProc),
                          reinterpret_cast<winmm::DWORD_PTR>(static_cast<IALWaveThread*>(FWaveThread.get())), flags);
    if (r == winmm::MMSYSERR_NOERROR) {
      HIn = h;
      FOpenFormat = AFormat;
      FBufferSize = FAudioFormat.GetBufferSize();
      FParams.SetIsOpen(true);
    }
  }
  if (r != winmm::MMSYSERR_NOERROR) {
    // The start has gone downstream already: end that stream, so a recorder closes its file.
    FOutputPin.EndStop();
    Error("Can't open audio device.", r);
    return false;
  }
  return true;
}

winmm::MMRESULT TALAudioIn::Generate() {
  std::lock_guard<ISLLock> device(FParams.GetLock());
  if (!FParams.GetIsOpen()) return winmm::MMSYSERR_NOERROR;  // a stop came first: no record is left behind
  const TALWaveFormatExtensible& f = FOpenFormat;
  auto record = std::make_unique<TALWaveBuffer>();
  record->Handle = reinterpret_cast<std::uintptr_t>(HIn);
  record->Data = TALAudioBuffer::CreateSizeEx(static_cast<std::int32_t>(f.Format.nSamplesPerSec), f.wValidBitsPerSample,
                                              f.Format.nChannels, static_cast<std::int32_t>(FBufferSize),
                                              TALSpeakers::FromMask(f.dwChannelMask));
  record->WaveHdr.lpData = reinterpret_cast<char*>(record->Data->Write());
  record->WaveHdr.dwBufferLength = record->Data->GetByteSize();
  record->WaveHdr.dwUser = reinterpret_cast<winmm::DWORD_PTR>(record.get());
  // Prepared and added under the lock, so a stop can never free it on its way in.
  if (const winmm::MMRESULT r = winmm::waveInPrepareHeader(HIn, &record->WaveHdr, sizeof(winmm::WAVEHDR))) return r;
  if (const winmm::MMRESULT r = winmm::waveInAddBuffer(HIn, &record->WaveHdr, sizeof(winmm::WAVEHDR))) {
    winmm::waveInUnprepareHeader(HIn, &record->WaveHdr, sizeof(winmm::WAVEHDR));
    return r;
  }
  FParams.GetList().push_back(std::move(record));
  return winmm::MMSYSERR_NOERROR;
}

void TALAudioIn::ProcessMessage(std::uint32_t uMsg, std::uintptr_t hwi, winmm::WAVEHDR* AWaveHdr) {
  if (uMsg == winmm::WIM_DATA) WIMData(hwi, AWaveHdr);
}

void TALAudioIn::WIMData(std::uintptr_t hwi, winmm::WAVEHDR* AWaveHdr) {
  std::unique_ptr<TALWaveBuffer> record;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    // Reports of a closed device or of a record no longer in the list are stale.
    if (!FParams.GetIsOpen() || reinterpret_cast<std::uintptr_t>(HIn) != hwi) return;
    auto* slot = FParams.Find(AWaveHdr);
    if (slot == nullptr) return;
    record = std::move(*slot);
    auto& list = FParams.GetList();
    list.erase(list.begin() + (slot - list.data()));
    winmm::waveInUnprepareHeader(HIn, AWaveHdr, sizeof(winmm::WAVEHDR));
    std::lock_guard submit(FSubmitMutex);
    ++FSubmitting;
  }
  const std::uint32_t step = record->Data->GetDataStep();
  const std::uint32_t frames = step == 0 ? 0 : record->WaveHdr.dwBytesRecorded / step;
  if (frames < record->Data->GetSize()) record->Data->Resize(frames, true);
  try {
    if (frames > 0) FOutputPin.SubmitBuffer(record->Data);
  } catch (...) {
    SLReportUnhandledException("TALAudioIn capture");
  }
  {
    std::lock_guard submit(FSubmitMutex);
    --FSubmitting;
  }
  FSubmitDone.notify_all();
  // The last buffer back and none taken in its place: the device records nothing more (it has
  // gone), which only the owner can end; told once, from this thread.
  if (const winmm::MMRESULT r = Generate(); r != winmm::MMSYSERR_NOERROR && Dried()) Error(KALAudioInRecordError, r);
}

bool TALAudioIn::CloseDevice() {
  winmm::HWAVEIN h;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    if (!FParams.GetIsOpen()) return false;
    FParams.SetIsOpen(false);
    h = HIn;
  }
  {
    // A buffer on its way downstream gets there before the stream ends, unless downstream
    // holds it for longer than HandOverLimit (a consumer that stopped taking): the stop then
    // goes on, and the end stop it sends releases that buffer.
    TSLUnlockAll unlocked(GetLock());
    std::unique_lock submit(FSubmitMutex);
    FSubmitDone.wait_for(submit, HandOverLimit, [this] { return FSubmitting == 0; });
  }
  // The partly filled buffers come back; their reports find the device closed. A refused
  // reset is tried once more below: the driver may still hold the buffers, and the device
  // must not stay open behind a component that counts it closed.
  const winmm::MMRESULT refused = winmm::waveInReset(h);
  FWaveThread->ClearRecords();
  winmm::MMRESULT r = winmm::MMSYSERR_NOERROR;
  {
    std::lock_guard<ISLLock> device(FParams.GetLock());
    auto& list = FParams.GetList();
    const bool allDone = std::all_of(list.begin(), list.end(), [](const std::unique_ptr<TALWaveBuffer>& b) {
      return (b->WaveHdr.dwFlags & winmm::WHDR_DONE) != 0;
    });
    if (!allDone || refused != winmm::MMSYSERR_NOERROR) r = winmm::waveInReset(h);  // before any record is freed
    if (r == winmm::MMSYSERR_NOERROR) {
      for (auto& b : list) winmm::waveInUnprepareHeader(h, &b->WaveHdr, sizeof(winmm::WAVEHDR));
      list.clear();
      winmm::waveInClose(h);
      HIn = nullptr;
    } else {
      list.clear();
    }
  }
  FWaveThread->ClearRecords();
  if (r != winmm::MMSYSERR_NOERROR || refused != winmm::MMSYSERR_NOERROR)
    Error("Can't restart audio device.", r != winmm::MMSYSERR_NOERROR ? r : refused);
  return true;
}

void TALAudioIn::Stop() {
  if (!FEnabled) return;
  // A reset the driver refuses still ends the capture, as it does when a handler takes the
  // report: the stream ends downstream and the next start opens the device again.
  std::exception_ptr refusal;
  try {
    if (!CloseDevice()) return;
  } catch (...) {
    refusal = std::current_exception();
  }
  FOutputPin.EndStop();
  FEnabled = false;
  if (refusal) std::rethrow_exception(refusal);
}

TOWNotifyResult TALAudioIn::SourceDispatchOperation(const IOWNotifyOperation& AOperation) {
  if (AOperation->Is<TOWMasterPumpOperation>()) return {};  // the hardware sets the pace
  std::lock_guard<ISLLock> guard(GetLock());
  if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    Reset(start->GetWaveFormat());
  } else if (AOperation->Is<TOWStopOperation>()) {
    Stop();
  }
  return FOutputPin.Notify(AOperation);
}
