// Choosing a wave device by name, shared by the sound-card output and the capture input.
//
// "Default" in any letter case is the wave mapper (−1); otherwise the first device whose name
// equals DeviceName exactly (letter case counts), then the alternative devices in order (an
// entry "Default", any case, gives the mapper), and else the mapper. A device whose
// capabilities cannot be read gives the warning "Can't get device capabilities." and the
// search answers device 0; the device list stops there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/pack/SLComponents.h"
#include "platform/pack/SLErrors.h"
#include "platform/winmm/WaveStream.h"
#include "platform/winmm/WaveTypes.h"

struct TALWaveDeviceItem {
  std::string DeviceName;
  bool operator==(const TALWaveDeviceItem&) const = default;
};

// Picks a name from the device list (the application's dialog); false when cancelled.
using TALDeviceChooser = std::function<bool(const std::vector<std::string>& ADevices, std::string& AName)>;

class TALWaveDevice : public TLockPersistent {
 public:
  static constexpr const char* DefaultName = "Default";

  TALWaveDevice(winmm::WaveDirection ADirection, TObject* AOwnerProperty, std::function<void()> AOnChange,
                ISLLock& ALock);

  winmm::WaveDirection GetDirection() const { return FDirection; }
  // Takes effect at the next open of the device.
  std::string GetDeviceName() const { return LockedRead(FDeviceName); }
  void SetDeviceName(const std::string& AName) { GuardedSet(FDeviceName, AName); }
  std::vector<TALWaveDeviceItem> GetAlternativeDevices() const { return LockedRead(FAlternativeDevices); }
  void SetAlternativeDevices(const std::vector<TALWaveDeviceItem>& AItems) { GuardedSet(FAlternativeDevices, AItems); }
  // A new entry, named after the device the entries name least often (the first such
  // device; "Default" when there is none). Returns its index.
  std::size_t AddAlternativeDevice(const TSLWarningEvent& AOnWarning = {}, TObject* ASender = nullptr);

  // The names of the devices (at most 31 characters each); empty when there is none.
  void GetDeviceList(std::vector<std::string>& AList, const TSLWarningEvent& AOnWarning = {},
                     TObject* ASender = nullptr) const;
  winmm::UINT GetDeviceID(const TSLWarningEvent& AOnWarning = {}, TObject* ASender = nullptr) const;
  bool ShowDeviceSelctDialog(const TALDeviceChooser& AChooser, const TSLWarningEvent& AOnWarning = {},
                             TObject* ASender = nullptr);

  void Assign(const TALWaveDevice& ASource);

 private:
  // The name of device AIndex, or the caps failure code.
  winmm::MMRESULT DeviceName(winmm::UINT AIndex, std::string& AName) const;
  winmm::UINT DeviceCount() const;

  const winmm::WaveDirection FDirection;
  // Both guarded by the lock the owner gives at construction (GetLock), the audio
  // component's own: the names are read at an open on another thread than the setters'.
  std::string FDeviceName = DefaultName;
  std::vector<TALWaveDeviceItem> FAlternativeDevices;
};

bool ALIsDefaultDeviceName(const std::string& AName);

// A device's error as a box tells it: the text with its code ("%s - %u - %x"), and below it the
// reason in words where the code has one (a device that has gone).
std::string ALWaveErrorMessage(const std::string& AText, int ACode);

class TALAudioOutDeviceItem : public TALWaveDeviceItem {};
class TALAudioCaptureDeviceItem : public TALWaveDeviceItem {};

class TALAudioOutDevice : public TALWaveDevice {
 public:
  TALAudioOutDevice(TObject* AOwnerProperty, std::function<void()> AOnChange, ISLLock& ALock)
      : TALWaveDevice(winmm::WaveDirection::Output, AOwnerProperty, std::move(AOnChange), ALock) {}
};

class TALAudioCaptureDevice : public TALWaveDevice {
 public:
  TALAudioCaptureDevice(TObject* AOwnerProperty, std::function<void()> AOnChange, ISLLock& ALock)
      : TALWaveDevice(winmm::WaveDirection::Input, AOwnerProperty, std::move(AOnChange), ALock) {}
};
