// Fixtures for the sound-card output and capture tests: the virtual wave devices installed for
// one test, a watchdog wait for the device threads, and a sink that records from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_chain/ALAudioPins.h"
#include "audio_chain/ALSimpleAudioBuffer.h"
#include "platform/pack/SLComponents.h"
#include "platform/pack/SLMainThread.h"
#include "platform/winmm/VirtualWaveBackend.h"

// The virtual devices for one test; the environment's choice comes back after it.
class TScopedVirtualDevices {
 public:
  explicit TScopedVirtualDevices(winmm::VirtualWaveBackend::Time ATime = winmm::VirtualWaveBackend::Time::Manual,
                                 double ASpeed = 1.0)
      : Backend(std::make_shared<winmm::VirtualWaveBackend>(ATime, ASpeed)) {
    winmm::SetWaveBackend(Backend);
  }
  ~TScopedVirtualDevices() { winmm::SetWaveBackend(nullptr); }
  TScopedVirtualDevices(const TScopedVirtualDevices&) = delete;
  TScopedVirtualDevices& operator=(const TScopedVirtualDevices&) = delete;

  std::size_t CountEvents(const std::string& APrefix) const {
    std::size_t n = 0;
    for (const auto& e : Backend->Events()) n += e.rfind(APrefix, 0) == 0;
    return n;
  }

  std::shared_ptr<winmm::VirtualWaveBackend> Backend;
};

// Waits for a condition that other threads make true; the watchdog only ends a hang.
inline bool ALWaitUntil(const std::function<bool()>& ACondition,
                        std::chrono::seconds AWatchdog = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + AWatchdog;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Records what reaches its pin, from whichever thread delivers it.
class TALThreadSafeSink : public TObject {
 public:
  TALThreadSafeSink()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          std::function<void(const IOWNotifyOperation&)> hook;
          {
            std::lock_guard lock(FMutex);
            Messages.push_back(AOperation);
            hook = OnMessage;
          }
          if (hook) hook(AOperation);
          return TOWNotifyResult{};
        }) {}

  template <class T>
  int Count() const {
    std::lock_guard lock(FMutex);
    int n = 0;
    for (const auto& m : Messages) n += m->Is<T>() ? 1 : 0;
    return n;
  }
  std::vector<IOWNotifyOperation> All() const {
    std::lock_guard lock(FMutex);
    return Messages;
  }
  std::vector<std::shared_ptr<IALAudioBuffer>> Buffers() const {
    std::vector<std::shared_ptr<IALAudioBuffer>> result;
    for (const auto& m : All())
      if (const auto* data = m->As<TOWSuppliedBufferOperation>())
        result.push_back(std::dynamic_pointer_cast<IALAudioBuffer>(data->GetValue()));
    return result;
  }
  void SetOnMessage(std::function<void(const IOWNotifyOperation&)> AHook) {
    std::lock_guard lock(FMutex);
    OnMessage = std::move(AHook);
  }

  TALOWAudioSinkPin Pin;

 private:
  mutable std::mutex FMutex;
  std::vector<IOWNotifyOperation> Messages;
  std::function<void(const IOWNotifyOperation&)> OnMessage;
};
