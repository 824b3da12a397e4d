/*
 * Simulates wave devices for tests and for running without sound hardware. Devices are named
 * entries in two lists. Each stream moves on either by its own thread in real time, scaled by
 * `speed_`, or by calls to Advance. A Step turns elapsed time into frames: an output drains its
 * buffers into device counters, an optional kept copy and an optional WAV file, and an input fills
 * its buffers from a CaptureSource. Every stream operation passes through Check, which can return
 * injected failures and records event strings; injected losses mark a stream lost after a set
 * number of finished buffers. One mutex guards devices, failures, losses, events and the weakly
 * held stream list.
 */
#include "platform/winmm/VirtualWaveBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/riff/RiffWriter.h"

namespace winmm {
namespace {

const char* Prefix(WaveDirection d) { return d == WaveDirection::Output ? "out" : "in"; }

// The real-time thread sleeps between 1 and 50 ms while busy, and rechecks every 20 ms while idle.
constexpr auto kMinTick = std::chrono::milliseconds(1);
constexpr auto kMaxTick = std::chrono::milliseconds(50);
constexpr auto kIdleWait = std::chrono::milliseconds(20);

}  // namespace

// The operation names used in event strings, for example "out.add 4096".
const char* WaveOpName(WaveOp op) {
  switch (op) {
    case WaveOp::Open: return "open";
    case WaveOp::Caps: return "caps";
    case WaveOp::Write: return "write";
    case WaveOp::Pause: return "pause";
    case WaveOp::Restart: return "restart";
    case WaveOp::AddBuffer: return "add";
    case WaveOp::Start: return "start";
    case WaveOp::Stop: return "stop";
    case WaveOp::Reset: return "reset";
  }
  return "?";
}

// A WAV file of what the output played, valid after every write.
class VirtualWaveBackend::OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}

  // Keeps an open file while the format is the same. A new format creates the file again at the
  // same path with its own format record. Returns false when the file cannot be created; Open then
  // logs "out.file failed".
  bool Begin(const WavePcmFormat& format) {
    if (writer_.IsOpen() && format == format_) return true;
    format_ = format;
    const auto wave = riff::PcmFormat(format.sampleRate, static_cast<std::uint16_t>(format.containerBits),
                                      static_cast<std::uint16_t>(format.channels),
                                      static_cast<std::uint16_t>(format.validBits), format.channelMask);
    // Plain PCM keeps the 16-byte record, and so the usual 44-byte header.
    return writer_.Create(
        path_, riff::EncodeFormat(wave, wave.Extensible() ? riff::kExtensibleRecordSize : riff::kBaseRecordSize));
  }

  // Does nothing unless the file is open. 8-bit chain codes are converted in a copy, so the
  // caller's buffer is left as it is; each append is flushed at once.
  void Append(const char* data, std::size_t bytes) {
    if (!writer_.IsOpen()) return;
    if (format_.containerBits == 8) {
      std::vector<std::uint8_t> codes(data, data + bytes);
      ChainU8ToDevice(codes.data(), codes.size());
      writer_.Append(codes.data(), codes.size());
    } else {
      writer_.Append(data, bytes);
    }
    writer_.Flush();
  }

 private:
  std::string path_;
  riff::WaveWriter writer_;
  WavePcmFormat format_;
};

// One handle on a virtual device. It holds the backend by shared_ptr, so the backend outlives it,
// and does all its device work in Step, called from its own thread or from Advance.
class VirtualWaveBackend::Stream : public WaveStream {
 public:
  Stream(std::shared_ptr<VirtualWaveBackend> backend, WaveDirection direction, UINT device, const WavePcmFormat& format,
         std::unique_ptr<CaptureSource> source)
      : WaveStream(direction, format), backend_(std::move(backend)), device_(device), source_(std::move(source)) {}

