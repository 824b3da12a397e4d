/*
 * Generated test doubles for the audio input and output classes. TSynthIn acts as a decoder with
 * no file behind it. OpenFile takes the format and the announced size from Options,
 * GetDataInternal makes one portion of frames at a time in its own buffer and hands out
 * whole-frame slices of it, and SeekInternal moves the generator. Its atomic counters let tests
 * check how often the base class opens, closes and seeks it. TNullOut pulls portions from FInput
 * and drops them, counting what arrived. After each portion and at Done it wakes TAuMainThread, so
 * a PumpUntil condition that reads those counters is checked again.
 */
#pragma once
// A synthetic reader and a null writer for the tests of the input and output model.

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/ACS_Classes.h"

// 16-bit PCM; frame f carries f % 32000 in every channel (or a 440 Hz sine).
class TSynthIn : public TAuFileIn {
 public:
  struct Options {
    uint32_t rate = 8000;
    uint32_t channels = 1;
    uint32_t bits = 16;
    int64_t frames = 1000;        // frames the decoder produces; -1 = endless
    int64_t sizeFrames = -2;      // frames announced in FSize; -2 = frames; -1 = unknown
    uint32_t portionFrames = 64;  // frames per refill
    bool seekable = true;
    bool sine = false;
    bool openFromFile = false;  // open FWideFileName through the file stream
    std::string openFailure;    // raise this from OpenFile
  };

  TSynthIn() { SetFileName("synthetic"); }
  explicit TSynthIn(Options o) : opt(o) { SetFileName("synthetic"); }
  ~TSynthIn() override { BeforeDestruction(); }

  Options opt;
  std::atomic<int> opens{0}, closes{0}, closesUnderARun{0}, seeks{0};

  // Test access to the fields a reader sets.
  void ForceSize(int64_t size, int64_t position) {
    FSize = size;
    FPosition = position;
  }

  // Without sine the ramp wraps at 32000, so every value fits an int16 and frame f can be read
  // back as f for short files. The sine has an amplitude of 10000.
  static int16_t Value(int64_t frame, bool sine, uint32_t rate) {
    if (sine) return static_cast<int16_t>(std::lrint(10000 * std::sin(2 * M_PI * 440.0 * double(frame) / rate)));
    return static_cast<int16_t>(frame % 32000);
  }

 protected:
  void InitInternal() override {
    runThread = std::this_thread::get_id();
    TAuFileIn::InitInternal();
  }

  void OpenFile() override {
    std::lock_guard lock(OpenCS);
    // A second open while already open returns early, so opens counts only real opens.
    if (FOpened > 0) return;
    // The failure is raised before any format field is set.
    if (!opt.openFailure.empty()) throw EAuException(opt.openFailure);
    if (opt.openFromFile) OpenSourceStream();
    FValid = true;
    FChan = opt.channels;
    FBPS = opt.bits;
    FSR = opt.rate;
    int64_t frameBytes = int64_t(opt.channels) * (opt.bits / 8);
    // With sizeFrames -2 the announced count is frames, and any other negative value gives FSize
    // -1. For example, 2 channels, 16 bits and 10 frames give frameBytes 4 and FSize 40.
    int64_t announced = opt.sizeFrames == -2 ? opt.frames : opt.sizeFrames;
    FSize = announced < 0 ? -1 : announced * frameBytes;
    FSeekable = opt.seekable;
    next = 0;
    // BufStart 1 past BufEnd 0 marks the buffer as empty, so the first GetDataInternal generates a
    // fresh portion.
    BufStart = 1;
    BufEnd = 0;
    ++FOpened;
    ++opens;
  }

  void CloseFile() override {
    std::lock_guard lock(OpenCS);
    if (FOpened == 0) return;
    // Counts a close that comes while Busy from a thread other than the one that ran InitInternal.
    if (Busy && std::this_thread::get_id() != runThread) ++closesUnderARun;
    ReleaseSourceStream();
    FOpened = 0;
    ++closes;
  }

