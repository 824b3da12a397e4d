#include "platform/dshow/DSAudioSource.h"

#include <sys/stat.h>

namespace dshow {

HRESULT OpenAudioSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut) {
  AOut.reset();
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return HRESULT_FILE_NOT_FOUND;
  HRESULT hr = OpenWavPcmSource(APath, AOut);
  if (SUCCEEDED(hr)) return hr;
  if (hr != VFW_E_UNKNOWN_FILE_TYPE) return hr;
  return OpenFfmpegSource(APath, AOut);
}

}  // namespace dshow
