// Threaded parts of the framework; this executable also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/pack/OWOperations.h"
#include "platform/pack/SLClock.h"
#include "platform/pack/SLErrors.h"
#include "platform/pack/SLFilterThread.h"
#include "platform/pack/SLMainThread.h"
#include "platform/pack/SLThreadedFilter.h"
#include "platform/pack/SLThreads.h"

namespace {
// Collects reports of the unhandled-exception hook for one test.
struct THookCapture {
  // Installs a recording hook for the test's lifetime and keeps the previous hook, which the
  // destructor puts back. The mutex is needed because reports arrive from worker threads.
  THookCapture() {
    Previous = SLSetUnhandledExceptionHook([this](const std::string& where, std::exception_ptr) {
      std::lock_guard<std::mutex> guard(Mutex);
      Where.push_back(where);
    });
  }
  ~THookCapture() { SLSetUnhandledExceptionHook(Previous); }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> guard(Mutex);
    return Where;
  }
  std::mutex Mutex;
  std::vector<std::string> Where;
  TSLUnhandledExceptionHook Previous;
};

// A one-shot gate a worker waits on.
struct TGate {
  // Opened is set under the mutex before notifying. A waiter that arrives later returns at once,
  // and none misses the opening.
  void Open() {
    std::lock_guard<std::mutex> guard(Mutex);
    Opened = true;
    Changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(Mutex);
    Changed.wait(guard, [&] { return Opened; });
  }
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Opened = false;
};

// The sample count of a clock operation serves as a sequence number in these tests.
std::shared_ptr<TOWClockOperation> Numbered(int n) { return std::make_shared<TOWClockOperation>(n); }
int NumberOf(const IOWNotifyOperation& op) { return op->As<TOWClockOperation>()->GetSamples(); }
}  // namespace

TEST(Threads, OperationIdentifiersAreUniqueAcrossThreads) {
  std::vector<std::vector<std::uint32_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) {
        list.push_back(std::make_shared<TOWStopOperation>()->GetOperationID());
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::set<std::uint32_t> all;
  for (const auto& list : ids) {
    // Each thread's identifiers rise, and 4000 distinct values show that no two threads drew the
    // same one.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 4000u);
}

TEST(Threads, JobThreadRunsJobsInOrderAndSurvivesAThrowingJob) {
  THookCapture hook;
  std::vector<int> done;
  {
    TProcessingThread jobs("pump thread");
    jobs.Post([&] { done.push_back(1); });
    // The thrown job is reported under the thread's name, and the jobs after it still run.
    jobs.Post([] { throw ESLException("job failed"); });
    jobs.Post([&] { done.push_back(2); });
    // Waits until every posted job has finished before checking.
    jobs.WaitIdle();
    EXPECT_EQ(done, (std::vector<int>{1, 2}));
  }
  EXPECT_EQ(hook.Reports(), std::vector<std::string>{"pump thread"});
}

TEST(Threads, ThreadBodyThatThrowsIsReported) {
  THookCapture hook;
  {
    // An exception escaping the thread body is reported with the thread's name.
    TSLThread thread("device thread", tpHighest, [](TSLThread&) { throw std::runtime_error("x"); });
    thread.WaitFor();
  }
  EXPECT_EQ(hook.Reports(), std::vector<std::string>{"device thread"});
}

TEST(Threads, JobThreadReleasedFromItsOwnJob) {
  auto jobs = std::make_unique<TProcessingThread>();
  std::promise<void> released;
  jobs->Post([&] {
    // The job thread is destroyed from one of its own jobs. The promise lets the test wait until
    // that has finished.
    jobs.reset();
    released.set_value();
  });
  released.get_future().wait();
  EXPECT_EQ(jobs, nullptr);
}

TEST(FilterWorker, BlockedSenderWaitsWithItsLockReleased) {
  TSLMainThreadQueue::Instance().SetMainThread();
  TSLMainThreadQueue::Instance().ProcessPending();
  TSLLock lock;
  std::vector<int> processed;
  std::atomic<int> full{0};
  TSLFilterThreadSettings settings;
  // With room for one message the sender blocks, and the worker needs the same lock. So Push must
  // release every held level while it waits, or the two would deadlock.
  settings.QueueSize = 1;
  settings.OnQueueFull = [&](TObject*) { ++full; };
  TSLFilterThread worker(settings, &lock, [&](const IOWNotifyOperation& op) {
    std::lock_guard<TSLLock> guard(lock);  // the worker needs the sender's lock
    processed.push_back(NumberOf(op));
  });
  lock.lock();
  lock.lock();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(worker.Push(Numbered(i)));
  }
  // After Push returns, the sender's two levels are back.
  EXPECT_EQ(lock.HeldLevels(), 2u);
  lock.unlock();
  lock.unlock();
  worker.WaitQueueEmpty();
  {
    std::lock_guard<TSLLock> guard(lock);
    EXPECT_EQ(processed, (std::vector<int>{0, 1, 2, 3, 4}));
  }
  TSLMainThreadQueue::Instance().ProcessPending();  // OnQueueFull runs on the UI thread
  // At least one push found the queue full.
  EXPECT_GE(full.load(), 1);
}

