/*
 * Presents ALSA PCM devices as wave devices. The device lists come from ALSA's name hints with
 * `default` first. Open tries the requested name, or for the mapper each listed name in turn,
 * until one opens and takes the format exactly, and hands that configured PCM to an AlsaStream.
 * Each stream's worker thread, started by OnBegin, waits on the WaveStream state and moves queued
 * buffer bytes through a staging buffer of one period to or from the device; it flushes on a new
 * generation, follows stop and restart, and stops on loss. ALSA opens and hint scans share a
 * process-wide mutex, and the backend's own mutex guards the cached name lists.
 */
#include "platform/winmm/AlsaWaveBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace winmm {
namespace {

// ALSA's configuration is global to the process; opens and hint scans take turns.
std::mutex& ConfigMutex() {
  // A function-local static is built on the first call, and C++ makes that first build
  // thread-safe.
  static std::mutex mutex;
  return mutex;
}

// Throws away every ALSA library message; the constructor installs it once for the whole process.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Little-endian ALSA format for a container width: unsigned for 8 bits, signed otherwise, and 24
// bits packed in 3 bytes. Any other width gives UNKNOWN, which Open turns into WAVERR_BADFORMAT
// before it touches a device.
snd_pcm_format_t AlsaFormat(const WavePcmFormat& f) {
  switch (f.containerBits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

// ALSA returns negative errno values, so the sign is flipped before matching; for example -EBUSY,
// a device held elsewhere, becomes MMSYSERR_ALLOCATED. Any code not listed becomes MMSYSERR_ERROR.
MMRESULT OpenError(int err) {
  switch (-err) {
    case EBUSY: return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO: return MMSYSERR_NODRIVER;
    case ENOMEM: return MMSYSERR_NOMEM;
    default: return MMSYSERR_ERROR;
  }
}

// What Configure learns for the stream: the period in frames, which sizes the staging buffers and
// each read, and whether the hardware can pause.
struct PcmSetup {
  snd_pcm_uframes_t period = 0;
  bool canPause = false;
};

// Asks for a 100 ms buffer in 25 ms periods. These are only "near" requests, so the real period is
// read back after the commit.
constexpr unsigned kBufferMicroseconds = 100000;
constexpr unsigned kPeriodMicroseconds = 25000;

// Sets the PCM up for the format, exactly (ALSA's plug layers convert where a name has them).
MMRESULT Configure(snd_pcm_t* pcm, const WavePcmFormat& f, bool playback, PcmSetup& setup) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return MMSYSERR_ERROR;
  // A refusal of the access, format, channel count or rate is reported as a bad format; the rate
  // direction 0 asks for that exact rate.
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, AlsaFormat(f)) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, f.channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, f.sampleRate, 0) < 0)
    return WAVERR_BADFORMAT;
  unsigned bufferTime = kBufferMicroseconds;
  unsigned periodTime = kPeriodMicroseconds;
  int dir = 0;
  // The results of these two calls are ignored: a device that cannot come near the times keeps its
  // own sizes, and only the commit below decides.
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, &dir);
  dir = 0;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, &dir);
  if (snd_pcm_hw_params(pcm, hw) < 0) return WAVERR_BADFORMAT;
  dir = 0;
  snd_pcm_uframes_t buffer = 0;
  // A zero period would leave the staging buffers empty, so it counts as failure.
  if (snd_pcm_hw_params_get_period_size(hw, &setup.period, &dir) < 0 || setup.period == 0 ||
      snd_pcm_hw_params_get_buffer_size(hw, &buffer) < 0)
    return MMSYSERR_ERROR;
  setup.canPause = snd_pcm_hw_params_can_pause(hw) == 1;

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return MMSYSERR_ERROR;
  // Blocking reads and writes wake once a whole period is free or ready.
  snd_pcm_sw_params_set_avail_min(pcm, sw, setup.period);
  // Playback starts by itself once two periods are queued, or the whole buffer if that is smaller.
  // For example, a 4800-frame buffer with 1200-frame periods starts at 2400 frames.
  if (playback) snd_pcm_sw_params_set_start_threshold(pcm, sw, std::min(buffer, 2 * setup.period));
  if (snd_pcm_sw_params(pcm, sw) < 0) return MMSYSERR_ERROR;
  return MMSYSERR_NOERROR;
}

// Owns the PCM handle and closes it only after its worker has stopped, so the thread never uses a
// closed handle.
class AlsaStream : public WaveStream {
 public:
  AlsaStream(WaveDirection direction, const WavePcmFormat& format, snd_pcm_t* pcm, const PcmSetup& setup)
      : WaveStream(direction, format), pcm_(pcm), setup_(setup) {}

