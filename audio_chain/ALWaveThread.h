// The wave device thread and the device state shared by a sound-card component, its wave
// thread and the driver's callbacks.
//
// A driver reports finished buffers on a thread of its own (in the callback, inside
// waveOutReset or waveOutClose, ...), where nothing may wait. The callback only appends the
// report to the wave thread's locked list; the thread hands the reports, in arrival order,
// to its owner's handler, without the list lock held. The list has no upper bound: a mutex
// and a condition variable wake the thread, so no report is ever lost or left lagging.
//
// Lifetime: the instance value of the device's callback points at the wave thread, so the
// thread must outlive the device handle (close the device first, then release the thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_chain/ALSimpleAudioBuffer.h"
#include "platform/pack/SLLocks.h"
#include "platform/pack/SLThreads.h"
#include "platform/winmm/WaveTypes.h"

// The owner's handler: the driver message, the device handle and the header concerned.
using TALWaveProcessMessage = std::function<void(std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr)>;

class IALWaveThread {
 public:
  virtual ~IALWaveThread() = default;
  // Stops the thread after the report being handled; reports still queued are dropped, and
  // so is every report pushed later. Waits for the thread unless called from it.
  virtual void Terminate() = 0;
  virtual bool IsTerminated() const = 0;
  virtual void WaitFor() = 0;
  virtual TSLThreadPriority GetPriority() const = 0;
  // From the driver callback: appends the report (dropped after Terminate).
  virtual void PushRecord(std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr) = 0;
  // Drops every queued report.
  virtual void ClearRecords() = 0;
  // The list lock, for an owner that must drop reports in step with its own state.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // True once the thread's body has returned (joining it then cannot block).
  virtual bool IsFinished() const = 0;
  virtual std::size_t PendingRecords() const = 0;
  // No report queued and none being handled.
  virtual bool IsIdle() const = 0;
};

class TALWaveThread final : public IALWaveThread {
 public:
  explicit TALWaveThread(TALWaveProcessMessage AOnProcess);
  ~TALWaveThread() override;

  void Terminate() override;
  // Terminate without waiting: for an owner that holds locks the thread may need; it joins
  // the thread later, with those locks released.
  void SignalTerminate();
  bool IsTerminated() const override;
  void WaitFor() override;
  TSLThreadPriority GetPriority() const override { return tpHighest; }
  void PushRecord(std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr) override;
  void ClearRecords() override;
  void Lock() override { FSection.lock(); }
  void Unlock() override { FSection.unlock(); }
  bool IsFinished() const override { return FFinished.load(); }
  std::size_t PendingRecords() const override;
  bool IsIdle() const override;

 private:
  struct TALWaveItemNode {
    std::uint32_t uMsg;
    std::uintptr_t hwo;
    winmm::WAVEHDR* WaveHdr;
  };
  void IntExecute(TSLThread& AThread);

  const TALWaveProcessMessage FOnProcess;
  mutable std::recursive_mutex FSection;  // guards the list and FTerminated
  std::condition_variable_any FWake;
  std::deque<TALWaveItemNode> FNodes;
  bool FTerminated = false;
  bool FBusy = false;  // a report is being handled
  std::atomic<bool> FFinished{false};
  TSLThread FThread;  // last: its body starts in the constructor
};

// The driver callbacks of the output and the capture input: the instance value is the wave
// thread (a raw pointer, see the lifetime note above); 0 marks a device opened only to probe
// it, whose reports are ignored.
void ALWaveOutProc(winmm::HWAVEOUT hwo, winmm::UINT uMsg, winmm::DWORD_PTR dwInstance, winmm::DWORD_PTR dwParam1,
                   winmm::DWORD_PTR dwParam2);
void ALWaveInProc(winmm::HWAVEIN hwi, winmm::UINT uMsg, winmm::DWORD_PTR dwInstance, winmm::DWORD_PTR dwParam1,
                  winmm::DWORD_PTR dwParam2);

// A buffer handed to the driver: its header (dwUser points back here) and the audio buffer
// whose bytes the driver reads or fills, kept alive until the driver hands it back.
struct TALWaveBuffer {
  std::uintptr_t Handle = 0;  // the device it was given to
  winmm::WAVEHDR WaveHdr{};
  std::shared_ptr<IALAudioBuffer> Data;
  // Handed back by a reset whose report has not been handled yet (under the device lock).
  bool Returned = false;
};

class IALAudioParams {
 public:
  virtual ~IALAudioParams() = default;
  virtual bool GetIsOpen() const = 0;
  virtual void SetIsOpen(bool AValue) = 0;
  virtual bool GetIsPump() const = 0;
  virtual void SetIsPump(bool AValue) = 0;
  // The buffers in the driver, not yet handed back. Accessors do not lock: callers hold
  // Lock() around related changes.
  virtual std::vector<std::unique_ptr<TALWaveBuffer>>& GetList() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual ISLLock& GetLock() = 0;
};

class TALAudioParams final : public IALAudioParams {
 public:
  bool GetIsOpen() const override { return FIsOpen; }
  void SetIsOpen(bool AValue) override { FIsOpen = AValue; }
  bool GetIsPump() const override { return FIsPump; }
  void SetIsPump(bool AValue) override { FIsPump = AValue; }
  std::vector<std::unique_ptr<TALWaveBuffer>>& GetList() override { return FBufferList; }
  void Lock() override { FSection.lock(); }
  void Unlock() override { FSection.unlock(); }
  ISLLock& GetLock() override { return FSection; }

  // The record whose header this is, when it is in the list (compared by address only, so
  // a stale header is never read).
  std::unique_ptr<TALWaveBuffer>* Find(const winmm::WAVEHDR* AWaveHdr);

 private:
  bool FIsOpen = false;
  bool FIsPump = false;
  std::vector<std::unique_ptr<TALWaveBuffer>> FBufferList;
  TSLLock FSection;
};
