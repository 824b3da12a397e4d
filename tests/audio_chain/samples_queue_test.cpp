/*
 * Checks the sample queue between a producer and a consumer. Push appends whole buffers, Pop
 * copies exactly as many frames as its target holds, across buffer boundaries, and
 * GetCollectedSamples counts the frames still held. A Push blocks while the held count is above
 * the SetMaxSamples limit, and a Pop, Clear or a higher limit releases it. The blocking tests run
 * the producer on a second thread and use GetWaitingProducers to know it is parked first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "audio_chain/ALSamplesQueue.h"

namespace {

// A 16-bit stereo buffer whose frame i holds First + i in both channels.
std::shared_ptr<TALAudioBuffer> Ramp(std::uint32_t AFrames, std::int32_t AFirst) {
  // Channel 1 holds the negated value, so a swapped or duplicated channel would fail the checks.
  auto buffer = TALAudioBuffer::CreateSize(44100, 16, 2, static_cast<std::int32_t>(AFrames));
  for (std::uint32_t i = 0; i < AFrames; ++i) {
    buffer->SetItem(i, 0, AFirst + static_cast<std::int32_t>(i));
    buffer->SetItem(i, 1, -(AFirst + static_cast<std::int32_t>(i)));
  }
  return buffer;
}

std::shared_ptr<TALAudioBuffer> Target(std::uint32_t AFrames) {
  return TALAudioBuffer::CreateSize(44100, 16, 2, static_cast<std::int32_t>(AFrames));
}

// Spins until the queue reports a producer parked inside Push, so the release that follows is
// tested against a call that really blocked.
void WaitForProducer(const TALSamplesQueue& AQueue) {
  while (AQueue.GetWaitingProducers() == 0) {
    std::this_thread::yield();
  }
}

}  // namespace

TEST(SamplesQueue, PopSpanningThreeBuffersKeepsTheRestOfTheThird) {
  TALSamplesQueue queue;
  queue.Push(Ramp(100, 0));
  queue.Push(Ramp(100, 100));
  queue.Push(Ramp(100, 200));
  EXPECT_EQ(queue.GetCollectedSamples(), 300u);

  auto target = Target(250);
  // 250 frames take the first two buffers whole and 50 frames of the third: 100 + 100 + 50.
  ASSERT_TRUE(queue.Pop(*target));
  for (std::uint32_t i = 0; i < 250; ++i) {
    ASSERT_EQ(target->GetItem(i, 0), static_cast<std::int32_t>(i));
    ASSERT_EQ(target->GetItem(i, 1), -static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(queue.GetCollectedSamples(), 50u);

  // The third buffer continues at its offset.
  auto rest = Target(50);
  ASSERT_TRUE(queue.Pop(*rest));
  EXPECT_EQ(rest->GetItem(0, 0), 250);
  EXPECT_EQ(rest->GetItem(49, 0), 299);
  EXPECT_EQ(queue.GetCollectedSamples(), 0u);
}

TEST(SamplesQueue, PopWithTooFewSamplesTakesNothing) {
  TALSamplesQueue queue;
  queue.Push(Ramp(100, 0));
  auto target = Target(101);
  target->SetItem(0, 0, 1234);
  // 101 frames cannot be served from 100, so Pop returns false, leaves the target untouched and
  // keeps all 100 frames queued.
  EXPECT_FALSE(queue.Pop(*target));
  EXPECT_EQ(target->GetItem(0, 0), 1234);
  EXPECT_EQ(queue.GetCollectedSamples(), 100u);
  auto exact = Target(100);
  ASSERT_TRUE(queue.Pop(*exact));
  EXPECT_EQ(exact->GetItem(99, 0), 99);
}

TEST(SamplesQueue, PopDoesNotChangeTheProducersBuffer) {
  TALSamplesQueue queue;
  auto pushed = Ramp(10, 5);
  queue.Push(pushed);
  // The target shares the pushed block, so Pop must give it a block of its own before writing,
  // leaving the producer's samples as they were.
  auto target = pushed->MakeCopy();  // a second view on the pushed block
  ASSERT_TRUE(queue.Pop(*target));
  EXPECT_EQ(pushed->GetItem(0, 0), 5);
}

TEST(SamplesQueue, AtTheLimitAcceptsOneMoreBuffer) {
  TALSamplesQueue queue;
  queue.SetMaxSamples(200);
  queue.Push(Ramp(100, 0));
  queue.Push(Ramp(100, 0));  // 200: at the limit, not over it
  // Push waits only while the held count is over the limit, and 200 is not over 200.
  queue.Push(Ramp(100, 0));  // accepted at once, taking the queue past the limit
  EXPECT_EQ(queue.GetCollectedSamples(), 300u);
  EXPECT_EQ(queue.GetMaxSamples(), 200u);
  EXPECT_EQ(TALSamplesQueue().GetMaxSamples(), 10000u);
}

TEST(SamplesQueue, FullQueueBlocksTheProducerUntilAPop) {
  TALSamplesQueue queue;
  queue.SetMaxSamples(100);
  queue.Push(Ramp(101, 0));  // over the limit
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queue.Push(Ramp(10, 1000));
    pushed = true;
  });
  WaitForProducer(queue);
  EXPECT_FALSE(pushed);

  // Taking one frame leaves 100, which is not over 100, so the parked push of 10 goes through: 100
  // + 10 = 110.
  auto target = Target(1);  // 100 left: no longer over the limit
  ASSERT_TRUE(queue.Pop(*target));
  producer.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(queue.GetCollectedSamples(), 110u);
}

TEST(SamplesQueue, ClearOrARaisedLimitWakesABlockedProducer) {
  // Clear drops the 20 held frames, leaving only the released 5; raising the limit to 20 makes 20
  // no longer over it, leaving 20 + 5 = 25.
  struct Case {
    const char* name;
    std::function<void(TALSamplesQueue&)> release;
    std::uint32_t held;
  } cases[] = {
      {"clear", [](TALSamplesQueue& q) { q.Clear(); }, 5},
      {"raised limit", [](TALSamplesQueue& q) { q.SetMaxSamples(20); }, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TALSamplesQueue queue;
    queue.SetMaxSamples(10);
    queue.Push(Ramp(20, 0));
    std::thread producer([&] { queue.Push(Ramp(5, 0)); });
    WaitForProducer(queue);
    c.release(queue);
    producer.join();
    EXPECT_EQ(queue.GetCollectedSamples(), c.held);
  }
}