  ~AlsaStream() override {
    // Join comes before close because the worker may still be inside a PCM call.
    Join();
    snd_pcm_close(pcm_);
  }

 protected:
  void OnBegin() override {
    thread_ = std::thread([this] { Run(); });
  }
  void OnShutdown() override { Join(); }

 private:
  void Join() {
    // Run and Write both check stop_. Every wait in the loops times out within 100 ms, so the join
    // returns soon.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void Run() {
    try {
      if (Direction() == WaveDirection::Output)
        RunOutput();
      else
        RunInput();
    } catch (...) {
      // The stream goes quiet; its headers still come back with reset and close.
    }
    // Runs on every way out of the loops, exception or not, and discards whatever the device still
    // holds.
    snd_pcm_drop(pcm_);
  }

  // Drops what the device holds and makes it ready to run again.
  void Flush() {
    // Drop discards pending frames and stops the PCM; prepare is needed before the next write or
    // start.
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

  // Each round waits for closing, a new generation, a mismatch between running and paused, or
  // queued bytes while running. It then copies what fits into staging, writes the whole frames and
  // keeps a partial frame for the next round.
  void RunOutput() {
    const std::size_t align = Format().BlockAlign();
    std::vector<char> staging(setup_.period * align);
    std::size_t held = 0;  // bytes in staging not written yet (a partial frame at most, between rounds)
    bool paused = false;   // this thread has paused the device
    std::uint64_t generation = Snapshot().generation;
    while (!stop_) {
      const State s = WaitFor(
          [&](const State& st) {
            // `st.running == paused` is true exactly when the wanted state differs from what this
            // thread did: running while paused, or stopped while not paused.
            return st.closing || st.generation != generation || st.running == paused || (st.running && st.queued > 0);
          },
          std::chrono::milliseconds(100));
      if (s.closing || stop_) break;
      // After a loss nothing more is written; the thread only waits for close, waking every 100 ms
      // so it still sees stop_.
      if (s.lost) {
        WaitFor([](const State& st) { return st.closing; }, std::chrono::milliseconds(100));
        continue;
      }
      // A new generation means the queue was reset. The device's frames and any partial frame in
      // staging belong to the old buffers, so both are thrown away.
      if (s.generation != generation) {
        Flush();
        generation = s.generation;
        held = 0;
        paused = false;
      }
      if (!s.running) {
        if (!paused) Pause();
        paused = true;
        continue;
      }
      if (paused) {
        // The device is resumed only if it is really paused. When Pause fell back to a flush, the
        // device is prepared and plays again from the next write.
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED) snd_pcm_pause(pcm_, 0);
        paused = false;
      }
      // When the queue runs dry while running, frames below the start threshold would never play,
      // so StartTail starts them.
      if (s.queued == 0) {
        StartTail();
        continue;
      }
      std::size_t filled = held;
      // Asks for the free part of staging after the held bytes, and each chunk is appended at
      // `filled`. Example: 4800-byte staging with 2 bytes held asks for up to 4798 bytes.
      Transfer(staging.size() - held, generation, [&](char* data, std::size_t n) {
        std::memcpy(staging.data() + filled, data, n);
        filled += n;
      });
      held = filled;
      // Only whole frames go to the device; with 10 bytes held and 4 bytes per frame, 2 frames (8
      // bytes) are written and 2 bytes are kept.
      const std::size_t frames = held / align;
      if (frames > 0) {
        // 8-bit data is passed through ChainU8ToDevice in place before the write.
        if (Format().containerBits == 8)
          ChainU8ToDevice(reinterpret_cast<std::uint8_t*>(staging.data()), frames * align);
        // A device that cannot take it any more has gone: the stream says so from now on.
        if (!Write(staging.data(), frames)) Lose();
        // The partial frame left over moves to the front of staging for the next round.
        std::memmove(staging.data(), staging.data() + frames * align, held - frames * align);
        held -= frames * align;
      }
      Deliver();
    }
  }

  // Uses hardware pause when the device has it and accepts it. Otherwise the device is flushed, so
  // after a restart play goes on from the next queued bytes. A device not yet running, for example
  // still under its start threshold, is left as it is.
  void Pause() {
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) return;
    if (setup_.canPause && snd_pcm_pause(pcm_, 1) == 0) return;
    Flush();
  }

  // A stream shorter than the start threshold would wait in the device for ever.
  void StartTail() {
    // A prepared PCM with delay above 0 holds frames that never reached the threshold, for example
    // 1000 frames against 2400; an explicit start plays them.
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && snd_pcm_delay(pcm_, &delay) == 0 && delay > 0)
      snd_pcm_start(pcm_);
  }

  // False when the device is gone (no underrun or suspension it recovers from).
  bool Write(const char* data, std::size_t frames) {
    const std::size_t align = Format().BlockAlign();
    while (frames > 0 && !stop_) {
      // A write may be partial: r frames were taken, and the pointer moves on by r times the frame
      // size.
      const snd_pcm_sframes_t r = snd_pcm_writei(pcm_, data, frames);
      if (r == -EAGAIN) continue;
      if (r < 0) {
        // Recovery prepares or resumes the PCM after an underrun or suspension, without messages.
        // An error it cannot recover makes the caller mark the stream lost.
        if (snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0) return false;
        continue;
      }
      data += static_cast<std::size_t>(r) * align;
      frames -= static_cast<std::size_t>(r);
    }
    return true;
  }

  // Starts capture on the first round that is running and then reads one period per round while
  // running. Each read is handed to the queued buffers; bytes that no buffer takes are dropped.
  void RunInput() {
    const std::size_t align = Format().BlockAlign();
    std::vector<char> staging(setup_.period * align);
    bool started = false;
    std::uint64_t generation = Snapshot().generation;
    // One period in microseconds, plus 1 for the truncation: 1200 frames at 48000 Hz gives 25001
    // µs. It is used only for the wait when no buffer took data.
    const auto periodTime = std::chrono::microseconds(setup_.period * 1000000u / Format().sampleRate + 1);
    while (!stop_) {
      const State s =
          WaitFor([&](const State& st) { return st.closing || st.generation != generation || st.running || started; },
                  std::chrono::milliseconds(100));
      if (s.closing || stop_) break;
      if (s.lost) {
        WaitFor([](const State& st) { return st.closing; }, std::chrono::milliseconds(100));
        continue;
      }
      if (s.generation != generation) {
        Flush();
        generation = s.generation;
        started = false;
      }
      if (!s.running) {
        // Stopping a started capture flushes it, so a restart records fresh audio and not what
        // piled up while stopped.
        if (started) Flush();
        started = false;
        continue;
      }
      if (!started) snd_pcm_start(pcm_);
      started = true;
      // The count is in samples (period × channels), not bytes.
      snd_pcm_format_set_silence(AlsaFormat(Format()), staging.data(),
                                 static_cast<unsigned>(setup_.period * Format().channels));
      const snd_pcm_sframes_t r = snd_pcm_readi(pcm_, staging.data(), setup_.period);
      if (r < 0) {
        // After a successful recovery from an overrun the PCM is only prepared, so capture is
        // started again here.
        if (snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0)
          Lose();  // gone: what it recorded comes back, and the stream says so from now on
        else
          snd_pcm_start(pcm_);
        continue;
      }
      // Only the frames really read are passed on.
      const std::size_t bytes = static_cast<std::size_t>(r) * align;
      if (Format().containerBits == 8) DeviceU8ToChain(reinterpret_cast<std::uint8_t*>(staging.data()), bytes);
      std::size_t offset = 0;
      // Fills queued buffers with up to `bytes`; `offset` counts what the buffers took.
      Transfer(bytes, generation, [&](char* data, std::size_t n) {
        std::memcpy(data, staging.data() + offset, n);
        offset += n;
      });
      Deliver();
      // Nothing to fill: a device that does not pace (ALSA's null) must not spin.
      if (offset == 0)
        WaitFor(
            [&](const State& st) { return st.closing || st.queued > 0 || !st.running || st.generation != generation; },
            periodTime);
    }
  }

  snd_pcm_t* const pcm_;
  const PcmSetup setup_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr const char* kDefaultPcm = "default";

