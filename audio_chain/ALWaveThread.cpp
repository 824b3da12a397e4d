/*
 * Runs the wave thread: driver callbacks push reports onto a locked deque, and the thread's loop
 * takes them one at a time and calls the owner's handler outside the lock. Terminate and
 * SignalTerminate set the flag and empty the list under that same lock, so no report is handled or
 * queued after it.
 */
#include "audio_chain/ALWaveThread.h"

#include "platform/pack/SLErrors.h"

TALWaveThread::TALWaveThread(TALWaveProcessMessage AOnProcess)
    : FOnProcess(std::move(AOnProcess)),
      FThread("TALWaveThread", tpHighest, [this](TSLThread& AThread) { IntExecute(AThread); }) {}

TALWaveThread::~TALWaveThread() {
  Terminate();
  ClearRecords();
}

void TALWaveThread::IntExecute(TSLThread&) {
  for (;;) {
    TALWaveItemNode node;
    {
      std::unique_lock lock(FSection);
      // Busy is cleared before waiting, so IsIdle reports idle while the queue is empty.
      FBusy = false;
      FWake.wait(lock, [this] { return FTerminated || !FNodes.empty(); });
      // The flag is checked before the list, so reports still queued at termination are not
      // handled.
      if (FTerminated) break;
      node = FNodes.front();
      FNodes.pop_front();
      FBusy = true;
    }
    SLRunGuarded("TALWaveThread", [&] { FOnProcess(node.uMsg, node.hwo, node.WaveHdr); });
  }
  ClearRecords();  // queued reports are not delivered
  FFinished = true;
}

void TALWaveThread::SignalTerminate() {
  {
    std::lock_guard lock(FSection);
    FTerminated = true;
    FNodes.clear();
  }
  // notify_all wakes the waiting loop, which then sees FTerminated and leaves.
  FWake.notify_all();
  FThread.Terminate();
}

void TALWaveThread::Terminate() {
  SignalTerminate();
  FThread.WaitFor();  // a no-op on the wave thread itself
}

bool TALWaveThread::IsTerminated() const {
  std::lock_guard lock(FSection);
  return FTerminated;
}

void TALWaveThread::WaitFor() { FThread.WaitFor(); }

void TALWaveThread::PushRecord(std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr) {
  {
    std::lock_guard lock(FSection);
    if (FTerminated) return;
    FNodes.push_back({uMsg, hwo, AWaveHdr});
  }
  // Notified after the lock is released, so the woken thread can take the list at once.
  FWake.notify_one();
}

void TALWaveThread::ClearRecords() {
  std::lock_guard lock(FSection);
  FNodes.clear();
}

bool TALWaveThread::IsIdle() const {
  std::lock_guard lock(FSection);
  return FNodes.empty() && !FBusy;
}

std::size_t TALWaveThread::PendingRecords() const {
  std::lock_guard lock(FSection);
  return FNodes.size();
}

void ALWaveOutProc(winmm::HWAVEOUT hwo, winmm::UINT uMsg, winmm::DWORD_PTR dwInstance, winmm::DWORD_PTR dwParam1,
                   winmm::DWORD_PTR) {
  if (dwInstance == 0) return;
  reinterpret_cast<IALWaveThread*>(dwInstance)
      ->PushRecord(uMsg, reinterpret_cast<std::uintptr_t>(hwo), reinterpret_cast<winmm::WAVEHDR*>(dwParam1));
}

void ALWaveInProc(winmm::HWAVEIN hwi, winmm::UINT uMsg, winmm::DWORD_PTR dwInstance, winmm::DWORD_PTR dwParam1,
                  winmm::DWORD_PTR) {
  if (dwInstance == 0) return;
  reinterpret_cast<IALWaveThread*>(dwInstance)
      ->PushRecord(uMsg, reinterpret_cast<std::uintptr_t>(hwi), reinterpret_cast<winmm::WAVEHDR*>(dwParam1));
}

std::unique_ptr<TALWaveBuffer>* TALAudioParams::Find(const winmm::WAVEHDR* AWaveHdr) {
  for (auto& record : FBufferList)
    if (&record->WaveHdr == AWaveHdr) return &record;
  return nullptr;
}
