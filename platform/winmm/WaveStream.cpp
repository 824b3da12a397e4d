/*
 * Implements one wave handle's rules. Each public call checks the header and stream flags under
 * mutex_, while backend threads call Transfer to move bytes and finish headers. Every open, done
 * or data report is first queued in pending_ and sent later by Deliver, which holds deliverMutex_
 * but not mutex_, so reports go out one at a time in queued order. Check runs between locked
 * sections, so the flags are read again after it. Close sends the final report and then sets
 * silenced_, which stops every later report.
 */
#include "platform/winmm/WaveStream.h"

#include <algorithm>

namespace winmm {

WaveStream::WaveStream(WaveDirection direction, const WavePcmFormat& format)
    : direction_(direction), format_(format), running_(direction == WaveDirection::Output) {}

WaveStream::~WaveStream() = default;

void WaveStream::Begin(Report report) {
  report_ = std::move(report);
  // The backend starts before the open report is queued; Deliver then sends that report before
  // Begin returns.
  OnBegin();
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({direction_ == WaveDirection::Output ? WOM_OPEN : WIM_OPEN, 0});
  }
  Deliver();
}

WaveStream::State WaveStream::StateLocked() const {
  return State{running_, closing_, generation_, queue_.size(), lost_};
}

WaveStream::State WaveStream::Snapshot() {
  std::lock_guard lock(mutex_);
  return StateLocked();
}

std::size_t WaveStream::HeadRemaining() {
  std::lock_guard lock(mutex_);
  // For example, a 4096-byte head with 1000 bytes already moved gives 3096.
  return queue_.empty() ? 0 : queue_.front()->dwBufferLength - headOffset_;
}

WaveStream::State WaveStream::WaitFor(const std::function<bool(const State&)>& until,
                                      std::chrono::microseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is evaluated under mutex_ on each wake-up, and the state is read again after a
  // time-out.
  changed_.wait_for(lock, timeout, [&] { return until(StateLocked()); });
  return StateLocked();
}

MMRESULT WaveStream::Prepare(WAVEHDR* header, UINT size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(mutex_);
  if (closing_) return MMSYSERR_INVALHANDLE;
  // A null buffer is accepted only when its length is zero.
  if (header->lpData == nullptr && header->dwBufferLength != 0) return MMSYSERR_INVALPARAM;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveStream::Unprepare(WAVEHDR* header, UINT size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(mutex_);
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveStream::Queue(WAVEHDR* header, UINT size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    if (lost_) return MMSYSERR_NODRIVER;
  }
  const WaveOp op = direction_ == WaveDirection::Output ? WaveOp::Write : WaveOp::AddBuffer;
  // The backend hook runs unlocked, so Close or Lose may happen meanwhile; closing_ and lost_ are
  // checked again below.
  if (const MMRESULT r = Check(op, header->dwBufferLength)) return r;
  std::lock_guard lock(mutex_);
  if (closing_) return MMSYSERR_INVALHANDLE;
  if (lost_) return MMSYSERR_NODRIVER;
  // Clearing DONE lets a header that was handed back be queued again.
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  if (direction_ == WaveDirection::Input) header->dwBytesRecorded = 0;
  queue_.push_back(header);
  changed_.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveStream::Pause() {
  if (direction_ != WaveDirection::Output) return MMSYSERR_NOTSUPPORTED;
  return SetRunning(WaveOp::Pause, false);
}

MMRESULT WaveStream::Restart() {
  if (direction_ != WaveDirection::Output) return MMSYSERR_NOTSUPPORTED;
  return SetRunning(WaveOp::Restart, true);
}

MMRESULT WaveStream::Start() {
  if (direction_ != WaveDirection::Input) return MMSYSERR_NOTSUPPORTED;
  return SetRunning(WaveOp::Start, true);
}

MMRESULT WaveStream::Stop() {
  if (direction_ != WaveDirection::Input) return MMSYSERR_NOTSUPPORTED;
  return SetRunning(WaveOp::Stop, false);
}

MMRESULT WaveStream::SetRunning(WaveOp op, bool running) {
  if (const MMRESULT r = Check(op, 0)) return r;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    running_ = running;
    // Stopping an input hands back a partly filled head with what it holds. For example, a
    // 4096-byte buffer with 1500 bytes filled comes back with dwBytesRecorded 1500. A head that
    // holds nothing stays queued.
    if (!running && direction_ == WaveDirection::Input && !queue_.empty() && headOffset_ > 0) {
      WAVEHDR* head = queue_.front();
      queue_.pop_front();
      FinishLocked(head, static_cast<DWORD>(headOffset_));
      headOffset_ = 0;
    }
    changed_.notify_all();
  }
  Deliver();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveStream::Reset() {
  if (const MMRESULT r = Check(WaveOp::Reset, 0)) return r;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    // A Transfer that passes the old generation now moves nothing.
    ++generation_;
    if (direction_ == WaveDirection::Input) running_ = false;
    FinishAllLocked();
  }
  Deliver();
  return MMSYSERR_NOERROR;
}

void WaveStream::Lose() {
  {
    std::lock_guard lock(mutex_);
    // A device is lost at most once, and never during or after a close.
    if (lost_ || closing_) return;
    lost_ = true;
    FinishAllLocked();
  }
  Deliver();
}

void WaveStream::FinishAllLocked() {
  // Only the oldest header can be partly moved, so every later header comes back with 0 bytes
  // recorded.
  bool head = true;
  for (WAVEHDR* h : queue_) {
    FinishLocked(h, head ? static_cast<DWORD>(headOffset_) : 0);
    head = false;
  }
  queue_.clear();
  headOffset_ = 0;
  changed_.notify_all();
}

MMRESULT WaveStream::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return MMSYSERR_INVALHANDLE;
    if (!queue_.empty()) return WAVERR_STILLPLAYING;
    closing_ = true;
    changed_.notify_all();
  }
  // Reports still pending go out before deliverMutex_ is held. Holding it here keeps a concurrent
  // Deliver from sending anything between the close report and silenced_.
  OnShutdown();
  Deliver();
  std::lock_guard order(deliverMutex_);
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  if (report_ && !silenced_) report_(direction_ == WaveDirection::Output ? WOM_CLOSE : WIM_CLOSE, 0);
  silenced_ = true;
  return MMSYSERR_NOERROR;
}

