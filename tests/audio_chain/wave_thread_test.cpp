/*
 * Checks that TALWaveThread passes driver reports to its handler on a thread of its own, in the
 * order they were pushed. Reports reach it through PushRecord, or through ALWaveOutProc and
 * ALWaveInProc with the thread's IALWaveThread pointer as the instance. Terminate throws away the
 * reports still queued, and any pushed after it. A handler that throws is passed to the
 * unhandled-exception hook, and the thread keeps going.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioDeviceFixtures.h"
#include "audio_chain/ALWaveThread.h"
#include "platform/pack/SLErrors.h"

namespace {

// Turns a number into a WAVEHDR pointer that only serves as a tag: the handlers compare it and
// never dereference it.
winmm::WAVEHDR* Header(std::uintptr_t AValue) { return reinterpret_cast<winmm::WAVEHDR*>(AValue); }

TEST(WaveThread, HandsReportsOnInArrivalOrderOnItsOwnThread) {
  std::mutex mutex;
  std::vector<std::uintptr_t> seen;
  std::thread::id handler;
  TALWaveThread thread([&](std::uint32_t uMsg, std::uintptr_t hwo, winmm::WAVEHDR* AWaveHdr) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(uMsg, winmm::WOM_DONE);
    EXPECT_EQ(hwo, 7u);
    seen.push_back(reinterpret_cast<std::uintptr_t>(AWaveHdr));
    handler = std::this_thread::get_id();
  });
  // Far more than any fixed bound: none is lost or left behind.
  for (std::uintptr_t i = 1; i <= 5000; ++i) thread.PushRecord(winmm::WOM_DONE, 7, Header(i));
  ASSERT_TRUE(ALWaitUntil([&] { return thread.IsIdle(); }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 5000u);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
  EXPECT_NE(handler, std::this_thread::get_id());
}

TEST(WaveThread, TerminateDropsQueuedReportsAndLaterPushes) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> handled{0};
  TALWaveThread thread([&](std::uint32_t, std::uintptr_t, winmm::WAVEHDR*) {
    // Only the first report blocks, until released, so the ten pushed after it stay pending and
    // can be counted.
    if (handled++ == 0) {
      entered.set_value();
      released.wait();
    }
  });
  thread.PushRecord(winmm::WOM_DONE, 1, Header(1));
  entered.get_future().wait();
  for (std::uintptr_t i = 0; i < 10; ++i) thread.PushRecord(winmm::WOM_DONE, 1, Header(i + 2));
  EXPECT_EQ(thread.PendingRecords(), 10u);
  // Terminate runs on a thread of its own, so this thread can watch IsTerminated become true while
  // the first report is still blocked, and only then release it and join.
  std::thread terminator([&] { thread.Terminate(); });
  ASSERT_TRUE(ALWaitUntil([&] { return thread.IsTerminated(); }));
  release.set_value();
  terminator.join();
  EXPECT_EQ(handled.load(), 1);  // the report being handled finished; the ten were dropped
  EXPECT_EQ(thread.PendingRecords(), 0u);
  // A push after termination is not queued: the pending count stays at zero.
  thread.PushRecord(winmm::WOM_DONE, 1, Header(99));
  EXPECT_EQ(thread.PendingRecords(), 0u);
  EXPECT_TRUE(thread.IsFinished());
}

TEST(WaveThread, ACallbackWithoutInstanceNeverReachesAThread) {
  std::atomic<int> handled{0};
  TALWaveThread thread([&](std::uint32_t, std::uintptr_t, winmm::WAVEHDR*) { ++handled; });
  // With a null instance the procs hand nothing on; only the two calls below, which carry an
  // instance, count, so handled ends at 2.
  ALWaveOutProc(nullptr, winmm::WOM_DONE, 0, 0, 0);
  ALWaveInProc(nullptr, winmm::WIM_DATA, 0, 0, 0);
  // The instance is the interface pointer, cast the same way the procs are expected to cast it
  // back.
  const auto instance = reinterpret_cast<winmm::DWORD_PTR>(static_cast<IALWaveThread*>(&thread));
  ALWaveOutProc(reinterpret_cast<winmm::HWAVEOUT>(3), winmm::WOM_DONE, instance, 11, 0);
  ALWaveInProc(reinterpret_cast<winmm::HWAVEIN>(4), winmm::WIM_DATA, instance, 12, 0);
  ASSERT_TRUE(ALWaitUntil([&] { return thread.IsIdle(); }));
  EXPECT_EQ(handled.load(), 2);
}

TEST(WaveThread, AThrowingHandlerIsReportedAndTheThreadGoesOn) {
  std::vector<std::string> where;
  std::mutex mutex;
  auto previous = SLSetUnhandledExceptionHook([&](const std::string& AWhere, std::exception_ptr) {
    std::lock_guard lock(mutex);
    where.push_back(AWhere);
  });
  std::atomic<int> handled{0};
  TALWaveThread thread([&](std::uint32_t, std::uintptr_t, winmm::WAVEHDR*) {
    // The first call throws and the second is still handled; the hook, restored afterwards,
    // records one report from "TALWaveThread".
    if (handled++ == 0) throw std::runtime_error("driver report");
  });
  thread.PushRecord(winmm::WOM_DONE, 1, Header(1));
  thread.PushRecord(winmm::WOM_DONE, 1, Header(2));
  ASSERT_TRUE(ALWaitUntil([&] { return thread.IsIdle(); }));
  EXPECT_EQ(handled.load(), 2);
  SLSetUnhandledExceptionHook(previous);
  std::lock_guard lock(mutex);
  EXPECT_EQ(where, std::vector<std::string>{"TALWaveThread"});
}

}  // namespace
