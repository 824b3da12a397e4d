// The millisecond tick count and the waits on it between component steps.
//
// A wait blocks without processing events: TickWaitMoreThan(N) returns once now - start > N,
// TickWaitAtLeast(N) once now - start >= N (32-bit ticks, so a wrap is fine). Ticks() is the
// process's source, whose waits sleep to that tick and leave the processor idle; tests install a
// TFManualTicks, whose waits move its time on at once and are recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TFTickSource {
 public:
  virtual ~TFTickSource() = default;
  virtual std::uint32_t GetTickCount() = 0;
  // Read the count until it passes the threshold, yielding in between: a source whose time
  // moves as it is read, or as another thread moves it, has no clock to sleep on.
  virtual void WaitMoreThan(std::uint32_t AMs);
  virtual void WaitAtLeast(std::uint32_t AMs);
};

// The system's monotonic clock; its waits sleep until the tick that ends them.
class TFSystemTicks final : public TFTickSource {
 public:
  std::uint32_t GetTickCount() override;
  void WaitMoreThan(std::uint32_t AMs) override;
  void WaitAtLeast(std::uint32_t AMs) override;
};

class TFManualTicks final : public TFTickSource {
 public:
  struct TWait {
    std::uint32_t Ms;
    bool AtLeast;
  };

  explicit TFManualTicks(std::uint32_t AStart = 0) : FNow(AStart) {}
  std::uint32_t GetTickCount() override;
  void Advance(std::uint32_t AMs);
  void WaitMoreThan(std::uint32_t AMs) override;
  void WaitAtLeast(std::uint32_t AMs) override;
  std::vector<TWait> Waits() const;
  // Milliseconds that the waits took in all.
  std::uint64_t WaitedMs() const;
  void ClearWaits();

 private:
  mutable std::mutex FMutex;
  std::uint32_t FNow;
  std::vector<TWait> FWaits;
  std::uint64_t FWaited = 0;
};

TFTickSource& Ticks();
std::shared_ptr<TFTickSource> SetTicks(std::shared_ptr<TFTickSource> ASource);

inline std::uint32_t GetTickCount() { return Ticks().GetTickCount(); }
inline void TickWaitMoreThan(std::uint32_t AMs) { Ticks().WaitMoreThan(AMs); }
inline void TickWaitAtLeast(std::uint32_t AMs) { Ticks().WaitAtLeast(AMs); }