  ~Stream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Moves the device on by `elapsed` of its own time.
  void Step(std::chrono::microseconds elapsed) {
    // stepMutex_ keeps the stream's thread and Advance from stepping at the same time.
    std::lock_guard lock(stepMutex_);
    const State state = Snapshot();
    // While stopped, lost or closing the fraction is cleared, so the time spent stopped never
    // comes out later as a burst.
    if (!state.running || state.closing || state.lost) {
      carry_ = 0;
      return;
    }
    const WavePcmFormat& f = Format();
    // Frame fractions are kept as frames × 1e6: 1 ms at 44100 Hz adds 44,100,000, which gives 44
    // frames and carries 100,000.
    carry_ += static_cast<std::uint64_t>(elapsed.count()) * f.sampleRate;
    const std::uint64_t frames = carry_ / 1000000u;
    carry_ %= 1000000u;
    const std::size_t want = frames * f.BlockAlign();
    std::size_t finished = 0;
    if (Direction() == WaveDirection::Output) {
      // Takes up to `want` bytes whatever their generation, and counts the shortfall as underrun:
      // with want 400, moved 240 and 4-byte frames, 40 frames are counted.
      const std::size_t moved = Transfer(
          want, kAnyGeneration, [&](char* data, std::size_t n) { backend_->Played(device_, data, n); }, &finished);
      if (moved < want) backend_->Underrun(device_, (want - moved) / f.BlockAlign());
    } else {
      staging_.resize(want);
      // The source always makes the full amount, so it keeps pace with device time even when the
      // buffers take less; the rest is thrown away.
      source_->Read(staging_.data(), frames, f);
      std::size_t offset = 0;
      Transfer(
          want, kAnyGeneration,
          [&](char* data, std::size_t n) {
            std::memcpy(data, staging_.data() + offset, n);
            offset += n;
          },
          &finished);
      // Only the bytes the buffers took are counted as captured.
      backend_->Captured(device_, offset);
    }
    Deliver();
    // `finished` counts the buffers completed in this step; the backend decides whether an
    // injected loss is now due.
    if (finished > 0 && backend_->Finished(Direction(), device_, finished)) Lose();
  }

 protected:
  MMRESULT Check(WaveOp op, std::size_t bytes) override { return backend_->Check(Direction(), device_, op, bytes); }

  void OnBegin() override {
    // Only real-time streams get a thread; the others move only through Advance.
    if (backend_->time_ == Time::Real) thread_ = std::thread([this] { Run(); });
  }

  void OnShutdown() override {
    // The thread is joined before the close is logged and the stream forgotten, so no Step runs
    // after that.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    backend_->Log(std::string(Prefix(Direction())) + ".close");
    backend_->Forget(this);
  }

 private:
  // Real time: moves the device on while it has something to do.
  void Run() {
    try {
      const bool input = Direction() == WaveDirection::Input;
      // An output is busy only with queued data, an input whenever it runs; closing always wakes
      // the loop.
      const auto busy = [input](const State& s) {
        return s.closing || (s.running && !s.lost && (input || s.queued > 0));
      };
      auto last = std::chrono::steady_clock::now();
      bool active = false;
      while (!stop_) {
        const State state = WaitFor(busy, kIdleWait);
        if (state.closing) break;
        if (!busy(state)) {
          active = false;
          continue;
        }
        // The clock restarts when the stream turns busy again, so idle time is not counted.
        if (!active) last = std::chrono::steady_clock::now();
        active = true;
        // Wake when the oldest buffer is due, not on a fixed tick: a handful of wake-ups per
        // second of audio.
        const WavePcmFormat& f = Format();
        // Time until the head buffer's remaining bytes play out: 4410 bytes at 44100 Hz, 2 bytes
        // per frame and speed 1 give 50000 µs. The clamp keeps the wait between 1 and 50 ms, and a
        // value of 0 gives 1 ms.
        const double due = static_cast<double>(HeadRemaining()) * 1e6 /
                           (static_cast<double>(f.sampleRate) * f.BlockAlign() * backend_->speed_);
        const auto wait = std::clamp(std::chrono::microseconds(static_cast<std::int64_t>(due) + 1),
                                     std::chrono::microseconds(kMinTick), std::chrono::microseconds(kMaxTick));
        WaitFor([](const State& s) { return s.closing; }, wait);
        const auto now = std::chrono::steady_clock::now();
        // Speed scales device time: at speed 2, 10 ms of wall time is 20 ms of device time.
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>((now - last) * backend_->speed_);
        last = now;
        Step(elapsed);
      }
    } catch (const std::exception& e) {
      // A failure ends the thread and is logged as an event; the stream stops moving.
      backend_->Log(std::string(Prefix(Direction())) + ".thread failed: " + e.what());
    } catch (...) {
      backend_->Log(std::string(Prefix(Direction())) + ".thread failed");
    }
  }

  const std::shared_ptr<VirtualWaveBackend> backend_;
  const UINT device_;
  std::unique_ptr<CaptureSource> source_;
  std::mutex stepMutex_;     // guards carry_, staging_ and the source
  std::uint64_t carry_ = 0;  // frame fractions, in frames × 1e6
  std::vector<char> staging_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A speed of 0 or less becomes 1.0. One output and one input device are made.
VirtualWaveBackend::VirtualWaveBackend(Time time, double speed) : time_(time), speed_(speed > 0 ? speed : 1.0) {
  outputs_.push_back({kOutputName, {}, 0, 0});
  inputs_.push_back({kInputName, {}, 0, 0});
}

VirtualWaveBackend::~VirtualWaveBackend() = default;

std::shared_ptr<VirtualWaveBackend> VirtualWaveBackend::FromEnvironment() {
  auto backend = std::make_shared<VirtualWaveBackend>(Time::Real);
  // The program runs on these for as long as it is used: nothing grows with what it plays.
  backend->KeepPlayed(false);
  backend->KeepEvents(false);
  if (const char* out = std::getenv("VELMOR_AUDIO_OUT"); out != nullptr && *out != 0) backend->SetOutputFile(out);
  if (const char* in = std::getenv("VELMOR_AUDIO_IN"); in != nullptr && *in != 0) backend->SetCaptureFile(in);
  // A missing or empty value, a non-number or a negative number gives 1. Values are capped at 16,
  // and 0 leaves that direction with no devices.
  const auto count = [](const char* AName) {
    const char* value = std::getenv(AName);
    if (value == nullptr || *value == 0) return 1L;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return end != value && *end == 0 && n >= 0 ? std::min(n, 16L) : 1L;
  };
  const struct {
    WaveDirection Direction;
    long Count;
    const char* Name;
  } kinds[] = {{WaveDirection::Output, count("VELMOR_AUDIO_OUTPUTS"), kOutputName},
               {WaveDirection::Input, count("VELMOR_AUDIO_INPUTS"), kInputName}};
  for (const auto& k : kinds) {
    // Replaces the constructor's device. The first keeps the plain name and later ones get a
    // number: a count of 3 gives the name, "name 2" and "name 3".
    backend->RemoveDevices(k.Direction);
    for (long i = 0; i < k.Count; ++i)
      backend->AddDevice(k.Direction, i == 0 ? std::string(k.Name) : std::string(k.Name) + " " + std::to_string(i + 1));
  }
  return backend;
}

void VirtualWaveBackend::RemoveDevices(WaveDirection direction) {
  std::lock_guard lock(mutex_);
  DevicesLocked(direction).clear();
}

// The caller must hold mutex_.
std::vector<VirtualWaveBackend::Device>& VirtualWaveBackend::DevicesLocked(WaveDirection direction) {
  return direction == WaveDirection::Output ? outputs_ : inputs_;
}

const std::vector<VirtualWaveBackend::Device>& VirtualWaveBackend::DevicesLocked(WaveDirection direction) const {
  return direction == WaveDirection::Output ? outputs_ : inputs_;
}

void VirtualWaveBackend::AddDevice(WaveDirection direction, const std::string& name) {
  std::lock_guard lock(mutex_);
  DevicesLocked(direction).push_back({name, {}, 0, 0});
}

void VirtualWaveBackend::SetCaptureSource(SourceFactory factory) {
  std::lock_guard lock(mutex_);
  source_ = std::move(factory);
}

void VirtualWaveBackend::SetCaptureFile(const std::string& path) {
  SetCaptureSource([path] { return std::make_unique<WavFileSource>(path); });
}

void VirtualWaveBackend::SetOutputFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  outputFile_ = std::make_unique<OutputFile>(path);
}

void VirtualWaveBackend::InjectFailure(WaveOp op, MMRESULT result, int count, int device) {
  std::lock_guard lock(mutex_);
  failures_.push_back({op, result, count, device});
}

void VirtualWaveBackend::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
  // Injected losses are cleared together with the failures.
  losses_.clear();
}

void VirtualWaveBackend::InjectLoss(WaveDirection direction, int buffers, int device) {
  std::lock_guard lock(mutex_);
  losses_.push_back({direction, std::max(buffers, 1), device});
}

// The first matching loss counts down by the buffers finished. A loss of 3 with steps finishing 2
// and then 1 returns false and then true, and the entry is removed.
bool VirtualWaveBackend::Finished(WaveDirection direction, UINT device, std::size_t buffers) {
  std::lock_guard lock(mutex_);
  for (auto it = losses_.begin(); it != losses_.end(); ++it) {
    if (it->direction != direction || (it->device >= 0 && it->device != static_cast<int>(device))) continue;
    if (static_cast<std::size_t>(it->buffers) > buffers) {
      it->buffers -= static_cast<int>(buffers);
      return false;
    }
    losses_.erase(it);
    if (keepEvents_) events_.push_back(std::string(Prefix(direction)) + ".lost");
    return true;
  }
  return false;
}

// The first matching entry wins. A count of 0 is used up and skipped, a negative count fails every
// time, and a negative device matches all devices; a count of 2 fails the next two matching
// operations.
MMRESULT VirtualWaveBackend::TakeFailureLocked(WaveOp op, int device) {
  for (Failure& f : failures_) {
    if (f.op != op || f.count == 0 || (f.device >= 0 && f.device != device)) continue;
    if (f.count > 0) --f.count;
    return f.result;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT VirtualWaveBackend::Check(WaveDirection direction, UINT device, WaveOp op, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  const MMRESULT r = TakeFailureLocked(op, static_cast<int>(device));
  // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in operator+ chains here.
  std::string event = Prefix(direction);
  event += '.';
  event += WaveOpName(op);
  if (op == WaveOp::Write || op == WaveOp::AddBuffer) {
    event += ' ';
    event += std::to_string(bytes);
  }
  if (r != MMSYSERR_NOERROR) {
    event += " failed ";
    event += std::to_string(r);
  }
  // Open and Caps are recorded only when they fail; a successful Open logs its own line with the
  // name and format.
  if (keepEvents_ && (r != MMSYSERR_NOERROR || (op != WaveOp::Open && op != WaveOp::Caps))) events_.push_back(std::move(event));
  return r;
}

void VirtualWaveBackend::Log(std::string event) {
  std::lock_guard lock(mutex_);
  if (keepEvents_) events_.push_back(std::move(event));
}

void VirtualWaveBackend::Played(UINT device, const char* data, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // at() throws for a device index out of range. The file append also runs under mutex_.
  Device& d = outputs_.at(device);
  d.bytes += bytes;
  if (keepPlayed_) d.played.insert(d.played.end(), data, data + bytes);
  if (outputFile_) outputFile_->Append(data, bytes);
}

void VirtualWaveBackend::Underrun(UINT device, std::uint64_t frames) {
  std::lock_guard lock(mutex_);
  outputs_.at(device).underrunFrames += frames;
}

void VirtualWaveBackend::Captured(UINT device, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  inputs_.at(device).bytes += bytes;
}

void VirtualWaveBackend::Forget(const Stream* stream) {
  std::lock_guard lock(mutex_);
  // Also drops entries whose streams have already gone.
  std::erase_if(streams_, [stream](const std::weak_ptr<Stream>& w) {
    const auto s = w.lock();
    return !s || s.get() == stream;
  });
}

// Live streams are copied under the lock and stepped outside it, because Step calls back into
// methods that take mutex_.
void VirtualWaveBackend::Advance(std::chrono::microseconds elapsed) {
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : streams_)
      if (auto s = w.lock()) streams.push_back(std::move(s));
  }
  for (const auto& s : streams) s->Step(elapsed);
}

std::vector<std::string> VirtualWaveBackend::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void VirtualWaveBackend::ClearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::uint8_t> VirtualWaveBackend::Played(UINT device) const {
  std::lock_guard lock(mutex_);
  return outputs_.at(device).played;
}

std::uint64_t VirtualWaveBackend::PlayedBytes(UINT device) const {
  std::lock_guard lock(mutex_);
  return outputs_.at(device).bytes;
}

std::uint64_t VirtualWaveBackend::UnderrunFrames(UINT device) const {
  std::lock_guard lock(mutex_);
  return outputs_.at(device).underrunFrames;
}