TEST(FilterWorker, DropModeDropsWhenFullAndFlushDiscards) {
  TGate gate;
  std::promise<void> started;
  std::atomic<int> processed{0};
  TSLFilterThreadSettings settings;
  settings.QueueSize = 2;
  settings.FullMode = qfmDrop;
  TSLFilterThread worker(settings, nullptr, [&](const IOWNotifyOperation& op) {
    if (NumberOf(op) == 0) {
      started.set_value();
      gate.Wait();
    }
    ++processed;
  });
  EXPECT_TRUE(worker.Push(Numbered(0)));
  started.get_future().wait();  // message 0 is being processed, the queue is empty
  EXPECT_TRUE(worker.Push(Numbered(1)));
  EXPECT_TRUE(worker.Push(Numbered(2)));
  // Two queued messages fill the queue, and in drop mode the third is refused instead of blocking.
  EXPECT_FALSE(worker.Push(Numbered(3)));
  EXPECT_EQ(worker.QueueCount(), 2u);
  // Flushing discards 1 and 2, so only message 0 counts as processed.
  worker.FlushQueue();
  gate.Open();
  worker.WaitQueueEmpty();
  EXPECT_EQ(processed.load(), 1);
}

TEST(FilterWorker, FinishProcessesWhatIsQueuedAndAThrowingMessageIsReported) {
  THookCapture hook;
  TGate gate;
  std::vector<int> processed;
  TSLFilterThreadSettings settings;
  TSLFilterThread worker(settings, nullptr, [&](const IOWNotifyOperation& op) {
    gate.Wait();
    if (NumberOf(op) == 1) {
      throw ESLException("bad buffer");
    }
    processed.push_back(NumberOf(op));
  });
  for (int i = 0; i < 4; ++i) {
    worker.Push(Numbered(i));
  }
  gate.Open();
  // Finish drains all four messages. Message 1 throws and is reported as "filter worker", and the
  // rest still run.
  worker.Finish();
  EXPECT_EQ(processed, (std::vector<int>{0, 2, 3}));
  // After Finish, the worker accepts nothing.
  EXPECT_FALSE(worker.Push(Numbered(9)));
  EXPECT_EQ(hook.Reports(), std::vector<std::string>{"filter worker"});
}

namespace {
struct TWorkerFilter : TSLBasicThreadedEnableFilter {
  TOWNotifyResult IntSingleOperation(const IOWNotifyOperation& op) override {
    // Processing happens with the output lock held, both inline and on the worker.
    EXPECT_TRUE(GetOutputLock().IsHeldByCurrentThread());
    Threads.insert(std::this_thread::get_id());
    Seen.push_back(NumberOf(op));
    return {};
  }
  // The worker is released in this body, so it stops before Seen and Threads are destroyed.
  ~TWorkerFilter() override { ReleaseFilterThread(); }
  using TSLBasicThreadedFilter::BufferOperation;
  using TSLBasicThreadedFilter::StreamStart;
  using TSLBasicThreadedFilter::StreamStop;
  std::vector<int> Seen;
  std::set<std::thread::id> Threads;
};
}  // namespace