// ALSA's `default` first, whether hinted or not: it is the device a user means. `null` is left
// out: it neither plays nor paces, and records silence as fast as it is read.
std::vector<std::string> ScanHints(WaveDirection direction) {
  // `default` goes in first so it is device 0 even when the hints leave it out; duplicates are
  // skipped below.
  std::vector<std::string> names{kDefaultPcm};
  void** hints = nullptr;
  // If the hint scan fails, only `default` is listed.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return names;
  const char* wanted = direction == WaveDirection::Output ? "Output" : "Input";
  for (void** h = hints; *h != nullptr; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // A hint without IOID serves both directions. A hint with IOID "Input" is left out of the
    // output list.
    if (name != nullptr && (io == nullptr || std::strcmp(io, wanted) == 0) && std::strcmp(name, "null") != 0) {
      const std::string n = name;
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    // ALSA allocates the hint strings with malloc, so they are freed here; free(nullptr) does
    // nothing.
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

// Only snd_pcm_open runs under the configuration mutex; configuring touches only this handle. On
// any failure `pcm` is null and nothing stays open.
MMRESULT OpenPcm(const std::string& name, WaveDirection direction, const WavePcmFormat& format, snd_pcm_t*& pcm,
                 PcmSetup& setup) {
  const bool playback = direction == WaveDirection::Output;
  pcm = nullptr;
  int err;
  {
    std::lock_guard lock(ConfigMutex());
    err = snd_pcm_open(&pcm, name.c_str(), playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE, 0);
  }
  if (err < 0) return OpenError(err);
  // Any non-zero MMRESULT is a failure, because MMSYSERR_NOERROR is 0.
  if (const MMRESULT r = Configure(pcm, format, playback, setup)) {
    snd_pcm_close(pcm);
    pcm = nullptr;
    return r;
  }
  return MMSYSERR_NOERROR;
}

}  // namespace

AlsaWaveBackend::AlsaWaveBackend() {
  static std::once_flag quiet;
  // call_once installs the handler once per process, however many backends are built.
  std::call_once(quiet, [] { snd_lib_error_set_handler(&Quiet); });
}

// The caller holds mutex_; the scan then takes ConfigMutex inside it, so the lock order is mutex_
// first. The list is rebuilt when asked, or on first use.
std::vector<std::string>& AlsaWaveBackend::ListLocked(WaveDirection direction, bool rescan) {
  const int i = direction == WaveDirection::Output ? 0 : 1;
  auto& list = i == 0 ? outputs_ : inputs_;
  if (rescan || !listed_[i]) {
    std::lock_guard lock(ConfigMutex());
    list = ScanHints(direction);
    listed_[i] = true;
  }
  return list;
}

UINT AlsaWaveBackend::DeviceCount(WaveDirection direction) {
  std::lock_guard lock(mutex_);
  // Always rescans, so later ids in DeviceCaps, Open and DeviceNames refer to the list this call
  // counted.
  return static_cast<UINT>(ListLocked(direction, true).size());
}

std::vector<std::string> AlsaWaveBackend::DeviceNames(WaveDirection direction) {
  std::lock_guard lock(mutex_);
  return ListLocked(direction, false);
}

MMRESULT AlsaWaveBackend::DeviceCaps(WaveDirection direction, UINT id, WaveDeviceCaps& caps) {
  std::lock_guard lock(mutex_);
  const auto& list = ListLocked(direction, false);
  // For the mapper, `||` stops before `list[id]` is read, so no out-of-range index is used.
  if (id != WAVE_MAPPER && id >= list.size()) return MMSYSERR_BADDEVICEID;
  // The mapper and ALSA's `default` are one device to the user, by the name settings keep.
  caps.name = id == WAVE_MAPPER || list[id] == kDefaultPcm ? "Default" : list[id];
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaWaveBackend::Open(WaveDirection direction, UINT id, const WavePcmFormat& format, bool queryOnly,
                               std::shared_ptr<WaveStream>& stream) {
  if (AlsaFormat(format) == SND_PCM_FORMAT_UNKNOWN) return WAVERR_BADFORMAT;
  // The candidates are copied under the lock, so a slow device open does not hold up device
  // queries.
  std::vector<std::string> candidates;
  {
    std::lock_guard lock(mutex_);
    const auto& list = ListLocked(direction, false);
    if (id == WAVE_MAPPER) {
      candidates = list;  // `default` first
    } else if (id < list.size()) {
      candidates.push_back(list[id]);
    } else {
      return MMSYSERR_BADDEVICEID;
    }
  }
  // The last candidate's error is returned: if `default` gives ALLOCATED and the next gives
  // WAVERR_BADFORMAT, the mapper reports WAVERR_BADFORMAT.
  MMRESULT result = MMSYSERR_NODRIVER;
  for (const std::string& name : candidates) {
    snd_pcm_t* pcm = nullptr;
    PcmSetup setup;
    result = OpenPcm(name, direction, format, pcm, setup);
    if (result != MMSYSERR_NOERROR) continue;
    // A query only proves the format opens; the handle is closed at once.
    if (queryOnly) {
      snd_pcm_close(pcm);
      return MMSYSERR_NOERROR;
    }
    stream = std::make_shared<AlsaStream>(direction, format, pcm, setup);
    return MMSYSERR_NOERROR;
  }
  return result;
}

}  // namespace winmm
