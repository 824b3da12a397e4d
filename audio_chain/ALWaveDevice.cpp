/*
 * Maps wave devices of one direction (output or input) to their names and back: devices are listed
 * by index, a configured name and then its alternatives in order are resolved to a device ID, and
 * the default name stands for the wave mapper. Name, alternatives and change notification come
 * from TLockPersistent; the lock is taken here only while adding an alternative.
 */
#include "audio_chain/ALWaveDevice.h"

#include <algorithm>
#include <cctype>

#include "platform/winmm/WaveApi.h"

namespace {
constexpr const char* CapsWarning = "Can't get device capabilities.";
}

// Comparison ignores case; sizes are compared first, so std::equal never reads past the end of the
// default name.
bool ALIsDefaultDeviceName(const std::string& AName) {
  const std::string d = TALWaveDevice::DefaultName;
  return AName.size() == d.size() && std::equal(AName.begin(), AName.end(), d.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string ALWaveErrorMessage(const std::string& AText, int ACode) {
  std::string message = SLFormatError(AText, ACode);
  // Only the no-driver code gets this extra hint; every other code keeps the plain formatted
  // message.
  if (ACode == static_cast<int>(winmm::MMSYSERR_NODRIVER))
    message += "\n\nThe audio device is not there any more (unplugged or switched off).";
  return message;
}

TALWaveDevice::TALWaveDevice(winmm::WaveDirection ADirection, TObject* AOwnerProperty, std::function<void()> AOnChange,
                             ISLLock& ALock)
    : TLockPersistent(AOwnerProperty, std::move(AOnChange), ALock), FDirection(ADirection) {}

winmm::UINT TALWaveDevice::DeviceCount() const {
  return FDirection == winmm::WaveDirection::Output ? winmm::waveOutGetNumDevs() : winmm::waveInGetNumDevs();
}

winmm::MMRESULT TALWaveDevice::DeviceName(winmm::UINT AIndex, std::string& AName) const {
  winmm::MMRESULT r;
  if (FDirection == winmm::WaveDirection::Output) {
    winmm::WAVEOUTCAPSW caps{};
    r = winmm::waveOutGetDevCapsW(AIndex, &caps, sizeof caps);
    if (r == winmm::MMSYSERR_NOERROR) AName = winmm::WaveDeviceNameToUtf8(caps.szPname);
  } else {
    winmm::WAVEINCAPSW caps{};
    r = winmm::waveInGetDevCapsW(AIndex, &caps, sizeof caps);
    if (r == winmm::MMSYSERR_NOERROR) AName = winmm::WaveDeviceNameToUtf8(caps.szPname);
  }
  return r;
}

// Stops at the first device whose capabilities fail, reporting one warning; names already appended
// stay in AList.
void TALWaveDevice::GetDeviceList(std::vector<std::string>& AList, const TSLWarningEvent& AOnWarning,
                                  TObject* ASender) const {
  const winmm::UINT count = DeviceCount();
  for (winmm::UINT i = 0; i < count; ++i) {
    std::string name;
    if (const winmm::MMRESULT r = DeviceName(i, name)) {
      SLReportWarning(AOnWarning, ASender, CapsWarning, static_cast<int>(r));
      return;
    }
    AList.push_back(name);
  }
}

winmm::UINT TALWaveDevice::GetDeviceID(const TSLWarningEvent& AOnWarning, TObject* ASender) const {
  const std::string wanted = GetDeviceName();
  const auto alternatives = GetAlternativeDevices();
  // The default name skips enumeration altogether.
  if (ALIsDefaultDeviceName(wanted)) return winmm::WAVE_MAPPER;
  const winmm::UINT count = DeviceCount();
  bool failed = false;
  const auto find = [&](const std::string& AName, winmm::UINT& AId) {
    for (winmm::UINT i = 0; i < count; ++i) {
      std::string name;
      if (const winmm::MMRESULT r = DeviceName(i, name)) {
        SLReportWarning(AOnWarning, ASender, CapsWarning, static_cast<int>(r));
        failed = true;
        return false;
      }
      if (name == AName) {
        AId = i;
        return true;
      }
    }
    return false;
  };
  winmm::UINT id = winmm::WAVE_MAPPER;
  if (find(wanted, id)) return id;
  // A failed enumeration returns device 0, not the mapper, and no alternative is tried.
  if (failed) return 0;
  for (const TALWaveDeviceItem& item : alternatives) {
    // An alternative carrying the default name ends the search with the mapper, even if later
    // alternatives name real devices.
    if (ALIsDefaultDeviceName(item.DeviceName)) return winmm::WAVE_MAPPER;
    if (find(item.DeviceName, id)) return id;
    if (failed) return 0;
  }
  return winmm::WAVE_MAPPER;
}

// The device list is read before the lock is taken, so enumeration happens outside the lock.
std::size_t TALWaveDevice::AddAlternativeDevice(const TSLWarningEvent& AOnWarning, TObject* ASender) {
  std::vector<std::string> devices;
  GetDeviceList(devices, AOnWarning, ASender);
  std::lock_guard<ISLLock> guard(GetLock());
  std::string name = DefaultName;
  std::size_t least = SIZE_MAX;
  for (const std::string& d : devices) {
    const auto uses =
        static_cast<std::size_t>(std::count_if(FAlternativeDevices.begin(), FAlternativeDevices.end(),
                                               [&](const TALWaveDeviceItem& i) { return i.DeviceName == d; }));
    // Strict comparison: ties go to the earliest listed device. Example: devices A, B, C with
    // alternatives A, B give counts 1, 1, 0, so C is added. With no devices, the default name is
    // added.
    if (uses < least) {
      least = uses;
      name = d;
    }
  }
  FAlternativeDevices.push_back({name});
  DoChange();
  return FAlternativeDevices.size() - 1;
}

bool TALWaveDevice::ShowDeviceSelctDialog(const TALDeviceChooser& AChooser, const TSLWarningEvent& AOnWarning,
                                          TObject* ASender) {
  if (!AChooser) return false;
  std::vector<std::string> devices;
  GetDeviceList(devices, AOnWarning, ASender);
  std::string name = GetDeviceName();
  // The chooser may edit name; the name is stored only when it returns true.
  if (!AChooser(devices, name)) return false;
  SetDeviceName(name);
  return true;
}

void TALWaveDevice::Assign(const TALWaveDevice& ASource) {
  SetDeviceName(ASource.GetDeviceName());
  SetAlternativeDevices(ASource.GetAlternativeDevices());
}
