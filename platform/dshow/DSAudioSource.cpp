/*
 * Picks a reader for a file. The bit-exact PCM WAV reader goes first, and FFmpeg is tried only
 * when that reader does not recognise the file. FFmpeg's refusal reason is kept per thread.
 */
#include "platform/dshow/DSAudioSource.h"

#include <sys/stat.h>

#include "platform/codecs/ffio/BoundedOpen.h"

namespace dshow {

namespace {
thread_local std::string GRefusal;
}

HRESULT OpenAudioSource(const std::string& APath, std::unique_ptr<AudioSource>& AOut) {
  AOut.reset();
  GRefusal.clear();
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return HRESULT_FILE_NOT_FOUND;
  HRESULT hr = OpenWavPcmSource(APath, AOut);
  if (SUCCEEDED(hr)) return hr;
  // Any failure other than "not PCM WAV" is returned as it is, without falling back to FFmpeg.
  if (hr != VFW_E_UNKNOWN_FILE_TYPE) return hr;
  velmor::ffio::ForgetRefusal();
  hr = OpenFfmpegSource(APath, AOut);
  if (FAILED(hr)) GRefusal = velmor::ffio::LastRefusal().Why;
  return hr;
}

std::string LastSourceRefusal() { return GRefusal; }

}  // namespace dshow