  void GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) override {
    // Frames are always 2 bytes per channel here, whatever opt.bits says.
    uint32_t frameBytes = opt.channels * 2;
    if (BufEnd < BufStart) {
      // An endless decoder (frames < 0) always fills a whole portion. Otherwise the portion
      // shrinks to the frames that are left.
      int64_t left = opt.frames < 0 ? opt.portionFrames : opt.frames - next;
      int64_t n = std::min<int64_t>(left, opt.portionFrames);
      // The decoder is exhausted, so an empty delivery is reported and the buffer stays empty.
      if (n <= 0) {
        Bytes = 0;
        return;
      }
      buffer.resize(size_t(n) * frameBytes);
      for (int64_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < opt.channels; ++c) {
          int16_t v = Value(next + i, opt.sine, opt.rate);
          std::memcpy(&buffer[size_t(i * frameBytes + c * 2)], &v, 2);
        }
      next += n;
      BufStart = 1;
      BufEnd = uint32_t(buffer.size());
    }
    // BufStart and BufEnd are 1-based and inclusive. The slice is rounded down to whole frames:
    // mono with 8 bytes left and Bytes 7 gives 6, and Bytes 1 gives 0 while data remains.
    uint32_t have = BufEnd - BufStart + 1;
    uint32_t give = std::min(have, Bytes / frameBytes * frameBytes);
    Buffer = buffer.data() + (BufStart - 1);
    Bytes = give;
    BufStart += give;
  }

  bool SeekInternal(int64_t& SampleNum) override {
    ++seeks;
    // SampleNum is taken as a frame index for the next portion, and the buffered rest is dropped.
    next = SampleNum;
    BufStart = 1;
    BufEnd = 0;
    return true;
  }

 private:
  // Set in InitInternal, so CloseFile can tell a close from another thread.
  std::thread::id runThread;
  int64_t next = 0;
  std::vector<uint8_t> buffer;
};

// Frames (first channel) of one delivery.
inline std::vector<int> FramesOf(const uint8_t* data, uint32_t bytes, uint32_t channels) {
  std::vector<int> out;
  for (uint32_t at = 0; at + channels * 2 <= bytes; at += channels * 2) {
    int16_t v;
    std::memcpy(&v, data + at, 2);
    out.push_back(v);
  }
  return out;
}

// Reads portions and throws them away.
class TNullOut : public TAuFileOut {
 public:
  ~TNullOut() override { Stop(false); }

  uint32_t portionBytes = 256;
  std::string prepareFailure;
  std::function<void()> onPortion;  // on the worker, before each portion is read
  std::atomic<int> prepares{0}, portions{0}, dones{0}, donesStopped{0};
  std::atomic<int64_t> bytes{0};

 protected:
  void Prepare() override {
    ++prepares;
    if (!prepareFailure.empty()) throw EAuException(prepareFailure);
    // A prepareFailure throws before this, so the input is never initialised in that case.
    FInput->Init();
  }

  bool DoOutput(bool Abort) override {
    // While output is not allowed, it reports that it wants to go on without reading anything.
    if (!CanOutput) return true;
    if (Abort) return false;
    if (onPortion) onPortion();
    uint8_t* data = nullptr;
    uint32_t n = portionBytes;
    FInput->GetData(data, n);
    bytes += n;
    ++portions;
    TAuMainThread::Instance().Wake();
    // Returns false once the input delivered no bytes.
    return n > 0;
  }

  void Done() override {
    // FStopped separates runs that were stopped from runs that ended on their own.
    if (FStopped) ++donesStopped;
    ++dones;
    FInput->Flush();
    TAuMainThread::Instance().Wake();
  }
};

// Hands the condition to TAuMainThread::WaitUntil. The Wake calls in TNullOut let it look again.
inline void PumpUntil(const std::function<bool()>& ready) { TAuMainThread::Instance().WaitUntil(ready); }
