// Shared by the wave device tests: a callback that records every report, and headers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winmm/WaveApi.h"
#include "platform/winmm/WaveBackend.h"

namespace winmm::test {

// One callback call: the message, the header taken from the first parameter, and the thread it
// arrived on.
struct Report {
  UINT message;
  WAVEHDR* header;
  std::thread::id thread;
};

// The Reports address is passed as the callback instance, so the static OnOut and OnIn reach the
// right object through Add. The object must outlive the device.
class Reports {
 public:
  static void OnOut(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    reinterpret_cast<Reports*>(instance)->Add(message, p1);
  }
  static void OnIn(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    reinterpret_cast<Reports*>(instance)->Add(message, p1);
  }
  // OutProc and InProc give the callback addresses in the DWORD_PTR form that the open calls take.
  DWORD_PTR OutProc() const { return reinterpret_cast<DWORD_PTR>(&OnOut); }
  DWORD_PTR InProc() const { return reinterpret_cast<DWORD_PTR>(&OnIn); }
  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

  void Add(UINT message, DWORD_PTR p1) {
    std::lock_guard lock(mutex_);
    // The thread id lets a test check which thread delivered the report.
    reports_.push_back({message, reinterpret_cast<WAVEHDR*>(p1), std::this_thread::get_id()});
    // Notifying under the lock wakes any WaitFor, which recounts.
    changed_.notify_all();
  }
  std::vector<Report> All() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::size_t Count(UINT message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Report& r : reports_) n += r.message == message;
    return n;
  }
  // Waits (with a generous watchdog, never to pass) until `count` reports of the kind came.
  bool WaitFor(UINT message, std::size_t count, std::chrono::seconds watchdog = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The predicate recounts under the lock on each wake. The result is false only if the watchdog
    // runs out first.
    return changed_.wait_for(lock, watchdog, [&] {
      std::size_t n = 0;
      for (const Report& r : reports_) n += r.message == message;
      return n >= count;
    });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

// A header with its own bytes.
struct Buffer {
  explicit Buffer(std::size_t bytes, char fill = 0) : data(bytes, fill) {
    // The header points into this Buffer's own vector.
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(bytes);
  }
  std::vector<char> data;
  WAVEHDR header{};
};

inline WAVEFORMATEXTENSIBLE Format(UINT rate, UINT bits, UINT channels, UINT validBits = 0) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(channels);
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = static_cast<WORD>(bits);
  // For example, 2 channels of 16 bits give 4 bytes per frame, and at 44100 Hz that is 176400
  // bytes per second.
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  // 22 extra bytes hold the extensible fields after the base format.
  f.Format.cbSize = 22;
  f.wValidBitsPerSample = static_cast<WORD>(validBits ? validBits : bits);
  // A mask of 3 is given only for two channels; any other count gets 0.
  f.dwChannelMask = channels == 2 ? 3 : 0;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

inline const WAVEFORMATEX* Ex(const WAVEFORMATEXTENSIBLE& f) { return &f.Format; }

// Installs a backend for one test and puts the environment's choice back after it.
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<WaveBackend> backend) { SetWaveBackend(std::move(backend)); }
  ~ScopedBackend() { SetWaveBackend(nullptr); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;
};

}  // namespace winmm::test
