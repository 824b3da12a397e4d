/*
 * Runs timed callbacks from a millisecond tick source. Each subscriber's due handler returns the
 * next step it wants. Fire walks a snapshot of the subscriber list, calls every handler that is
 * due and stores its next step. Unsubscribe waits for a step in progress to finish. The manual
 * source steps time one millisecond at a time on its caller's thread. The real source's thread
 * sleeps until the earliest due step. TSLClockGen turns elapsed steps into a count of due ticks,
 * and runs OnTick for each tick either on its own worker thread or inline for a manual source.
 */
#include "platform/pack/SLClock.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/pack/SLErrors.h"

// --- TSLTickSource ------------------------------------------------------------------------

std::uint64_t TSLTickSource::Subscribe(TTickHandler AHandler) {
  return SubscribeDue(
      [handler = std::move(AHandler)](std::int64_t ANowMs) {
        handler(ANowMs);
        // Asking for now + 1 makes a plain handler due at every step.
        return ANowMs + 1;
      },
      0);
}

std::uint64_t TSLTickSource::SubscribeDue(TDueHandler AHandler, std::int64_t AFirstMs) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> guard(FListMutex);
    id = FNextId++;
    // The handler is held through a shared_ptr, so Fire's snapshot keeps it alive even if it is
    // unsubscribed during a step.
    FEntries.push_back(TEntry{id, std::make_shared<TDueHandler>(std::move(AHandler)), AFirstMs});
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
  // Skipped on the firing thread: a handler that unsubscribes would otherwise wait on the
  // FFireMutex that its own Fire already holds.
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

std::int64_t TSLTickSource::NextDueMs() const {
  std::lock_guard<std::mutex> guard(FListMutex);
  // With no subscribers the result is the int64 maximum, so nothing is due.
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  for (const auto& entry : FEntries) next = std::min(next, entry.NextMs);
  return next;
}

void TSLTickSource::Fire(std::int64_t ANowMs) {
  std::lock_guard<std::mutex> firing(FFireMutex);
  FFiringThread.store(std::this_thread::get_id());
  std::vector<TEntry> entries;
  {
    std::lock_guard<std::mutex> guard(FListMutex);
    // A copy, so handlers can subscribe or unsubscribe without invalidating this loop or blocking
    // on FListMutex.
    entries = FEntries;
  }
  for (const auto& entry : entries) {
    if (entry.NextMs > ANowMs) {
      continue;
    }
    bool subscribed;
    {
      std::lock_guard<std::mutex> guard(FListMutex);
      // Checked again for each entry, because an earlier handler in this step may have removed
      // this one.
      subscribed = std::any_of(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Id == entry.Id; });
    }
    if (!subscribed) {
      continue;
    }
    // A handler that throws is called again at the next step.
    std::int64_t next = ANowMs + 1;
    // The max keeps each handler moving forward: one that returns a past step is still called no
    // sooner than the next millisecond.
    SLRunGuarded("tick source", [&] { next = std::max(ANowMs + 1, (*entry.Handler)(ANowMs)); });
    std::lock_guard<std::mutex> guard(FListMutex);
    // The step is written by id into the live list because the snapshot is a copy; an entry
    // removed in the meantime is simply not found.
    for (auto& e : FEntries) {
      if (e.Id == entry.Id) e.NextMs = next;
    }
  }
  FFiringThread.store(std::thread::id());
}

// --- TSLManualTickSource ------------------------------------------------------------------

