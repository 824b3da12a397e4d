// Clocks: the clock generator and the 1 ms tick sources that drive it.
//
// A tick source counts milliseconds and calls its subscribers at the millisecond steps they
// wait for: TSLRealTickSource::Default() is the process-wide 1 ms timer thread (it sleeps
// until the earliest step a subscriber waits for); TSLManualTickSource is advanced by hand
// (tests), calling its subscribers on the advancing thread.
//
// TSLClockGen(interval, onTick, source) calls onTick once per interval (100 ns units) until
// it is destroyed. Tick k (k = 1, 2, ...) is due at start + k * interval, measured from the
// source's time when the clock was created (absolute deadlines: no drift), and runs at the
// first millisecond step at or after that; a late tick is followed at once by the ones that
// fell due meanwhile. On a real source the ticks run on the clock's own thread; on a manual
// source they run inline inside Advance(), so a test knows every due tick has run when
// Advance returns. The clock's own thread takes APriority once, as it starts (best effort,
// SLThreads.h); manual ticks keep the priority of the thread that advances the time.
//
//   TSLManualTickSource time;
//   TSLClockGen clock(464399, [&] { mixer.TrySend(); }, time);
//   time.Advance(47);   // one tick (46.4399 ms)
//
// After the destructor returns no tick runs any more (destroyed from inside its own tick, the
// clock ends once that tick returns). Do not destroy a clock while holding a lock its tick
// takes (SLLocks.h, rule 4).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pack/SLThreads.h"

class TSLTickSource {
 public:
  using TTickHandler = std::function<void(std::int64_t ANowMs)>;
  // Returns the first millisecond it needs to see next (anything not above ANowMs: the next
  // step); the steps in between skip it, so a real source need not wake for them.
  using TDueHandler = std::function<std::int64_t(std::int64_t ANowMs)>;

  virtual ~TSLTickSource() = default;
  // Milliseconds since the source started.
  virtual std::int64_t NowMs() const = 0;
  // True when subscribers run on the thread that advances the source (manual time).
  virtual bool IsManual() const = 0;

  // Called at every step.
  std::uint64_t Subscribe(TTickHandler AHandler);
  // Called first at the first step at or after AFirstMs.
  std::uint64_t SubscribeDue(TDueHandler AHandler, std::int64_t AFirstMs);
  // After it returns the handler is not running and will not run again (unless this is
  // called from inside the handler, which then ends normally).
  void Unsubscribe(std::uint64_t AId);

 protected:
  // Calls every subscriber with ANowMs; one millisecond step.
  void Fire(std::int64_t ANowMs);
  virtual void SubscribersChanged() {}
  std::size_t SubscriberCount() const;
  // The earliest millisecond a subscriber waits for (only meaningful with subscribers).
  std::int64_t NextDueMs() const;

 private:
  struct TEntry {
    std::uint64_t Id;
    std::shared_ptr<TDueHandler> Handler;
    std::int64_t NextMs;
  };
  mutable std::mutex FListMutex;
  std::vector<TEntry> FEntries;
  std::uint64_t FNextId = 1;
  std::mutex FFireMutex;
  std::atomic<std::thread::id> FFiringThread{};
};

// Manual time for tests: Advance(ms) steps one millisecond at a time.
class TSLManualTickSource final : public TSLTickSource {
 public:
  std::int64_t NowMs() const override { return FNow.load(); }
  bool IsManual() const override { return true; }
  void Advance(std::int64_t AMilliseconds);
  void AdvanceTo(std::int64_t ANowMs) { Advance(ANowMs - NowMs()); }

 private:
  std::atomic<std::int64_t> FNow{0};
  std::mutex FAdvanceMutex;
};

// The process's 1 ms timer thread; it runs while it has subscribers.
class TSLRealTickSource final : public TSLTickSource {
 public:
  TSLRealTickSource();
  ~TSLRealTickSource() override;
  static TSLRealTickSource& Default();

  std::int64_t NowMs() const override;
  bool IsManual() const override { return false; }

 protected:
  void SubscribersChanged() override;

 private:
  const std::chrono::steady_clock::time_point FEpoch;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStopping = false;
  bool FRescan = false;
  std::thread FThread;

  void Run();
};

class TSLClockGen {
 public:
  // AInterval: 100 ns units, at least 1 (std::invalid_argument otherwise).
  TSLClockGen(std::int64_t AInterval, std::function<void()> AOnTick,
              TSLTickSource& ASource = TSLRealTickSource::Default(), TSLThreadPriority APriority = tpNormal);
  ~TSLClockGen();
  TSLClockGen(const TSLClockGen&) = delete;
  TSLClockGen& operator=(const TSLClockGen&) = delete;

  std::int64_t GetInterval() const { return FInterval; }
  // Ticks run so far.
  std::uint64_t GetTickCount() const;
  bool IsCurrentThread() const;

 private:
  struct TState {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::function<void()> OnTick;
    std::uint64_t Due = 0;
    std::atomic<std::uint64_t> Done{0};
    bool Stopping = false;
  };

  const std::int64_t FInterval;
  TSLTickSource& FSource;
  const std::int64_t FStartMs;
  std::shared_ptr<TState> FState;
  std::thread FThread;
  std::uint64_t FSubscription = 0;

  static void RunThread(std::shared_ptr<TState> AState, TSLThreadPriority APriority);
};
