// The sound-card capture input: records from a wave device chosen by name and sends one
// buffer per driver buffer through its output pin. It is the hardware pump of the record
// chain: at a start it offers itself downstream as pump and, holding that role, keeps
// BuffersInFlight buffers queued in the driver, replacing each one as it comes back full.
//
// Locks, in this order: the component lock (Enabled, start, stop, messages from downstream),
// then the device lock (FParams: open flag, pump flag, buffers in the driver). The wave thread
// takes the device lock only to take a full buffer out of the list; it hands the buffer on
// with no lock held (downstream may wait on a full queue there), and a stop waits for that
// hand-over to finish, with the component lock released and for at most HandOverLimit, before
// it sends its end stop. The capture and the record mixer may be stopped in either order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_chain/ALAudioFormat.h"
#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALWaveDevice.h"
#include "audio_chain/ALWaveThread.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLErrors.h"

// The error of a capture device that takes no more buffers (one unplugged, say): nothing more
// is recorded until the capture is stopped and started again.
inline constexpr const char* KALAudioInRecordError = "Can't record from audio device.";

class TALAudioIn : public TLockComponent {
 public:
  static constexpr int BuffersInFlight = 40;
  // The longest a stop waits for a buffer on its way downstream.
  static constexpr std::chrono::milliseconds HandOverLimit{1000};

  explicit TALAudioIn(TComponent* AOwner = nullptr);
  ~TALAudioIn() override;

  TALOWAudioSourcePin& GetOutputPin() { return FOutputPin; }
  bool GetEnabled() const { return LockedRead(FEnabled); }
  // True starts capture, False stops it; nothing when unchanged. A start whose device does
  // not open leaves Enabled False (and has sent its stream a stop).
  void SetEnabled(bool AValue);
  void Start();
  std::uint32_t GetPumpPriority() const { return LockedRead(FPumpPriority); }
  void SetPumpPriority(std::uint32_t AValue) { GuardedSet(FPumpPriority, AValue); }
  // Used at the next start.
  TALAudioFormat& GetAudioFormat() { return FAudioFormat; }
  void SetAudioFormat(const TALAudioFormat& AValue) { FAudioFormat.Assign(AValue); }
  TALAudioCaptureDevice& GetDevice() { return FDevice; }
  void SetDevice(const TALAudioCaptureDevice& AValue) { FDevice.Assign(AValue); }
  void GetDeviceList(std::vector<std::string>& AList) { FDevice.GetDeviceList(AList, LockedRead(FOnWarning), this); }
  void SetDeviceName(const std::string& AName) { FDevice.SetDeviceName(AName); }
  bool ShowDeviceSelctDialog(const TALDeviceChooser& AChooser) {
    return FDevice.ShowDeviceSelctDialog(AChooser, LockedRead(FOnWarning), this);
  }
  void SetOnError(TSLErrorEvent AValue) { SLLockedStore(GetLock(), FOnError, std::move(AValue)); }
  void SetOnWarning(TSLWarningEvent AValue) { SLLockedStore(GetLock(), FOnWarning, std::move(AValue)); }

  // For tests and diagnostics.
  bool IsOpen();
  std::size_t BuffersInDriver();

 private:
  bool TryStart();
  bool IntStartNotify();
  bool IntStart();
  // Opens the device for AFormat, ending a running capture first (a start from downstream
  // ends it, with its end stop) and closing a device an earlier reset left open.
  bool Reset(const TALWaveFormatExtensible& AFormat);
  // Queues one more buffer in the driver; the driver's code when it refused it.
  winmm::MMRESULT Generate();
  // A refused buffer ends the capture's data once no buffer is left in the driver.
  bool Dried();
  void Stop();
  // Resets and closes the device; false when it was not open.
  bool CloseDevice();
  void ProcessMessage(std::uint32_t uMsg, std::uintptr_t hwi, winmm::WAVEHDR* AWaveHdr);
  void WIMData(std::uintptr_t hwi, winmm::WAVEHDR* AWaveHdr);
  TOWNotifyResult SourceDispatchOperation(const IOWNotifyOperation& AOperation);
  void Error(const std::string& AText, winmm::MMRESULT ACode);

  TALOWAudioSourcePin FOutputPin;
  bool FEnabled = false;
  std::uint32_t FPumpPriority = 0;
  TALAudioFormat FAudioFormat;
  TALAudioCaptureDevice FDevice;
  TSLErrorEvent FOnError;
  TSLWarningEvent FOnWarning;

  TALAudioParams FParams;
  winmm::HWAVEIN HIn = nullptr;           // device lock
  TALWaveFormatExtensible FOpenFormat{};  // device lock: the open device's format
  std::uint32_t FBufferSize = 1024;       // device lock: frames per buffer of this capture

  std::mutex FSubmitMutex;  // a full buffer on its way downstream
  std::condition_variable FSubmitDone;
  int FSubmitting = 0;

  std::unique_ptr<TALWaveThread> FWaveThread;  // for the component's whole life
};