void WaveStream::FinishLocked(WAVEHDR* header, DWORD recorded) {
  if (direction_ == WaveDirection::Input) header->dwBytesRecorded = recorded;
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  // Only queues the report; the caller runs Deliver after releasing mutex_.
  pending_.push_back({direction_ == WaveDirection::Output ? WOM_DONE : WIM_DATA, reinterpret_cast<DWORD_PTR>(header)});
}

std::size_t WaveStream::Transfer(std::size_t maxBytes, std::uint64_t generation,
                                 const std::function<void(char*, std::size_t)>& io, std::size_t* finished) {
  if (finished != nullptr) *finished = 0;
  std::lock_guard lock(mutex_);
  if (!running_ || closing_) return 0;
  // A stream that is stopped, closing or has been reset since the caller's generation moves
  // nothing.
  if (generation != kAnyGeneration && generation != generation_) return 0;
  std::size_t moved = 0;
  while (!queue_.empty()) {
    WAVEHDR* head = queue_.front();
    const std::size_t left = head->dwBufferLength - headOffset_;
    // With maxBytes 1000, a head with 600 bytes left and a 4096-byte next header: 600 bytes finish
    // the head, then 400 go into the next one and the loop breaks.
    const std::size_t n = std::min(left, maxBytes - moved);
    if (n > 0) {
      io(head->lpData + headOffset_, n);
      headOffset_ += n;
      moved += n;
    }
    // A zero-length header finishes without io being called.
    if (headOffset_ < head->dwBufferLength) break;
    queue_.pop_front();
    FinishLocked(head, head->dwBufferLength);
    headOffset_ = 0;
    if (finished != nullptr) ++*finished;
  }
  if (moved > 0 || !pending_.empty()) changed_.notify_all();
  return moved;
}

void WaveStream::Deliver() {
  std::lock_guard order(deliverMutex_);
  for (;;) {
    Pending p;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      p = pending_.front();
      pending_.pop_front();
    }
    // The callback runs without mutex_, so Transfer on other threads is not blocked while it runs.
    if (report_ && !silenced_) report_(p.message, p.param);
  }
}

}  // namespace winmm