TEST(ThreadedFilter, ProcessesInlineOrOnItsWorkerAndStopLosesNothing) {
  TWorkerFilter filter;
  filter.StreamStart();
  filter.BufferOperation(Numbered(0));
  // Threading is off at first, so the buffer is processed inline on the test thread.
  EXPECT_EQ(filter.Threads, std::set<std::thread::id>{std::this_thread::get_id()});
  filter.StreamStop();

  filter.GetThreading().SetEnabled(true);
  filter.StreamStart();
  // Enabling threading makes the next stream start create a worker.
  ASSERT_NE(filter.GetFilterThread(), nullptr);
  for (int i = 1; i <= 20; ++i) {
    filter.BufferOperation(Numbered(i));  // more than the queue holds: the sender waits
  }
  // Stopping waits for every queued buffer and releases the worker, so all 21 buffers arrive in
  // order.
  filter.StreamStop();
  EXPECT_EQ(filter.GetFilterThread(), nullptr);
  ASSERT_EQ(filter.Seen.size(), 21u);
  for (int i = 0; i <= 20; ++i) {
    EXPECT_EQ(filter.Seen[i], i);
  }
  // Two threads appear: the test thread for buffer 0 and the worker for the rest.
  EXPECT_EQ(filter.Threads.size(), 2u);

  filter.SetEnabled(false);
  // With the filter disabled, the buffer is not processed.
  filter.BufferOperation(Numbered(99));
  EXPECT_EQ(filter.Seen.size(), 21u);
}

TEST(MainThreadQueueThreads, PostsFromSeveralThreadsKeepEachThreadsOrder) {
  auto& queue = TSLMainThreadQueue::Instance();
  queue.SetMainThread();
  queue.ProcessPending();
  std::atomic<int> wakeUps{0};
  queue.SetWakeUp([&] { ++wakeUps; });
  std::vector<std::pair<int, int>> ran;  // (thread, sequence), only touched on this thread
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 forces every other call. The calls from all three posters end up run by
        // ProcessPending on the test thread.
        MainThreadExecute(&queue, t == 0 && i % 2 == 0, [&ran, t, i] { ran.emplace_back(t, i); });
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    MainThreadExecute(&queue, true, [&ran, i] { ran.emplace_back(9, i); });
    queue.ProcessPending();
  }
  for (auto& p : posters) {
    p.join();
  }
  queue.ProcessPending();
  queue.SetWakeUp(nullptr);
  // 650 = 3 posters x 200 + 50 calls from the test thread.
  ASSERT_EQ(ran.size(), 650u);
  // The vector is indexed by thread number, with slot 9 for the test thread. Each thread's
  // sequence must arrive as 0, 1, 2 and so on.
  std::vector<int> next(10, 0);
  for (const auto& [thread, sequence] : ran) {
    ASSERT_EQ(sequence, next[thread]++) << "thread " << thread;
  }
  EXPECT_GE(wakeUps.load(), 1);
}

TEST(RealClock, TicksOnItsOwnThreadUntilReleased) {
  std::mutex mutex;
  std::condition_variable changed;
  int ticks = 0;
  std::set<std::thread::id> threads;
  {
    TSLClockGen clock(20000, [&] {  // 2 ms
      std::lock_guard<std::mutex> guard(mutex);
      ++ticks;
      threads.insert(std::this_thread::get_id());
      changed.notify_all();
    });
    std::unique_lock<std::mutex> guard(mutex);
    // Waits up to 10 s for five ticks at 2 ms each.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return ticks >= 5; }));
  }
  std::lock_guard<std::mutex> guard(mutex);
  // All ticks came from one thread, and it is not the test's thread.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Locks, UnlockAllLetsAnotherThreadInAndTakesTheLevelsBack) {
  TSLLock input, output;
  TSLPairedLock both(input, output);
  both.lock();
  both.lock();
  std::promise<void> entered;
  std::thread other;
  {
    TSLUnlockAll released(both);
    other = std::thread([&] {
      // Another thread can take the pair only because the guard released both levels on each side.
      std::lock_guard<ISLLock> guard(both);
      entered.set_value();
    });
    entered.get_future().wait();
    other.join();
  }
  // The guard restores two levels on each lock after the other thread is done.
  EXPECT_EQ(input.HeldLevels(), 2u);
  EXPECT_EQ(output.HeldLevels(), 2u);
  both.unlock();
  both.unlock();
}
