// The sound-card output: plays the stream arriving on its input pin through a wave device
// chosen by name.
//
// At each stream start the device is opened paused with the stream's format; every buffer is
// written to it, and the device starts once more than PrefillInterval ms have been queued
// (with 2048-frame buffers at 44100 Hz and 200 ms: after the fifth, 232 ms). The device stays
// open between streams; a start after a stop re-opens it with the new format, on the
// user-interface thread when the start is dispatched on the wave thread. Messages wait in a
// queue while more than one buffer is in the driver; each returned buffer dispatches it.
//
// Locks, in this order: the component lock (message dispatch, the stream state, Open, Close,
// Flush), then the device lock (FParams: open flag, pump flag, buffers in the driver). Nothing
// is dispatched while the device lock is held, and a wave thread is never joined while
// either is held: a closed device's thread is signalled at once and joined later, from a call
// that holds no lock (Open, Close, Flush, Enabled, destruction, the re-open on the UI thread)
// or, once it has ended, from any call. The wave thread takes the device lock, lets it go,
// then dispatches under the component lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "audio_chain/ALWaveDevice.h"
#include "audio_chain/ALWaveFormat.h"
#include "audio_chain/ALWaveThread.h"
#include "platform/pack/LPMasterPumping.h"
#include "platform/pack/OWClockPins.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLOperationList.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The error of a device that keeps refusing the data written to it.
inline constexpr const char* KALAudioOutWriteError = "Can't write to audio device.";

class TALBasicAudioOut : public TLockComponent {
 public:
  explicit TALBasicAudioOut(TComponent* AOwner = nullptr);
  ~TALBasicAudioOut() override;

  TALOWAudioSinkPin& GetInputPin() { return FInputPin; }
  TOWClockSourcePin& GetClockOutputPin() { return FClockOutputPin; }
  bool GetEnabled() const { return LockedRead(FEnabled); }
  virtual void SetEnabled(bool AValue);
  TLPMasterPumping& GetMasterPumping() { return FMasterPumping; }
  void SetMasterPumping(const TLPMasterPumping& AValue) { FMasterPumping.Assign(AValue); }

 protected:
  virtual void EnableChanged() {}
  virtual TOWNotifyResult SinkDispatch(const IOWNotifyOperation& AOperation) = 0;
  // The last stream's format (a copy), under the component lock.
  void SetAudioFormat(const TALWaveFormatExtensible& AFormat);
  void ClearAudioFormat();
  std::optional<TALWaveFormatExtensible> GetAudioFormat() const { return LockedRead(FWaveFormat); }

  TALOWAudioSinkPin FInputPin;
  TOWClockSourcePin FClockOutputPin;
  bool FEnabled = true;
  TLPMasterPumping FMasterPumping;
  std::optional<TALWaveFormatExtensible> FWaveFormat;
};

class TALAudioOut : public TALBasicAudioOut {
 public:
  explicit TALAudioOut(TComponent* AOwner = nullptr);
  ~TALAudioOut() override;

  // False when the device is open or no stream format is known yet; otherwise opens the
  // device (running) for the last stream's format and dispatches the queued messages.
  bool Open();
  void Close();
  // Empties the queue of waiting buffers (starts and stops stay, so the stream's structure
  // and the count of pending starts and stops stay right), returns every buffer from the
  // driver and leaves the device paused until the prefill is reached again. A held device
  // is let go.
  void Flush();
  // Holds the device where it is: what the driver and the queue hold stays, and nothing
  // starts it again (not the prefill, not a stop) until Resume. A device that refuses the
  // pause is not held.
  void Pause();
  // Plays on from where Pause held the device. A device that refuses to restart stays held.
  void Resume();

  void SetEnabled(bool AValue) override;
  std::uint32_t GetPrefillInterval() const { return LockedRead(FPrefillInterval); }
  void SetPrefillInterval(std::uint32_t AValue) { GuardedSet(FPrefillInterval, AValue); }
  TALAudioOutDevice& GetDevice() { return FDevice; }
  void SetDevice(const TALAudioOutDevice& AValue) { FDevice.Assign(AValue); }
  void GetDeviceList(std::vector<std::string>& AList) { FDevice.GetDeviceList(AList, LockedRead(FOnWarning), this); }
  void SetDeviceName(const std::string& AName) { FDevice.SetDeviceName(AName); }
  bool ShowDeviceSelctDialog(const TALDeviceChooser& AChooser) {
    return FDevice.ShowDeviceSelctDialog(AChooser, LockedRead(FOnWarning), this);
  }

