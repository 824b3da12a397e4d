/*
 * Every wave function goes through one process-wide registry that holds the current backend and a
 * map from handle values to open streams. Open checks the flags and the format, has the backend
 * open the device, stores the stream under a new integer handle and then starts it with a report
 * that calls the caller's procedure. Every later call looks the handle up by value and direction,
 * so an unknown handle, or one opened for the other direction, gives MMSYSERR_INVALHANDLE. Close
 * drops the handle only when the stream's own Close succeeds.
 */
#include "platform/winmm/WaveApi.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/winmm/AlsaWaveBackend.h"
#include "platform/winmm/VirtualWaveBackend.h"
#include "platform/winmm/WaveBackend.h"

namespace winmm {
namespace {

// One mutex guards both the backend and the handle map. `next` starts at 1, so the first handle
// handed out is never a null handle.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<WaveBackend> backend;
  std::unordered_map<std::uintptr_t, std::shared_ptr<WaveStream>> handles;
  std::uintptr_t next = 1;
};

Registry& TheRegistry() {
  // Because it is never destroyed, calls made while statics are torn down at exit still find a
  // valid registry.
  static Registry* registry = new Registry;  // lives to the end of the process
  return *registry;
}

// Only the exact value "virtual" picks the virtual devices; an unset variable or any other value
// gives ALSA.
std::shared_ptr<WaveBackend> EnvironmentBackend() {
  const char* choice = std::getenv("VELMOR_AUDIO");
  if (choice != nullptr && std::strcmp(choice, "virtual") == 0) return VirtualWaveBackend::FromEnvironment();
  return std::make_shared<AlsaWaveBackend>();
}

// Returns a shared_ptr copy, so the stream stays alive after the lock is released even if another
// thread closes the handle meanwhile.
template <typename H>
std::shared_ptr<WaveStream> Find(H handle, WaveDirection direction) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto it = r.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == r.handles.end() || it->second->Direction() != direction) return nullptr;
  return it->second;
}

void Forget(const void* handle) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.handles.erase(reinterpret_cast<std::uintptr_t>(handle));
}

// UTF-8 to at most 31 characters; malformed bytes become U+FFFD.
void CopyName(const std::string& utf8, wchar_t (&out)[MAXPNAMELEN]) {
  // `n` counts wide characters written; the loop stops at MAXPNAMELEN - 1 so the terminator always
  // fits.
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size() && n + 1 < MAXPNAMELEN) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
    // and anything else is 0 (invalid). For example, "é" is C3 A9: C3 >> 5 is 6, so len is 2 and
    // cp is 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len != 0 && i + len <= utf8.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(utf8[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A bad or truncated sequence, a value past U+10FFFF or a surrogate becomes U+FFFD and moves
    // on by only one byte, so the following byte is examined again as a possible lead byte.
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cp = 0xFFFD;
      len = 1;
    }
    out[n++] = static_cast<wchar_t>(cp);
    i += len;
  }
  out[n] = 0;
}

template <typename Caps>
MMRESULT GetCaps(WaveDirection direction, UINT_PTR id, Caps* caps, UINT size) {
  // `size` must cover the whole caps struct, or nothing is written.
  if (caps == nullptr || size < sizeof(Caps)) return MMSYSERR_INVALPARAM;
  const auto backend = CurrentWaveBackend();
  // An id of -1 as UINT_PTR means the mapper; any other id too large for a UINT is rejected as a
  // bad device.
  const UINT device = id == static_cast<UINT_PTR>(-1) ? WAVE_MAPPER : static_cast<UINT>(id);
  if (device != WAVE_MAPPER && id > WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  WaveDeviceCaps found;
  if (const MMRESULT r = backend->DeviceCaps(direction, device, found)) return r;
  // The struct is zeroed first, so fields left unset and the rest of the name read as 0.
  std::memset(caps, 0, sizeof(Caps));
  CopyName(found.name, caps->szPname);
  caps->wChannels = found.channels;
  caps->dwFormats = 0x000FFFFF;
  return MMSYSERR_NOERROR;
}

template <typename H, typename Proc>
MMRESULT Open(WaveDirection direction, H* handle, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags) {
  const DWORD callbackType = flags & CALLBACK_TYPEMASK;
  // Only no callback or a function callback is accepted; any other flag bit outside the listed
  // ones is rejected before the format is even parsed.
  if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if ((flags & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED)) != 0) return MMSYSERR_INVALFLAG;
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  // A format query needs no handle pointer, and nothing is registered for it.
  if (!query && handle == nullptr) return MMSYSERR_INVALPARAM;
  WavePcmFormat pcm;
  if (const MMRESULT r = ParseWaveFormat(format, pcm)) return r;
  const auto backend = CurrentWaveBackend();
  std::shared_ptr<WaveStream> stream;
  if (const MMRESULT r = backend->Open(direction, id, pcm, query, stream)) return r;
  if (query) return MMSYSERR_NOERROR;
  if (!stream) return MMSYSERR_ERROR;

  Registry& r = TheRegistry();
  std::uintptr_t value;
  {
    std::lock_guard lock(r.mutex);
    value = r.next++;
    // The handle is registered, and *handle is set, before Begin, so a report delivered from Begin
    // onward carries a handle the caller already holds and these functions already resolve.
    r.handles.emplace(value, stream);
  }
  const H h = reinterpret_cast<H>(value);
  *handle = h;
  WaveStream::Report report;
  if (callbackType == CALLBACK_FUNCTION && callback != 0) {
    const auto proc = reinterpret_cast<Proc>(callback);
    // Each report passes the message and param1 with the caller's instance, and always 0 as the
    // last argument; without a function callback the report stays empty.
    report = [proc, h, instance](UINT message, DWORD_PTR param1) { proc(h, message, instance, param1, 0); };
  }
  stream->Begin(std::move(report));
  return MMSYSERR_NOERROR;
}

template <typename H>
MMRESULT Close(WaveDirection direction, H handle) {
  const auto stream = Find(handle, direction);
  if (!stream) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = stream->Close();
  // If the stream refuses to close, the handle stays registered, so the same handle can be used
  // again.
  if (r == MMSYSERR_NOERROR) Forget(handle);
  return r;
}

template <typename H, typename F>
MMRESULT Call(WaveDirection direction, H handle, F&& f) {
  // The shared_ptr held across `f` keeps the stream alive even if another thread closes the handle
  // during the call.
  const auto stream = Find(handle, direction);
  if (!stream) return MMSYSERR_INVALHANDLE;
  return f(*stream);
}

constexpr auto kOut = WaveDirection::Output;
constexpr auto kIn = WaveDirection::Input;

}  // namespace

std::shared_ptr<WaveBackend> CurrentWaveBackend() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // The backend is made lazily under the registry lock, so concurrent first calls create only one.
  if (!r.backend) r.backend = EnvironmentBackend();
  return r.backend;
}

void SetWaveBackend(std::shared_ptr<WaveBackend> backend) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Open handles keep working with their streams, because lookups go through the map and not the
  // backend; nullptr makes the next CurrentWaveBackend choose from the environment again.
  r.backend = std::move(backend);
}

std::string WaveDeviceNameToUtf8(const wchar_t* name) {
  std::string out;
  // A null pointer yields an empty string. Each wchar_t is taken as one code point, so a UTF-16
  // surrogate pair becomes two U+FFFD.
  for (; name != nullptr && *name != 0; ++name) {
    auto cp = static_cast<char32_t>(*name);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // For example, U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, that is C3 A9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

UINT waveOutGetNumDevs() { return CurrentWaveBackend()->DeviceCount(kOut); }

MMRESULT waveOutGetDevCapsW(UINT_PTR uDeviceID, WAVEOUTCAPSW* pwoc, UINT cbwoc) {
  return GetCaps(kOut, uDeviceID, pwoc, cbwoc);
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  return Open<HWAVEOUT, WaveOutProc>(kOut, phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveOutClose(HWAVEOUT hwo) { return Close(kOut, hwo); }

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return Call(kOut, hwo, [&](WaveStream& s) { return s.Prepare(pwh, cbwh); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return Call(kOut, hwo, [&](WaveStream& s) { return s.Unprepare(pwh, cbwh); });
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return Call(kOut, hwo, [&](WaveStream& s) { return s.Queue(pwh, cbwh); });
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  return Call(kOut, hwo, [](WaveStream& s) { return s.Pause(); });
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  return Call(kOut, hwo, [](WaveStream& s) { return s.Restart(); });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  return Call(kOut, hwo, [](WaveStream& s) { return s.Reset(); });
}

UINT waveInGetNumDevs() { return CurrentWaveBackend()->DeviceCount(kIn); }

MMRESULT waveInGetDevCapsW(UINT_PTR uDeviceID, WAVEINCAPSW* pwic, UINT cbwic) {
  return GetCaps(kIn, uDeviceID, pwic, cbwic);
}

MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
  return Open<HWAVEIN, WaveInProc>(kIn, phwi, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveInClose(HWAVEIN hwi) { return Close(kIn, hwi); }

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  return Call(kIn, hwi, [&](WaveStream& s) { return s.Prepare(pwh, cbwh); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  return Call(kIn, hwi, [&](WaveStream& s) { return s.Unprepare(pwh, cbwh); });
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  // This is the same Queue as waveOutWrite; Find has already checked that the handle was opened
  // for input.
  return Call(kIn, hwi, [&](WaveStream& s) { return s.Queue(pwh, cbwh); });
}

MMRESULT waveInStart(HWAVEIN hwi) {
  return Call(kIn, hwi, [](WaveStream& s) { return s.Start(); });
}

MMRESULT waveInStop(HWAVEIN hwi) {
  return Call(kIn, hwi, [](WaveStream& s) { return s.Stop(); });
}

MMRESULT waveInReset(HWAVEIN hwi) {
  return Call(kIn, hwi, [](WaveStream& s) { return s.Reset(); });
}

}  // namespace winmm