void TSLManualTickSource::Advance(std::int64_t AMilliseconds) {
  std::lock_guard<std::mutex> guard(FAdvanceMutex);
  for (std::int64_t i = 0; i < AMilliseconds; ++i) {
    // One Fire per millisecond, so Advance(5) fires at now + 1 through now + 5 and no due step is
    // skipped. A count of 0 or less fires nothing.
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
    // Setting the flag under FMutex keeps Run from missing it between checking its predicate and
    // waiting.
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
  // FRescan makes Run drop its current sleep target and plan again from the changed list.
  FRescan = true;
  FWake.notify_all();
}

// Sleeps to the earliest step a subscriber waits for rather than waking every millisecond.
void TSLRealTickSource::Run() {
  std::int64_t last = NowMs();
  std::unique_lock<std::mutex> guard(FMutex);
  while (!FStopping) {
    FRescan = false;
    if (SubscriberCount() == 0) {
      FWake.wait(guard, [&] { return FStopping || SubscriberCount() > 0; });
      // Starts the clamp window fresh after an idle wait.
      last = NowMs();
      continue;
    }
    // At least once a second, so that no far-off step need be turned into a time point.
    const std::int64_t target = std::clamp(NextDueMs(), last + 1, last + 1000);
    const auto at = FEpoch + std::chrono::milliseconds(target);
    FWake.wait_until(guard, at, [&] { return FStopping || FRescan; });
    if (FStopping) {
      break;
    }
    if (FRescan) {
      continue;
    }
    const std::int64_t now = NowMs();
    if (now < target) {
      continue;
    }
    last = now;
    // FMutex is released while firing, because a handler that subscribes reaches
    // SubscribersChanged, which locks FMutex.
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
    // Only a real source gets a worker thread, so OnTick runs off the tick source's thread.
    FThread = std::thread(&TSLClockGen::RunThread, FState, APriority);
  }
  // The handler holds only a weak reference; once the state is gone it returns the int64 maximum
  // and is never due again.
  std::weak_ptr<TState> weak = FState;
  const std::int64_t start = FStartMs;
  const std::int64_t interval = FInterval;
  // The first step at or after tick ATick's deadline.
  const auto stepOf = [start, interval](std::uint64_t ATick) {
    // Tick n falls due n * interval / 10000 ms after start, rounded up. For example, an interval
    // of 15000 puts tick 1 at start + 2 and tick 2 at start + 3.
    return start + (static_cast<std::int64_t>(ATick) * interval + 9999) / 10000;
  };
  FSubscription = FSource.SubscribeDue(
      [weak, start, interval, manual, stepOf](std::int64_t ANowMs) {
        const auto state = weak.lock();
        if (!state) {
          return std::numeric_limits<std::int64_t>::max();
        }
        const std::int64_t elapsed = ANowMs - start;
        // Ticks whose deadline has passed, rounded down: an interval of 15000 with 4 ms elapsed
        // gives due 2.
        const std::uint64_t due = elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed * 10000 / interval);
        if (!manual) {
          std::lock_guard<std::mutex> guard(state->Mutex);
          if (due > state->Due) {
            state->Due = due;
            state->Changed.notify_all();
          }
          return stepOf(due + 1);
        }
        // For a manual source, ticks run inline one at a time until Done reaches due or the clock
        // stops.
        for (;;) {
          {
            std::lock_guard<std::mutex> guard(state->Mutex);
            if (state->Stopping || state->Done.load() >= due) {
              return stepOf(due + 1);
            }
            // Done is raised under the lock before OnTick runs, so each tick is counted exactly
            // once.
            state->Done.fetch_add(1);
          }
          SLRunGuarded("clock", state->OnTick);
        }
      },
      stepOf(1));
}

TSLClockGen::~TSLClockGen() {
  {
    std::lock_guard<std::mutex> guard(FState->Mutex);
    // Stopping is set before unsubscribing, so neither the worker nor a manual step starts another
    // tick while Unsubscribe waits out a step in progress.
    FState->Stopping = true;
    FState->Changed.notify_all();
  }
  FSource.Unsubscribe(FSubscription);
  if (FThread.joinable()) {
    if (IsCurrentThread()) {
      // A clock destroyed inside its own OnTick cannot join its own thread; that thread keeps its
      // shared state and exits once it sees Stopping.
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
    // The wait is checked again after every tick, so several owed ticks run back to back.
    AState->Changed.wait(guard, [&] { return AState->Stopping || AState->Due > AState->Done.load(); });
    if (AState->Stopping) {
      return;
    }
    AState->Done.fetch_add(1);
    guard.unlock();
    // Runs without the state lock, so the tick source can keep raising Due in the meantime.
    SLRunGuarded("clock", AState->OnTick);
    guard.lock();
  }
}

std::uint64_t TSLClockGen::GetTickCount() const { return FState->Done.load(); }

bool TSLClockGen::IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }
