// The sequencer's time: microseconds from a steady clock, and a wait for a deadline that
// another thread can cut short.
//
// TMidiManualClock moves only when a test advances it; Advance returns once the waiting thread
// has seen the new time and is waiting again (for a later deadline, or for a wake-up), so a
// test knows that every event due by then has been sent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace velmor::midi {

inline constexpr std::int64_t KMidiNever = std::numeric_limits<std::int64_t>::max();

class IMidiClock {
 public:
  virtual ~IMidiClock() = default;
  virtual std::int64_t NowUs() = 0;
  // Returns once NowUs() >= ADeadlineUs, or after Wake (also one that came before the wait).
  virtual void WaitUntil(std::int64_t ADeadlineUs) = 0;
  virtual void Wake() = 0;
  // The waiting thread announces itself while it runs, so Advance knows whom to wait for.
  virtual void Attach() {}
  virtual void Detach() {}
};

class TMidiSystemClock : public IMidiClock {
 public:
  std::int64_t NowUs() override;
  void WaitUntil(std::int64_t ADeadlineUs) override;
  void Wake() override;

 private:
  std::mutex FLock;  // guards FWoken
  std::condition_variable FChanged;
  bool FWoken = false;
};

class TMidiManualClock : public IMidiClock {
 public:
  std::int64_t NowUs() override;
  void WaitUntil(std::int64_t ADeadlineUs) override;
  void Wake() override;
  void Attach() override;
  void Detach() override;

  void Advance(std::int64_t AMicroseconds);
  // Returns once the attached thread waits with nothing due and no wake-up pending.
  void Settle();

 private:
  bool Idle() const;

  std::mutex FLock;  // guards every field below
  std::condition_variable FChanged;
  std::int64_t FNow = 0;
  bool FWoken = false;
  int FAttached = 0;
  bool FWaiting = false;
  std::int64_t FDeadline = KMidiNever;
};

}  // namespace velmor::midi
