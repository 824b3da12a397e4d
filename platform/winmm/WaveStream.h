// One open wave handle: its queue of headers, the header flags, and the reports to the
// owner's callback. Backends derive from it and move the bytes (Transfer) at the pace of
// their device; the rules every device must keep live here, once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/winmm/WaveFormat.h"
#include "platform/winmm/WaveTypes.h"

namespace winmm {

enum class WaveDirection { Output, Input };

// Operations a backend may refuse; the virtual backend injects failures by these.
enum class WaveOp { Open, Caps, Write, Pause, Restart, AddBuffer, Start, Stop, Reset };

class WaveStream {
 public:
  using Report = std::function<void(UINT message, DWORD_PTR param1)>;

  WaveStream(WaveDirection direction, const WavePcmFormat& format);
  virtual ~WaveStream();
  WaveStream(const WaveStream&) = delete;
  WaveStream& operator=(const WaveStream&) = delete;

  WaveDirection Direction() const { return direction_; }
  const WavePcmFormat& Format() const { return format_; }

  // Called once after the backend has opened the device: starts the backend's work and
  // sends the open report before it returns.
  void Begin(Report report);

  MMRESULT Prepare(WAVEHDR* header, UINT size);
  MMRESULT Unprepare(WAVEHDR* header, UINT size);
  MMRESULT Queue(WAVEHDR* header, UINT size);  // waveOutWrite, waveInAddBuffer
  MMRESULT Pause();                            // output; the device opens running
  MMRESULT Restart();
  MMRESULT Start();  // input; the device opens stopped
  MMRESULT Stop();   // input: hands back the buffer being filled if it holds data
  // Hands back every queued header, in order, marked done, before it returns. An output
  // keeps its paused state; an input stops.
  MMRESULT Reset();
  // Refused while headers are queued. The close report arrives during the call; no report
  // follows after it returns.
  MMRESULT Close();

 protected:
  struct State {
    bool running = false;
    bool closing = false;
    std::uint64_t generation = 0;  // counts resets
    std::size_t queued = 0;        // headers in the queue
    bool lost = false;             // the device is gone
  };
  static constexpr std::uint64_t kAnyGeneration = ~std::uint64_t{0};

  State Snapshot();
  // Bytes still to move before the oldest queued header is finished (0 when none is queued).
  std::size_t HeadRemaining();
  // Waits until the predicate holds for the state or the time-out passes; the state seen last.
  State WaitFor(const std::function<bool(const State&)>& until, std::chrono::microseconds timeout);

  // Moves up to maxBytes between the queued headers and the device, oldest header first,
  // while the stream runs and (unless kAnyGeneration) no reset happened since `generation`:
  // io(bytes, n) reads them (output) or fills them (input). Returns the bytes moved, and in
  // `finished` (when given) the headers it finished. Finished headers are reported by
  // Deliver(), which the caller runs after this, unlocked.
  std::size_t Transfer(std::size_t maxBytes, std::uint64_t generation,
                       const std::function<void(char*, std::size_t)>& io, std::size_t* finished = nullptr);
  void Deliver();
  // The device has gone (unplugged, switched off): every queued header comes back at once (an
  // input's oldest with what it holds), and every header queued from now on is refused with
  // MMSYSERR_NODRIVER, as a device that is not there refuses it. Reports as Reset does.
  void Lose();

  // Backend hooks, called without the stream's lock held.
  // `bytes` is the header's length for Write and AddBuffer.
  virtual MMRESULT Check(WaveOp, std::size_t /*bytes*/) { return MMSYSERR_NOERROR; }
  virtual void OnBegin() {}
  // Stops the backend's own thread; after it returns nothing calls Transfer any more.
  // Called by Close and must be called by the destructor of a class that starts threads.
  virtual void OnShutdown() {}

 private:
  struct Pending {
    UINT message;
    DWORD_PTR param;
  };
  MMRESULT SetRunning(WaveOp op, bool running);
  void FinishLocked(WAVEHDR* header, DWORD recorded);
  void FinishAllLocked();
  State StateLocked() const;

  const WaveDirection direction_;
  const WavePcmFormat format_;
  Report report_;

  std::mutex mutex_;  // guards everything below and the flags of queued headers
  std::condition_variable changed_;
  std::deque<WAVEHDR*> queue_;
  std::size_t headOffset_ = 0;
  bool running_;
  bool closing_ = false;
  bool closed_ = false;
  bool lost_ = false;
  std::uint64_t generation_ = 0;
  std::deque<Pending> pending_;

  std::mutex deliverMutex_;  // keeps reports in order across threads; taken before mutex_
  bool silenced_ = false;    // set with the close report, under deliverMutex_
};

}  // namespace winmm