std::uint64_t VirtualWaveBackend::CapturedBytes(UINT device) const {
  std::lock_guard lock(mutex_);
  return inputs_.at(device).bytes;
}

// Clears the counters and kept copies but not the output file.
void VirtualWaveBackend::ClearPlayed() {
  std::lock_guard lock(mutex_);
  for (Device& d : outputs_) {
    d.played.clear();
    d.bytes = 0;
    d.underrunFrames = 0;
  }
  for (Device& d : inputs_) d.bytes = 0;
}

void VirtualWaveBackend::KeepPlayed(bool keep) {
  std::lock_guard lock(mutex_);
  keepPlayed_ = keep;
}

void VirtualWaveBackend::KeepEvents(bool keep) {
  std::lock_guard lock(mutex_);
  keepEvents_ = keep;
}

std::size_t VirtualWaveBackend::OpenHandles() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(streams_.begin(), streams_.end(), [](const std::weak_ptr<Stream>& w) { return !w.expired(); }));
}

UINT VirtualWaveBackend::DeviceCount(WaveDirection direction) {
  std::lock_guard lock(mutex_);
  return static_cast<UINT>(DevicesLocked(direction).size());
}

MMRESULT VirtualWaveBackend::DeviceCaps(WaveDirection direction, UINT id, WaveDeviceCaps& caps) {
  {
    std::lock_guard lock(mutex_);
    const auto& devices = DevicesLocked(direction);
    if (id == WAVE_MAPPER) {
      if (devices.empty()) return MMSYSERR_NODRIVER;
    } else if (id >= devices.size()) {
      return MMSYSERR_BADDEVICEID;
    }
    // The name is set before Check runs, so an injected Caps failure still leaves `caps.name`
    // filled. The mapper counts as device 0 for injection.
    caps.name = id == WAVE_MAPPER ? "Default" : devices[id].name;
  }
  return Check(direction, id == WAVE_MAPPER ? 0 : id, WaveOp::Caps, 0);
}

MMRESULT VirtualWaveBackend::Open(WaveDirection direction, UINT id, const WavePcmFormat& format, bool queryOnly,
                                  std::shared_ptr<WaveStream>& stream) {
  // The mapper opens device 0; the format is not checked here.
  const UINT device = id == WAVE_MAPPER ? 0 : id;
  std::string name;
  SourceFactory factory;
  {
    std::lock_guard lock(mutex_);
    const auto& devices = DevicesLocked(direction);
    if (devices.empty()) return MMSYSERR_NODRIVER;
    if (device >= devices.size()) return MMSYSERR_BADDEVICEID;
    name = devices[device].name;
    // The factory is copied under the lock and called outside it.
    factory = source_;
  }
  if (const MMRESULT r = Check(direction, device, WaveOp::Open, 0)) return r;
  const std::string prefix = Prefix(direction);
  if (queryOnly) {
    Log(prefix + ".query " + name + " " + format.ToString());
    return MMSYSERR_NOERROR;
  }
  std::unique_ptr<CaptureSource> source;
  if (direction == WaveDirection::Input) {
    try {
      // Without a factory an input records a 1 kHz tone. An exception from the factory, such as a
      // missing capture file, is logged and turns into MMSYSERR_ERROR.
      source = factory ? factory() : std::make_unique<ToneSource>();
    } catch (const std::exception& e) {
      Log(prefix + ".open failed: " + e.what());
      return MMSYSERR_ERROR;
    }
    if (!source) return MMSYSERR_ERROR;
  }
  // shared_from_this needs the backend to be owned by a shared_ptr, as FromEnvironment does.
  auto s = std::make_shared<Stream>(shared_from_this(), direction, device, format, std::move(source));
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(s);
    // Each output open begins the file, and a new format restarts it. A file that fails is only
    // logged; the open still succeeds.
    const bool fileFailed = direction == WaveDirection::Output && outputFile_ && !outputFile_->Begin(format);
    if (keepEvents_) {
      if (fileFailed) events_.push_back("out.file failed");
      events_.push_back(prefix + ".open " + name + " " + format.ToString());
    }
  }
  stream = std::move(s);
  return MMSYSERR_NOERROR;
}

}  // namespace winmm
