// What a virtual input records: a 1 kHz tone, a WAV file, or anything a test supplies.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/winmm/WaveFormat.h"

namespace winmm {

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Fills `frames` frames of `format` (as the chain sees them: 8-bit silence at code 127),
  // continuing where the last call ended.
  virtual void Read(char* out, std::size_t frames, const WavePcmFormat& format) = 0;
};

// A sine at half of full scale, the same on every channel.
class ToneSource : public CaptureSource {
 public:
  explicit ToneSource(double frequency = 1000.0, double amplitude = 0.5);
  void Read(char* out, std::size_t frames, const WavePcmFormat& format) override;

 private:
  double frequency_;
  double amplitude_;
  std::uint64_t frame_ = 0;
};

// Integer PCM from a RIFF WAVE file (tag 1 or extensible PCM, 8 to 32 bits), played at the
// device's format: the same format gives the file's samples exactly (8-bit codes move to the
// chain's silence at 127); another one is met by
// whole-sample width changes, mono spread to every channel (missing channels silent) and
// nearest-frame rate steps. After the end it gives silence.
class WavFileSource : public CaptureSource {
 public:
  // Throws std::runtime_error with a clear reason for a missing or malformed file.
  explicit WavFileSource(const std::string& path);
  void Read(char* out, std::size_t frames, const WavePcmFormat& format) override;

  const WavePcmFormat& FileFormat() const { return format_; }
  std::uint64_t FrameCount() const { return frames_; }

 private:
  bool LoadBlock(std::uint64_t frame);
  std::int32_t Sample(std::uint64_t frame, UINT channel) const;  // full-scale 32-bit

  std::ifstream file_;
  WavePcmFormat format_;
  std::uint64_t dataOffset_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t position_ = 0;  // frames of the device format given so far
  std::vector<char> block_;
  std::uint64_t blockFirst_ = 0;
  std::uint64_t blockFrames_ = 0;
};

// Writes one device sample from a full-scale 32-bit value, in the chain's codes.
void StoreSample(char* out, std::int32_t value, const WavePcmFormat& format);

}  // namespace winmm
