#include "platform/pack/SLClock.h"

#include <algorithm>
#include <stdexcept>

#include "platform/pack/SLErrors.h"

// --- TSLTickSource ------------------------------------------------------------------------

std::uint64_t TSLTickSource::Subscribe(TTickHandler AHandler) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> guard(FListMutex);
    id = FNextId++;
    FEntries.push_back(TEntry{id, std::make_shared<TTickHandler>(std::move(AHandler))});
  }
  SubscribersChanged();
  return id;
}

void TSLTickSource::Unsubscribe(std::uint64_t AId) {
  {
    std::lock_guard<std::mutex> guard(FListMutex);
    FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Id == AId; }),
                   FEntries.end());
  }
  if (FFiringThread.load() != std::this_thread::get_id()) {
    // Wait for a step in progress: it may still be calling the handler.
    std::lock_guard<std::mutex> wait(FFireMutex);
  }
  SubscribersChanged();
}

std::size_t TSLTickSource::SubscriberCount() const {
  std::lock_guard<std::mutex> guard(FListMutex);
  return FEntries.size();
}

void TSLTickSource::Fire(std::int64_t ANowMs) {
  std::lock_guard<std::mutex> firing(FFireMutex);
  FFiringThread.store(std::this_thread::get_id());
  std::vector<TEntry> entries;
  {
    std::lock_guard<std::mutex> guard(FListMutex);
    entries = FEntries;
  }
  for (const auto& entry : entries) {
    bool subscribed;
    {
      std::lock_guard<std::mutex> guard(FListMutex);
      subscribed = std::any_of(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Id == entry.Id; });
    }
    if (subscribed) {
      SLRunGuarded("tick source", [&] { (*entry.Handler)(ANowMs); });
    }
  }
  FFiringThread.store(std::thread::id());
}

// --- TSLManualTickSource ------------------------------------------------------------------

void TSLManualTickSource::Advance(std::int64_t AMilliseconds) {
  std::lock_guard<std::mutex> guard(FAdvanceMutex);
  for (std::int64_t i = 0; i < AMilliseconds; ++i) {
    Fire(FNow.fetch_add(1) + 1);
  }
}

// --- TSLRealTickSource --------------------------------------------------------------------

TSLRealTickSource::TSLRealTickSource() : FEpoch(std::chrono::steady_clock::now()) {
  FThread = std::thread(&TSLRealTickSource::Run, this);
}

TSLRealTickSource::~TSLRealTickSource() {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FStopping = true;
    FWake.notify_all();
  }
  FThread.join();
}

TSLRealTickSource& TSLRealTickSource::Default() {
  static TSLRealTickSource source;
  return source;
}

std::int64_t TSLRealTickSource::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FEpoch).count();
}

void TSLRealTickSource::SubscribersChanged() {
  std::lock_guard<std::mutex> guard(FMutex);
  FWake.notify_all();
}

void TSLRealTickSource::Run() {
  std::int64_t last = NowMs();
  std::unique_lock<std::mutex> guard(FMutex);
  while (!FStopping) {
    if (SubscriberCount() == 0) {
      FWake.wait(guard, [&] { return FStopping || SubscriberCount() > 0; });
      last = NowMs();
      continue;
    }
    const auto next = FEpoch + std::chrono::milliseconds(last + 1);
    FWake.wait_until(guard, next, [&] { return FStopping; });
    if (FStopping) {
      break;
    }
    const std::int64_t now = NowMs();
    if (now <= last) {
      continue;
    }
    last = now;
    guard.unlock();
    Fire(now);
    guard.lock();
  }
}

// --- TSLClockGen --------------------------------------------------------------------------

TSLClockGen::TSLClockGen(std::int64_t AInterval, std::function<void()> AOnTick, TSLTickSource& ASource,
                         TSLThreadPriority APriority)
    : FInterval(AInterval), FSource(ASource), FStartMs(ASource.NowMs()), FState(std::make_shared<TState>()) {
  if (AInterval < 1) {
    throw std::invalid_argument("clock interval must be at least 1");
  }
  FState->OnTick = std::move(AOnTick);
  const bool manual = ASource.IsManual();
  if (!manual) {
    FThread = std::thread(&TSLClockGen::RunThread, FState, APriority);
  }
  std::weak_ptr<TState> weak = FState;
  const std::int64_t start = FStartMs;
  const std::int64_t interval = FInterval;
  FSubscription = FSource.Subscribe([weak, start, interval, manual](std::int64_t ANowMs) {
    const auto state = weak.lock();
    if (!state) {
      return;
    }
    const std::int64_t elapsed = ANowMs - start;
    const std::uint64_t due = elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed * 10000 / interval);
    if (!manual) {
      std::lock_guard<std::mutex> guard(state->Mutex);
      if (due > state->Due) {
        state->Due = due;
        state->Changed.notify_all();
      }
      return;
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(state->Mutex);
        if (state->Stopping || state->Done.load() >= due) {
          return;
        }
        state->Done.fetch_add(1);
      }
      SLRunGuarded("clock", state->OnTick);
    }
  });
}

TSLClockGen::~TSLClockGen() {
  {
    std::lock_guard<std::mutex> guard(FState->Mutex);
    FState->Stopping = true;
    FState->Changed.notify_all();
  }
  FSource.Unsubscribe(FSubscription);
  if (FThread.joinable()) {
    if (IsCurrentThread()) {
      FThread.detach();
    } else {
      FThread.join();
    }
  }
}

void TSLClockGen::RunThread(std::shared_ptr<TState> AState, TSLThreadPriority APriority) {
  SLApplyThreadPriority(APriority);
  std::unique_lock<std::mutex> guard(AState->Mutex);
  for (;;) {
    AState->Changed.wait(guard, [&] { return AState->Stopping || AState->Due > AState->Done.load(); });
    if (AState->Stopping) {
      return;
    }
    AState->Done.fetch_add(1);
    guard.unlock();
    SLRunGuarded("clock", AState->OnTick);
    guard.lock();
  }
}

std::uint64_t TSLClockGen::GetTickCount() const { return FState->Done.load(); }

bool TSLClockGen::IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }
