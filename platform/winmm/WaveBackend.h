// What a family of wave devices offers: its devices, their capabilities, and opening one.
#pragma once

#include <memory>
#include <string>

#include "platform/winmm/WaveFormat.h"
#include "platform/winmm/WaveStream.h"
#include "platform/winmm/WaveTypes.h"

namespace winmm {

struct WaveDeviceCaps {
  std::string name;  // UTF-8; the interface cuts it to 31 characters
  WORD channels = 2;
};

class WaveBackend {
 public:
  virtual ~WaveBackend() = default;
  virtual UINT DeviceCount(WaveDirection direction) = 0;
  // `id` is a device index or WAVE_MAPPER; an index past the devices is MMSYSERR_BADDEVICEID.
  virtual MMRESULT DeviceCaps(WaveDirection direction, UINT id, WaveDeviceCaps& caps) = 0;
  // Opens the device for the format; with queryOnly it only says whether it would open.
  virtual MMRESULT Open(WaveDirection direction, UINT id, const WavePcmFormat& format, bool queryOnly,
                        std::shared_ptr<WaveStream>& stream) = 0;
};

// The backend every wave function uses: the one set here, else the environment's choice
// (VELMOR_AUDIO=virtual: the virtual devices; otherwise ALSA), made at first use.
std::shared_ptr<WaveBackend> CurrentWaveBackend();
// Replaces it for later opens (handles already open keep theirs); nullptr goes back to the
// environment's choice.
void SetWaveBackend(std::shared_ptr<WaveBackend> backend);

}  // namespace winmm
