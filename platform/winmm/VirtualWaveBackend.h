// Wave devices without hardware: "Virtual Output" plays at the nominal rate into memory
// (and a WAV file if asked), "Virtual Input" records a 1 kHz tone or a WAV file. Time is
// manual (Advance moves every open device, callbacks run in that call) or real (a thread
// per open handle, optionally faster than real time). Every call is logged, and failures
// and losses of the device can be injected.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winmm/CaptureSource.h"
#include "platform/winmm/WaveBackend.h"

namespace winmm {

class VirtualWaveBackend : public WaveBackend, public std::enable_shared_from_this<VirtualWaveBackend> {
 public:
  enum class Time { Manual, Real };
  static constexpr const char* kOutputName = "Virtual Output";
  static constexpr const char* kInputName = "Virtual Input";

  // `speed` scales real time (2.0 plays twice as fast); it has no meaning in manual time.
  explicit VirtualWaveBackend(Time time = Time::Manual, double speed = 1.0);
  // Real time, VELMOR_AUDIO_OUT (a WAV file of what is played) and VELMOR_AUDIO_IN (a WAV
  // file to record; a tone without it). VELMOR_AUDIO_OUTPUTS and VELMOR_AUDIO_INPUTS give
  // the number of devices of each kind (default 1; 0 is a machine without any).
  static std::shared_ptr<VirtualWaveBackend> FromEnvironment();
  ~VirtualWaveBackend() override;

  // Adds a device after the existing ones of that direction.
  void AddDevice(WaveDirection direction, const std::string& name);
  // Leaves that direction without devices (call before any is opened).
  void RemoveDevices(WaveDirection direction);

  using SourceFactory = std::function<std::unique_ptr<CaptureSource>()>;
  // Each open of an input device takes a new source from this (a throw fails the open).
  void SetCaptureSource(SourceFactory factory);
  void SetCaptureFile(const std::string& path);
  // What is played is also written to this WAV file, begun at the next open and begun
  // again when an open brings another format.
  void SetOutputFile(const std::string& path);

  // The next `count` operations `op` (count −1: all of them) on device `device` (−1: any;
  // WAVE_MAPPER opens count as device 0) fail with `result`.
  void InjectFailure(WaveOp op, MMRESULT result, int count = 1, int device = -1);
  void ClearFailures();  // and the losses not reached yet
  // After `buffers` more buffers played or recorded by an open device of that direction
  // (device −1: any), that device is gone, as one unplugged (WaveStream::Lose): what it holds
  // comes back and it refuses every buffer until it is closed; the next open finds it again.
  void InjectLoss(WaveDirection direction, int buffers, int device = -1);

  // Manual time: every open device moves on by `elapsed`; reports run in this call.
  void Advance(std::chrono::microseconds elapsed);

  std::vector<std::string> Events() const;  // "out.open Virtual Output 44100/16/2", "out.write 8192", ...
  void ClearEvents();
  // Bytes played on an output device, as they were written (the chain's codes).
  std::vector<std::uint8_t> Played(UINT device = 0) const;
  std::uint64_t PlayedBytes(UINT device = 0) const;
  std::uint64_t UnderrunFrames(UINT device = 0) const;  // time that found no data queued
  std::uint64_t CapturedBytes(UINT device = 0) const;
  void ClearPlayed();
  void KeepPlayed(bool keep);  // off: only counts (for long real-time runs)
  void KeepEvents(bool keep);  // off: no log of the calls (for long real-time runs)
  std::size_t OpenHandles() const;

  UINT DeviceCount(WaveDirection direction) override;
  MMRESULT DeviceCaps(WaveDirection direction, UINT id, WaveDeviceCaps& caps) override;
  MMRESULT Open(WaveDirection direction, UINT id, const WavePcmFormat& format, bool queryOnly,
                std::shared_ptr<WaveStream>& stream) override;

 private:
  class Stream;
  class OutputFile;
  struct Device {
    std::string name;
    std::vector<std::uint8_t> played;
    std::uint64_t bytes = 0;
    std::uint64_t underrunFrames = 0;
  };
  struct Failure {
    WaveOp op;
    MMRESULT result;
    int count;
    int device;
  };
  struct Loss {
    WaveDirection direction;
    int buffers;
    int device;
  };

  std::vector<Device>& DevicesLocked(WaveDirection direction);
  const std::vector<Device>& DevicesLocked(WaveDirection direction) const;
  MMRESULT TakeFailureLocked(WaveOp op, int device);
  MMRESULT Check(WaveDirection direction, UINT device, WaveOp op, std::size_t bytes);
  // Counts finished buffers against the losses injected; true when the device is gone now.
  bool Finished(WaveDirection direction, UINT device, std::size_t buffers);
  void Log(std::string event);
  void Played(UINT device, const char* data, std::size_t bytes);
  void Underrun(UINT device, std::uint64_t frames);
  void Captured(UINT device, std::size_t bytes);
  void Forget(const Stream* stream);

  const Time time_;
  const double speed_;
  mutable std::mutex mutex_;  // innermost: taken inside a stream's lock, never the other way
  std::vector<Device> outputs_;
  std::vector<Device> inputs_;
  std::vector<Failure> failures_;
  std::vector<Loss> losses_;
  std::vector<std::string> events_;
  std::vector<std::weak_ptr<Stream>> streams_;
  SourceFactory source_;
  std::unique_ptr<OutputFile> outputFile_;
  bool keepPlayed_ = true;
  bool keepEvents_ = true;
};

const char* WaveOpName(WaveOp op);

}  // namespace winmm
