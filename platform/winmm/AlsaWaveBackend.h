// Wave devices over ALSA: ALSA's `default` as device 0, named "Default" (PulseAudio or
// PipeWire on a desktop), then the other PCM devices of ALSA's device hints in their order,
// without `null`. The mapper is `default`, and where it does not open (a machine without a
// sound card) the first listed device that does. One thread per open handle does every PCM
// call of that handle.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/winmm/WaveBackend.h"

namespace winmm {

class AlsaWaveBackend : public WaveBackend {
 public:
  AlsaWaveBackend();

  // Lists the devices again (devices come and go); the indexes of later calls refer to it.
  UINT DeviceCount(WaveDirection direction) override;
  MMRESULT DeviceCaps(WaveDirection direction, UINT id, WaveDeviceCaps& caps) override;
  MMRESULT Open(WaveDirection direction, UINT id, const WavePcmFormat& format, bool queryOnly,
                std::shared_ptr<WaveStream>& stream) override;

  // The PCM names behind the device indexes.
  std::vector<std::string> DeviceNames(WaveDirection direction);

 private:
  std::vector<std::string>& ListLocked(WaveDirection direction, bool rescan);

  std::mutex mutex_;
  std::vector<std::string> outputs_;
  std::vector<std::string> inputs_;
  bool listed_[2] = {false, false};
};

}  // namespace winmm