  // A device that refuses the buffers written to it for more than this much audio in a row
  // keeps refusing: the output lets it go (the next stream opens it again) and reports
  // KALAudioOutWriteError. A shorter refusal only drops what was refused; a device that has
  // gone (MMSYSERR_NODRIVER) is let go at its first refusal.
  static constexpr std::uint32_t KRefusalToleranceMs = 250;

  void SetOnError(TSLErrorEvent AValue) { SLLockedStore(GetLock(), FOnError, std::move(AValue)); }
  void SetOnWarning(TSLWarningEvent AValue) { SLLockedStore(GetLock(), FOnWarning, std::move(AValue)); }
  void SetOnQueueEmpty(TNotifyEvent AValue);

  // For tests and diagnostics.
  bool IsOpen();
  bool IsPaused() const { return FPaused.load(); }
  std::size_t BuffersInDriver();
  std::size_t QueuedMessages() const { return FBufferQueue.Count(); }
  int PendingStartsAndStops() const { return FStopping.load(); }
  // The wave thread has handled every report the driver has sent so far.
  bool IsWaveThreadIdle();

 protected:
  void EnableChanged() override;
  TOWNotifyResult SinkDispatch(const IOWNotifyOperation& AOperation) override;
  // Dispatches the queued messages under the component lock, until one asks to stop.
  void ProcessQueue(bool AFromWaveThread);

  TSLOperationList FBufferQueue;
  std::atomic<int> FStopping{0};  // starts and stops queued and not yet dispatched

 private:
  bool IntDispatch(const IOWNotifyOperation& AOperation, bool AFromWaveThread);
  void PumpRequest(TOWPumpRequestOperation& ARequest);
  void AudioStreamStart(const TALWaveFormatExtensible& AFormat);
  // Opens the chosen device for AFormat with a new wave thread; the driver's code.
  winmm::MMRESULT OpenDevice(const TALWaveFormatExtensible& AFormat);
  void Stop(bool AGiveUpPump);
  // Stop without the report: the driver's code when it refused the reset (the device then
  // counts as closed, its handle left as it is).
  winmm::MMRESULT CloseDevice(bool AGiveUpPump);
  void Play(const std::shared_ptr<IALAudioBuffer>& ABuffer);
  void WriteRefused(const IALAudioBuffer& ABuffer, winmm::MMRESULT ACode);
  // False when the device refused (and OnError handled it); the state stays as it was.
  bool IntPause();
  bool IntResume();
  void FlushQueue();
  void PostQueueEmpty();
  // Buffers in the driver that no reset has handed back.
  std::size_t BuffersPlaying();
  void ProcessMessage(std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr);
  void WOMDone(std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr);
  void MasterPumpUpstream();
  void Error(const std::string& AText, winmm::MMRESULT ACode);
  void Warning(const std::string& AText, winmm::MMRESULT ACode);
  void Retire(std::shared_ptr<TALWaveThread> AThread);
  // Joins the retired wave threads: all of them (only with no lock held) or those that ended.
  void ReleaseRetired(bool AWait);

  std::uint32_t FPrefillInterval = 300;
  TALAudioParams FParams;
  winmm::HWAVEOUT HOut = nullptr;              // device lock
  std::shared_ptr<TALWaveThread> FWaveThread;  // device lock; exists while the device is open
  TALAudioOutDevice FDevice;
  bool FStopped = true;  // component lock, as the rest unless atomic
  bool FResumed = false;
  bool FHeld = false;  // by Pause, until Resume, a flush or the device's close
  std::atomic<bool> FPaused{true};
  std::atomic<int> FMissedPumps{0};
  bool FStartResumed = false;
  std::uint64_t FStartFrames = 0;   // frames written since the current start
  std::int64_t FStartInterval = 0;  // the same in ms
  std::uint64_t FRefusedFrames = 0;  // device lock: refused since the open device's last accepted write
  std::mutex FOnQueueEmptySection;
  TNotifyEvent FOnQueueEmpty;
  TSLErrorEvent FOnError;
  TSLWarningEvent FOnWarning;
  std::mutex FRetiredMutex;
  std::vector<std::shared_ptr<TALWaveThread>> FRetired;
};
